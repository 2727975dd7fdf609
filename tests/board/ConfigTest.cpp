// The board configuration and its "device" JSON section.
#include "board/Config.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <syslog.h>

#include "foundation/JsonSetting.h"
#include "tests/support/LogCapture.h"

using nlohmann::json;
using tavo::Board::Config;
using tavo::Board::Peripheral;
using Protocol = tavo::Board::Serial::Protocol;
using Duplex = tavo::Board::Serial::Duplex;

namespace {


// A board with every peripheral, four pins and three ports registered.
Config registeredBoard(bool delayedShutdown = true, bool driversDisplay = true)
{
    // The flags decide which sections the board supports; the registrations below fix which
    // peripherals, pins and ports fromJson will accept.
    Config config(delayedShutdown, driversDisplay);
    // Peripherals 0 to 14 make fifteen; 15 is out of range, as RegistrationAndLookups checks.
    for (int p = 0; p <= 14; ++p) {
        config.peripheralSet(static_cast<Peripheral>(p), false);
    }
    for (unsigned long pin = 0; pin < 4; ++pin) {
        config.pinSet(pin, json::parse(R"({"mode":"digitalIn","resistor":null,"value":null})"));
    }
    for (unsigned long port = 0; port < 3; ++port) {
        config.serialProtocolSet(port, Protocol::rs232);
    }
    return config;
}

} // namespace

TEST(BoardConfig, DefaultsDependOnFeatures)
{
    LogCapture logs;
    // With both flags false, the delayShutdownFor and display sections are absent from the JSON.
    EXPECT_EQ(Config(false, false).toJson().dump(),
              R"({"imu":{"highGduration":200,"highGthreshold":1200},"statusPeriod":5000})");
    EXPECT_TRUE(logs.contains(LOG_INFO, "[Lpc::Config] Loading default configuration."));
    EXPECT_EQ(Config(true, true).toJson().dump(),
              R"({"delayShutdownFor":0,"display":{"brightness":100,"mode":"auto"},)"
              R"("imu":{"highGduration":200,"highGthreshold":1200},"statusPeriod":5000})");

    Config config(true, true);
    config.statusPeriodSet(1);
    config.displayBrightnessModeSet(false);
    config.peripheralSet(Peripheral::touch, true);
    // defaults resets the scalar settings but keeps the registered peripherals, pins and ports
    // with their values.
    config.defaults();
    EXPECT_EQ(config.statusPeriod(), 5000u);
    EXPECT_TRUE(config.displayBrightnessMode());
    EXPECT_TRUE(config.peripheral(Peripheral::touch)); // maps are kept
}

TEST(BoardConfig, DeviceSectionRoundTripsWithEveryKey)
{
    Config source = registeredBoard();
    source.statusPeriodSet(250);
    source.displayBrightnessSet(42);
    source.displayBrightnessModeSet(false);
    source.delayShutdownForSet(90);
    source.imuHighGthresholdSet(3000);
    source.imuHighGdurationSet(15);
    source.peripheralSet(Peripheral::printer, true);
    source.peripheralSet(Peripheral::usbHub, true);
    source.pinSet(2, json::parse(R"({"mode":"digitalOut","resistor":null,"value":1})"));
    source.serialProtocolSet(1, Protocol::rs485);
    source.serialDuplexSet(2, Duplex::half);

    const std::string text = source.toJson().dump();
    // nlohmann::json keeps object keys sorted, so the expected key list is alphabetical.
    const json j = json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"delayShutdownFor", "display", "gpio", "imu", "power", "serial",
                                              "statusPeriod"}));
    // One entry for each of the fifteen registered peripherals.
    EXPECT_EQ(j.at("power").size(), 15u);
    EXPECT_EQ(j.at("power").at("printer"), true);
    EXPECT_EQ(j.at("serial").at("1"), json::parse(R"({"duplex":"full","protocol":"rs485"})"));
    // Port 2 only had its duplex changed, so its protocol is the rs232 from registeredBoard.
    EXPECT_EQ(j.at("serial").at("2"), json::parse(R"({"duplex":"half","protocol":"rs232"})"));
    EXPECT_EQ(j.at("display"), json::parse(R"({"brightness":42,"mode":"manual"})"));

    // The target needs the same registrations, because fromJson leaves unregistered entries alone.
    Config target = registeredBoard();
    target.fromJson(j);
    EXPECT_EQ(target.toJson().dump(), text);
    EXPECT_EQ(target.statusPeriod(), 250u);
    EXPECT_EQ(target.displayBrightness(), 42u);
    EXPECT_FALSE(target.displayBrightnessMode());
    EXPECT_EQ(target.delayShutdownFor(), 90u);
    EXPECT_EQ(target.imuHighGthreshold(), 3000u);
    EXPECT_EQ(target.imuHighGduration(), 15u);
    EXPECT_TRUE(target.peripheral(Peripheral::usbHub));
    EXPECT_FALSE(target.peripheral(Peripheral::touch));
    EXPECT_EQ(target.pin(2).at("value"), 1);
    EXPECT_EQ(target.serialProtocol(1), Protocol::rs485);
    EXPECT_EQ(target.serialDuplex(2), Duplex::half);
}

