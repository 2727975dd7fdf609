// The board's remote procedures and events through a real broker to the
// simulated board and back: each request's reply and what reached the board.

#include "BoardMqttFixture.h"

#include <syslog.h>

#include <filesystem>

#include "foundation/String.h"
#include "image/ImageLimits.h"
#include "support/FirmwareFile.h"
#include "support/TempDir.h"

namespace {

// The bank the board already shows when a request starts; draw cases
// describe every object but it.
constexpr uint32_t kStanding = 99;

// Puts every output the summaries read into a known state before each case, so a rejected request
// must show exactly these values: the cases expect "a34 f9 s9", "leds c16777215 n0 r255" and
// "buzzer 65535,65535,255" whenever nothing reached the board.
void resetOutputs(SimDeviceState& s)
{
    // Only the standing object is left, so the object count reads 1 after a reset. "screen 2/0"
    // after lcd/clear shows the clear removed it too, while lcd/disable and lcd/enable keep it
    // ("/1").
    s.objects = {{kStanding, SimScreenObject{SimScreenObject::Blank, 0, 0, 1, 1, "", 0}}};
    // The first object a case draws gets id 1, which is why every successful draw reply carries
    // "objectId":1.
    s.nextObjectId = 1;
    // Status 2 is neither the 0 that lcd/disable leaves nor the 1 that lcd/enable leaves, so each
    // of those cases shows its own effect.
    s.screenStatus = 2;
    // 0x22 prints as "a34". A text draw with default alignment shows "a17" and one with
    // LEFT/bottom shows "a33", so any change is visible.
    s.textAlign = 0x22;
    s.font = 9;
    s.fontSpacing = 9;
    // All of the colour's bits are set, printed as "c16777215"; led/off is expected to bring it to
    // c0.
    s.ledColour = 0xFFFFFF;
    s.ledPattern.clear();
    s.ledRepeat = 0xFF;
    // 0xFFFF is printed as 65535 for both the on and off times. buzzer/play with onMsec 70000 is
    // expected to give 4464, which is 70000 minus 65536.
    s.buzzerOnMs = s.buzzerOffMs = 0xFFFF;
    s.buzzerRepeat = 0xFF;
    // The reset counts start from zero, so "resets 1" counts only the current case's power/reset.
    s.peripheralResets = {};
    s.bitmapBanks = {};
    // Any nonzero compressed size makes banks() print "compressed", so this must be cleared or one
    // compressed upload would mark every later case.
    s.uploadCompressedSize = 0;
}

// Banks 1 to 3 in hexadecimal (their sizes beyond four octets), and whether
// the last upload was compressed.
std::string banks(SimDeviceState& s)
{
    std::string text = "banks";
    for (size_t bank = 1; bank <= 3; ++bank) {
        const std::vector<uint8_t>& pixels = s.bitmapBanks[bank].pixels;
        // A bank holding more than four bytes prints only its size. For example, 32 hex digits for
        // 8 by 16 pixels give 16 bytes, shown as "1:n16". Smaller banks print their bytes instead,
        // and an empty bank prints nothing after the colon.
        text += " " + std::to_string(bank) + ":" + (pixels.size() > 4 ? "n" + std::to_string(pixels.size()) : "");
        // The size test inside the loop condition stops a bank larger than four bytes from also
        // printing its bytes.
        for (size_t i = 0; pixels.size() <= 4 && i < pixels.size(); ++i)
            text += String::format("%02x", pixels[i]);
    }
    return text + (s.uploadCompressedSize ? " compressed" : " plain");
}

// What the requests change on the board, by area: the screen's status and
// object count, the objects drawn with the text settings, the LEDs (colour,
// steps, repeat), the buzzer (on, off, repeat) and the USB hub's resets.
std::string outputs(SimDeviceState& s)
{
    auto n = [](auto v) { return std::to_string(v); };
    // The count includes the standing object, so one drawn object shows as "/2".
    std::string text = "screen " + n(s.screenStatus) + "/" + n(s.objects.size()) + " drawn ";
    for (const auto& [id, o] : s.objects) {
        // The standing object is left out, so "drawn" lists only what the request added.
        // "T0,3,0,0,2" is a text at 0,3 with a width and height of 0 and 2 characters. For a
        // bitmap, the last number is its bank.
        if (id != kStanding) {
            text += (o.kind == SimScreenObject::Text ? "T" : "B") + n(o.x) + "," + n(o.y) + "," + n(o.width) + "," +
                    n(o.height) + "," + n(o.kind == SimScreenObject::Text ? o.text.size() : o.bank) + " ";
        }
    }
    // Only the first peripheral's reset count is printed, and the "usbHub" reset case expects it
    // to become 1.
    return text + "a" + n(s.textAlign) + " f" + n(s.font) + " s" + n(s.fontSpacing) + " leds c" + n(s.ledColour) +
           " n" + n(s.ledPattern.size()) + " r" + n(s.ledRepeat) + " buzzer " + n(s.buzzerOnMs) + "," +
           n(s.buzzerOffMs) + "," + n(s.buzzerRepeat) + " resets " + n(s.peripheralResets[0]) + " " + banks(s);
}

// Builds a store request with a width of 8. For example, stored("buffer", "abc") gives
// {"bank":1,"buffer":"abc","width":8,"height":1}. The members in "more" are added, or replace
// existing ones, after the base is built.
json stored(const char* source, json value, long long bank = 1, int height = 1, const json& more = json::object())
{
    // The bank is a long long so that a case can send 4294967297, which is 2^32 + 1 and does not
    // fit in 32 bits; the file store answers it with InvalidArgument.
    json request = {{"bank", bank}, {source, value}, {"width", 8}, {"height", height}};
    request.update(more);
    return request;
}

// The image path is taken from this source file's location, two directories up, so it works from
// any build directory. Its 32 by 32 store gives "n128", one bit per pixel.
const std::string kPng = (std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "pngsuite" /
                          "basn0g01.png").string();

// The text is always the single character "t", so each element drawn by lcd/draw shows a length of
// 1.
json text(int x = 0)
{
    return {{"type", "text"}, {"text", "t"}, {"x", x}};
}

// The duration is a json value so that a case can pass the string "5" as a wrongly typed duration.
json step(json duration = 10)
{
    return {{"color", {{"r", 1}, {"g", 2}, {"b", 3}}}, {"duration", duration}};
}

// Replies are compared as exact text, so member order and spacing in these constants must match
// what the adaptor publishes.
const char* const kDone = R"({"completed":true})";
const char* const kMalformed = R"({"completed":false,"error":"MalformedRequest"})";
const char* const kInvalid = R"({"completed":false,"error":"InvalidArgument"})";

class BoardMqttRpc : public BoardMqttTest {
protected:
    // Waiting for the first "info" means the adaptor is connected and has read the board before
    // any request is sent. A failed assertion here stops the test.
    void SetUp() override
    {
        openAdaptor();
        attachAdaptor();
        connect();
        ASSERT_FALSE(next("info").is_null());
    }