TEST(BoardConfig, FromJsonIgnoresWhatIsNotRegisteredOrSupported)
{
    Config config(false, false);
    config.pinSet(3, json::parse(R"({"mode":"digitalOut","value":0,"resistor":null})"));
    config.serialDuplexSet(0, Duplex::full);
    // Only pin 3 and serial port 0 are registered, and neither feature flag is set.
    const std::string before = config.toJson().dump();

    // Each entry here names something unregistered or unsupported, or spells a key or value
    // differently from what is registered. The unchanged JSON shows none of it is applied and none
    // of it throws.
    config.fromJson(json::parse(R"({
        "power": {"printer": true},
        "display": {"brightness": 7, "mode": "manual"},
        "delayShutdownFor": 30,
        "gpio": {"03": {"mode": "analogIn"}, " 3": {"mode": "analogIn"}, "4": {"mode": "analogIn"}},
        "serial": {"1": {"protocol": "rs485"}, "0": {"protocol": "RS485", "duplex": 1}},
        "unknown": {"anything": 1}
    })"));
    EXPECT_EQ(config.toJson().dump(), before);
    EXPECT_FALSE(config.peripheral(Peripheral::printer));
    // fromJson did not register port 1.
    EXPECT_THROW(config.serialProtocol(1), std::out_of_range);

    // A document that is not an object is ignored rather than refused.
    for (const json& notObject : {json::array({1, 2}), json(nullptr), json(5), json("statusPeriod")}) {
        config.fromJson(notObject);
        EXPECT_EQ(config.toJson().dump(), before) << notObject.dump();
    }
    // Sections of the wrong type are ignored too, unlike a wrong value type inside a section,
    // which throws.
    config.fromJson(json::parse(R"({"power": [true], "gpio": 1, "serial": "rs485", "imu": null})"));
    EXPECT_EQ(config.toJson().dump(), before);
}

TEST(BoardConfig, DisplayModeTextIsStoredAsGiven)
{
    Config config(false, true);
    config.fromJson(json::parse(R"({"display": {"mode": "dim"}})"));
    // Only "auto" reads as automatic mode; any other text, such as "dim", reads as false but is
    // written back as given.
    EXPECT_FALSE(config.displayBrightnessMode());
    EXPECT_EQ(config.toJson().at("display"), json::parse(R"({"brightness":100,"mode":"dim"})"));
}

TEST(BoardConfig, GpioValueIsCopiedWhateverItHolds)
{
    Config config(false, false);
    // The pin's value is replaced wholesale, even by an array.
    config.pinSet(0, json::object());
    config.fromJson(json::parse(R"({"gpio": {"0": [1, "x"]}})"));
    EXPECT_EQ(config.pin(0), json::parse(R"([1, "x"])"));
}

TEST(BoardConfig, WrongTypesThrowAndKeepEarlierSteps)
{
    // fromJson does not roll back: statusPeriod is applied before imu is read, so the throw leaves
    // 10 in place and the threshold at its default of 1200.
    Config config(true, true);
    // "statusPeriod" is taken before "imu" fails.
    EXPECT_THROW(config.fromJson(json::parse(R"({"statusPeriod": 10, "imu": {"highGthreshold": "x"}})")),
                 SettingError);
    EXPECT_EQ(config.statusPeriod(), 10u);
    EXPECT_EQ(config.imuHighGthreshold(), 1200u);
}

struct SettingCase {
    const char* name;
    const char* given;
    // An empty error marks a value that must be taken.
    const char* error; // what() of the refusal; "" when the setting is taken
};

// Lets gtest print a case by its name.
void PrintTo(const SettingCase& c, std::ostream* out)
{
    *out << c.name;
}

class BoardConfigSettingTest : public ::testing::TestWithParam<SettingCase> {};

// A refused value names its key path and changes nothing; a taken one is
// reported back as given, by value.
TEST_P(BoardConfigSettingTest, TakesOnlyWhatTheSettingHolds)
{
    Config config = registeredBoard();
    const json before = config.toJson();
    const json given = json::parse(GetParam().given);
    json expected = before;
    // A taken value must show up in toJson exactly as merge_patch lays it over the earlier JSON.
    if (*GetParam().error == '\0') {
        config.fromJson(given);
        expected.merge_patch(given);
    } else {
        try {
            config.fromJson(given);
            ADD_FAILURE() << "taken";
        } catch (const SettingError& error) {
            EXPECT_STREQ(error.what(), GetParam().error);
        }
    }
    // For a refusal, expected is still before, so nothing may have changed.
    EXPECT_EQ(config.toJson(), expected);
}

// Test names come from the case names, which must be unique and valid identifiers.
// BrightnessWrapping checks that 300 is refused, not reduced modulo 256 to 44.
INSTANTIATE_TEST_SUITE_P(
    Values, BoardConfigSettingTest,
    // The reading's rules are JsonSetting's; these are the settings' own.
    ::testing::Values(
        SettingCase{"StatusPeriodText", R"({"statusPeriod": "5000"})",
                    R"(statusPeriod: "5000" is not an unsigned number of milliseconds)"},
        SettingCase{"StatusPeriodLargest", R"({"statusPeriod": 18446744073709551615})", ""},
        SettingCase{"DelayShutdownText", R"({"delayShutdownFor": "5"})",
                    R"(delayShutdownFor: "5" is not an unsigned number of seconds)"},
        SettingCase{"DisplayModeNumber", R"({"display": {"mode": 1}})", "display/mode: 1 is not a text"},
        SettingCase{"BrightnessLargest", R"({"display": {"brightness": 255}})", ""},
        SettingCase{"BrightnessOneOver", R"({"display": {"brightness": 256}})",
                    "display/brightness: 256 is not an unsigned number up to 255"},
        SettingCase{"BrightnessWrapping", R"({"display": {"brightness": 300}})",
                    "display/brightness: 300 is not an unsigned number up to 255"},
        SettingCase{"PowerText", R"({"power": {"ftdi": "on"}})", R"(power/ftdi: "on" is not a boolean)"},
        SettingCase{"HighGdurationLargest", R"({"imu": {"highGduration": 2147483647}})", ""},
        SettingCase{"HighGdurationOneOver", R"({"imu": {"highGduration": 2147483648}})",
                    "imu/highGduration: 2147483648 is not an unsigned number up to 2147483647"},
        SettingCase{"HighGthresholdLargest", R"({"imu": {"highGthreshold": 2147483647}})", ""},
        SettingCase{"HighGthresholdOneOver", R"({"imu": {"highGthreshold": 2147483648}})",
                    "imu/highGthreshold: 2147483648 is not an unsigned number up to 2147483647"}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

TEST(BoardConfig, RegistrationAndLookups)
{
    Config config(false, false);
    EXPECT_FALSE(config.peripheral(Peripheral::display));
    // Peripherals end at 14, so 15 and -1 both throw.
    EXPECT_THROW(config.peripheral(static_cast<Peripheral>(15)), std::out_of_range);
    EXPECT_THROW(config.peripheralSet(static_cast<Peripheral>(-1), true), std::out_of_range);
    EXPECT_THROW(config.pin(0), std::out_of_range);
    EXPECT_THROW(config.serialDuplex(0), std::out_of_range);

    // Setting one field of an unregistered port registers it, with rs232 and full duplex as the
    // defaults for the other field.
    config.serialDuplexSet(4, Duplex::half);
    EXPECT_EQ(config.serialProtocol(4), Protocol::rs232);
    config.serialProtocolSet(5, Protocol::rs485);
    EXPECT_EQ(config.serialDuplex(5), Duplex::full);
    EXPECT_EQ(config.toJson().at("serial").at("5").at("protocol"), "rs485");

    Config replaced(true, true);
    // Assignment copies across differing feature flags, so the JSON matches too.
    replaced = config;
    EXPECT_EQ(replaced.toJson(), config.toJson());
}