    // Sends the request and returns the reply text; "" when none came.
    std::string call(const std::string& rpc, const std::string& payload)
    {
        // Each request gets a new id, and the reply is awaited only on the response topic with
        // that id, so a late reply to an earlier request cannot be taken for this one.
        const std::string id = std::to_string(++lastId);
        peer->publish("tavo/lumacore/" + rpc + "/request/" + id, payload);
        const auto reply = peer->next("tavo/lumacore/" + rpc + "/response/" + id);
        return reply ? reply->to_string() : std::string();
    }

    int lastId = 0;
};

} // namespace

// Its tests over five seconds, under the slow label.
class BoardMqttRpcSlow : public BoardMqttRpc {};

TEST_F(BoardMqttRpcSlow, RequestsAreCheckedAndReachTheBoard)
{
    const std::string longText(151, 'x');
    TempDir images;
    std::filesystem::create_directory(images.file("directory.png"));
    // Each observed text is searched for inside the whole summary, so it pins only the area it
    // names. A missing member gives MalformedRequest and a member of the wrong type gives
    // InvalidArgument. Going by the expected summaries, an lcd/draw array stops at its first bad
    // element, keeping the ones drawn before it, and skips an unknown type. led/play keeps six
    // steps out of seven, a colour part of 300 shows as 44 (300 minus 256), and text is cut to 150
    // characters.
    const struct {
        const char* rpc;
        std::string payload;
        std::string reply;
        const char* observed;
    } cases[] = {
        {"lcd/clear", "not json", kDone, "screen 2/0"},
        {"lcd/disable", "", kDone, "screen 0/1"},
        {"lcd/enable", "{", kDone, "screen 1/1"},
        {"led/off", "[", kDone, "leds c0 n0 r255"},
        {"lcd/draw/text", R"({"text":"hi"})", R"({"completed":true,"data":{"objectId":1}})",
         "drawn T0,0,0,0,2 a17 f0 s0"},
        {"lcd/draw/text", R"({"text":"hi","alignH":"LEFT","alignV":"bottom","x":-5,"y":3,"font":2,"spacing":1.5})",
         R"({"completed":true,"data":{"objectId":1}})", "drawn T0,3,0,0,2 a33 f2 s0"},
        {"lcd/draw/text", R"({"text":5})", kInvalid, "drawn a34 f9 s9"},
        {"lcd/draw/text", R"({"x":1})", kMalformed, "drawn a34 f9 s9"},
        {"lcd/draw/text", json{{"text", longText}}.dump(), R"({"completed":true,"data":{"objectId":1}})",
         "drawn T0,0,0,0,150 a17 f0 s0"},
        {"lcd/draw/bitmap", R"({"bank":2,"width":8,"height":4,"x":-1,"y":3})",
         R"({"completed":true,"data":{"objectId":1}})", "drawn B0,3,8,4,2 a34 f9 s9"},
        {"lcd/draw/bitmap", R"({"bank":2,"width":8})", kMalformed, "drawn a34 f9 s9"},
        {"lcd/draw/bitmap", R"({"bank":2,"width":8,"height":"4"})", kInvalid, "drawn a34 f9 s9"},
        {"lcd/draw", json::array({text(1), text(2), text(3), text(4), text(5), text(6)}).dump(), kMalformed,
         "drawn a34 f9 s9"},
        {"lcd/draw", json::array({text(1), text(2), text(3), text(4), text(5)}).dump(), kDone,
         "drawn T1,0,0,0,1 T2,0,0,0,1 T3,0,0,0,1 T4,0,0,0,1 T5,0,0,0,1 a17 f0 s0"},
        {"lcd/draw", "[]", kDone, "drawn a34 f9 s9"},
        {"lcd/draw", json::array({text(1), {{"type", "circle"}}, text(2)}).dump(), kDone,
         "drawn T1,0,0,0,1 T2,0,0,0,1 a17 f0 s0"},
        {"lcd/draw", json::array({text(1), text(2), {{"x", 3}}, text(4)}).dump(), kMalformed,
         "drawn T1,0,0,0,1 T2,0,0,0,1 a17 f0 s0"},
        {"lcd/draw", json::array({text(1), {{"type", "text"}}, text(2)}).dump(), kMalformed,
         "drawn T1,0,0,0,1 a17 f0 s0"},
        {"lcd/draw", R"({"type":"text"})", kMalformed, "drawn a34 f9 s9"},
        {"lcd/draw", std::string(100000, '[') + std::string(100000, ']'), kMalformed, "drawn a34 f9 s9"},
        {"led/color/set", R"({"r":300,"g":0,"b":0})", kDone, "leds c44 n0 r255"},
        {"led/color/set", "[]", kInvalid, "leds c16777215 n0 r255"},
        {"led/color/set", "{}", kInvalid, "leds c16777215 n0 r255"},
        {"led/color/set", R"({"r":1,"g":2,"b":-3})", kInvalid, "leds c16777215 n0 r255"},
        {"led/play", json{{"steps", std::vector<json>(7, step())}, {"repeat", 3}}.dump(), kDone,
         "leds c16777215 n6 r3"},
        {"led/play", json{{"steps", {step(), step(), {{"duration", 5}}}}}.dump(), kMalformed, "leds c16777215 n0 r255"},
        {"led/play", json{{"steps", {step(), step(), step("5")}}}.dump(), kInvalid, "leds c16777215 n0 r255"},
        {"led/play", json{{"steps", {step()}}, {"repeat", "2"}}.dump(), kDone, "leds c16777215 n1 r0"},
        {"led/play", R"({"steps":{}})", kMalformed, "leds c16777215 n0 r255"},
        {"buzzer/play", R"({"onMsec":70000})", kDone, "buzzer 4464,0,0"},
        {"buzzer/play", R"({"onMsec":-1})", kInvalid, "buzzer 65535,65535,255"},
        {"buzzer/play", R"({"offMsec":5})", kMalformed, "buzzer 65535,65535,255"},
        {"buzzer/play", R"({"onMsec":5,"repeat":"2"})", kInvalid, "buzzer 65535,65535,255"},
        {"buzzer/play", "", kMalformed, "buzzer 65535,65535,255"},
        {"ota", "", kMalformed, "resets 0"},
        {"ota", R"({"path":5})", kMalformed, "resets 0"},
        {"ota", R"({"path":"/nonexistent/firmware.bin"})", R"({"completed":false,"error":"OpenFailed"})", "resets 0"},
        {"power/reset", R"({"id":"USBHUB"})", kInvalid, "resets 0"},
        {"power/reset", "[]", kInvalid, "resets 0"},
        {"power/reset", R"({"id":5})",
         R"({"completed":false,"error":{"description":)"
         R"("[json.exception.type_error.302] type must be string, but is number"}})",
         "resets 0"},
        {"power/reset", R"({"id":"usbHub"})", kDone, "resets 1"},
        {"lcd/store/buffer", stored("buffer", "abc").dump(), kDone, "banks 1:0abc 2: 3: plain"},
        {"lcd/store/buffer", stored("buffer", "zz0102", 1, 3).dump(), kDone, "banks 1:000102 2: 3: plain"},
        {"lcd/store/buffer", stored("buffer", std::string(32, '0'), 1, 16, {{"compressed", true}}).dump(), kDone,
         "banks 1:n16 2: 3: compressed"},
        {"lcd/store/buffer", stored("buffer", std::string(32, '0'), 1, 16, {{"compressed", "true"}}).dump(), kDone,
         "banks 1:n16 2: 3: plain"},
        {"lcd/store/buffer", stored("buffer", 5).dump(), kInvalid, "banks 1: 2: 3: plain"},
        {"lcd/store/buffer", stored("buffer", "ab", -1).dump(), kInvalid, "banks 1: 2: 3: plain"},
        {"lcd/store/buffer", R"({"bank":1,"buffer":"ab","width":8})", kMalformed, "banks 1: 2: 3: plain"},
        {"lcd/store/file", json{{"bank", 1}, {"path", kPng}, {"width", 32}, {"height", 32}}.dump(), kDone,
         "banks 1:n128 2: 3: plain"},
        {"lcd/store/file", stored("path", kPng, 4294967297).dump(), kInvalid, "banks 1: 2: 3: plain"},
        {"lcd/store/file", stored("path", "/nonexistent.png").dump(), R"({"completed":false,"error":"OpenFailed"})",
         "banks 1: 2: 3: plain"},
        {"lcd/store/file", stored("path", images.file("directory.png")).dump(),
         R"({"completed":false,"error":"OpenFailed"})", "banks 1: 2: 3: plain"},
        {"lcd/store",
         json::array({stored("buffer", "0a"), json{{"x", 1}}, 5, stored("buffer", "0b", 2, 1, {{"path", 5}}),
                      stored("path", "/nonexistent.png", 3), stored("buffer", "0c", 3)})
             .dump(),
         R"({"completed":false,"error":"OpenFailed"})", "banks 1:0a 2:0b 3: plain"},
        {"lcd/store", "{}", kMalformed, "banks 1: 2: 3: plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rpc) + " " + c.payload.substr(0, 80));
        // Resets before each case, so each summary shows only that case's request.
        boardState([](SimDeviceState& s) {
            resetOutputs(s);
            return 0;
        });
        EXPECT_EQ(call(c.rpc, c.payload), c.reply);
        const std::string summary = boardState(outputs);
        EXPECT_NE(summary.find(c.observed), std::string::npos) << summary;
    }
    // The six-element lcd/draw case logs this warning, with five as the limit.
    EXPECT_TRUE(capture.contains(LOG_WARNING, "[ManagerMqttAdaptor] Too many items in array. Max: 5"));
}

TEST_F(BoardMqttRpc, LedPlayTellsAMissingColourPartFromOneOfTheWrongType)
{
    // Each colour part is paired with a value of the wrong kind: a string, a negative number and a
    // fraction.
    const std::pair<const char*, json> wrongTypes[] = {{"r", "1"}, {"g", -1}, {"b", 1.5}};
    for (const auto& [part, wrong] : wrongTypes) {
        json missing = step();
        // Removing the part must give MalformedRequest, while replacing it with a wrong value must
        // give InvalidArgument.
        missing["color"].erase(part);
        json mistyped = step();
        mistyped["color"][part] = wrong;
        for (const auto& [bad, reply] : {std::pair{missing, kMalformed}, std::pair{mistyped, kInvalid}}) {
            boardState([](SimDeviceState& s) {
                resetOutputs(s);
                return 0;
            });
            // The bad step comes after a good one, so the check covers a rejection found after one
            // step has already been accepted. The unchanged repeat of 0xFF shows that nothing was
            // played.
            EXPECT_EQ(call("led/play", json{{"steps", {step(), bad}}}.dump()), reply) << bad.dump();
            EXPECT_EQ(boardState([](SimDeviceState& s) { return s.ledRepeat; }), 0xFF) << bad.dump();
        }
    }
}

TEST_F(BoardMqttRpc, AFailedOperationRepliesWithItsCodeAlone)
{
    // Forces the simulated board's reply to the bitmap draw's request to be a failure; the reply
    // carries only the error's name, with no data.
    board.forceReply(8, 34, 1, {34});
    EXPECT_EQ(call("lcd/draw/bitmap", R"({"bank":2,"width":8,"height":4})"),
              R"({"completed":false,"error":"HardwareError"})");
}

TEST_F(BoardMqttRpcSlow, APeripheralsResetPublishesItsPowerStateEvenWhenItFails)
{
    // The watcher subscribes before any reset, so it receives the power state published by each
    // call.
    MqttPeer watcher(broker->url(), "watcher");
    watcher.subscribe("tavo/lumacore/power/usbHub");
    // Power is set on, so each published state must read "true".
    boardState([](SimDeviceState& s) { return s.peripheralPower[0] = 1; });
    for (const char* reply : {kDone, R"({"completed":false,"error":"HardwareError"})"}) {
        EXPECT_EQ(call("power/reset", R"({"id":"usbHub"})"), reply);
        const auto power = watcher.next("tavo/lumacore/power/usbHub");
        ASSERT_TRUE(power) << reply;
        EXPECT_EQ(power->to_string(), "true");
        // Forcing the reply at the end of the first pass makes the second reset fail, and that
        // failed reset must still publish a power state.
        board.forceReply(1, 2, 1, {2});
    }
}

TEST_F(BoardMqttRpc, EveryIndicationIsPublishedAsAnEvent)
{
    const struct {
        uint8_t id;
        uint8_t subId;
        std::vector<uint8_t> values;
        const char* name;
        const char* data;
    } cases[] = {
        {1, 5, {1}, "PowerButtonPressed", "1"},
        {4, 1, {0x0A, 0x28}, "Overtemperature", "26"},
        {5, 0, {1, 0}, "AudioJackChanged", "1,0"},
        {1, 6, {1}, "InputChanged", "0,1"},
        {7, 2, {3, 1}, "InputChanged", "3,1"},
        {11, 2, {0, 0, 0x09, 0xC4}, "HighGAlarm", "2.5"},
        {1, 10, {1}, "IgnitionChanged", "1"},
        {1, 99, {}, "UnknownEvent", ""},
        {1, 3, {}, "SystemOff", ""},
    };
    // Each indication must produce one "event" message with its name, its data as text and a
    // 14-character timestamp. An unknown sub-identifier still produces an event, named
    // "UnknownEvent" with empty data.
    for (const auto& c : cases) {
        board.sendIndication(c.id, c.subId, c.values);
        const json event = next("event");
        EXPECT_EQ(event["name"], c.name);
        EXPECT_EQ(event["data"], c.data) << c.name;
        ASSERT_TRUE(event["timestamp"].is_string()) << c.name;
        EXPECT_EQ(event["timestamp"].get<std::string>().size(), 14u) << c.name;
    }
}

TEST_F(BoardMqttRpcSlow, AnUpdateRepliesAtOnceAndReportsItsProgressAsEvents)
{
    boardState([](SimDeviceState& s) { return s.uptimeSeconds = 60; });
    TempDir dir;
    const std::string path = dir.path() + "/update.bin";
    // The update file carries version 4.5.6; the simulated board takes that version once the
    // update completes.
    FirmwareFileBuilder(FirmwareFileBuilder::Layout::CorvidNX).version(4, 5, 6).build().writeTo(path);
    // The ota reply is expected right away, before any progress is reported.
    EXPECT_EQ(call("ota", json{{"path", path}}.dump()), kDone);
    json event = next("event");
    EXPECT_EQ(event["name"], "downloadProgress");
    // Skips progress events until one reports 100, or until next() returns null, in which case the
    // following check fails.
    while (!event.is_null() && event["data"] != "100") {
        event = next("event");
    }
    EXPECT_EQ(event["data"], "100");
    // Polls the board for up to 10000 until it reports the new version.
    EXPECT_TRUE(waitUntil([&] { return boardState([](SimDeviceState& s) { return s.firmwareVersion; }) == "4.5.6"; },
                          10000));
    // "info" again, with the version the board came back with, in the
    // manager's three-digit form.
    json info = next("info");
    // Skips "info" messages that still carry the old version 1.2.3.
    while (!info.is_null() && info["device"]["firmwareVersion"] == "1.2.3") {
        info = next("info");
    }
    EXPECT_EQ(info["device"]["firmwareVersion"], "2.0.0");
}

// A buffer is judged by its text's length before anything is decoded.
TEST(BoardMqttStore, BufferTextCap)
{
    // The limit is checked on the text's length: two hex digits per byte, so twice
    // IMAGE_MAX_BUFFER characters fit and one more does not.
    EXPECT_TRUE(tavo::Board::MqttAdaptor::bufferTextFits(0));
    EXPECT_TRUE(tavo::Board::MqttAdaptor::bufferTextFits(2 * IMAGE_MAX_BUFFER));
    EXPECT_FALSE(tavo::Board::MqttAdaptor::bufferTextFits(2 * IMAGE_MAX_BUFFER + 1));
}
