// The "device" and "tcp" sections between the configuration file, a manager
// on the simulated board and a TCP service on loopback sockets.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <syslog.h>

#include <nlohmann/json.hpp>

#include "ServiceFixture.h"
#include "app/BoardConfigAdaptor.h"
#include "app/Config.h"
#include "app/TCPConfigAdaptor.h"
#include "app/version/Version.h"
#include "foundation/JsonSetting.h"
#include "support/TempDir.h"
#include "support/Unowned.h"

namespace {

using nlohmann::json;

class ConfigAdaptorsTest : public ServiceTest {
protected:
    // Opens the board, makes the service with the command line's port,
    // attaches both adaptors and reads the file; then starts the service.
    void startUp(const std::string& file, unsigned long commandLinePort)
    {
        open();
        makeService(commandLinePort);
        board = std::make_shared<tavo::Board::ConfigAdaptor>(unowned(config), manager);
        tcp = std::make_shared<tavo::Board::TCP::ConfigAdaptor>(unowned(config), service);
        config.observerAttach(board);
        config.observerAttach(tcp);
        std::ofstream(path, std::ios::binary) << file;
        config.update();
        service->start();
    }

    json fileJson() const { return json::parse(readFile(path)); }

    TempDir dir;
    const std::string path = dir.file("lumacore.json");
    tavo::Config::Config config{path};
    std::shared_ptr<tavo::Board::ConfigAdaptor> board;
    std::shared_ptr<tavo::Board::TCP::ConfigAdaptor> tcp;
};

TEST_F(ConfigAdaptorsTest, SectionsReachTheComponentsAndAreWrittenBack)
{
    port = freePort();
    const json device = {{"display", {{"brightness", 40}, {"mode", "manual"}}},
                         {"serial", {{"1", {{"protocol", "rs485"}, {"duplex", "half"}}}}}};
    startUp(json{{"device", device}, {"tcp", {{"port", port}}}}.dump(), getDefaultPort());
    connect(client);
    EXPECT_EQ(boardState([](SimDeviceState& s) { return s.backlightLevel; }), 40);
    EXPECT_EQ(boardState([](SimDeviceState& s) { return s.serialPorts[1].protocol; }), 1);
    EXPECT_EQ(fileJson(), (json{{"device", manager->getConfig()}, {"tcp", {{"address", "127.0.0.1"}, {"port", port}}}}));
    EXPECT_EQ(fileJson()["device"]["serial"]["1"]["duplex"], "half");
}

TEST_F(ConfigAdaptorsTest, CommandLinePortWinsAndTheFileKeepsItsSettings)
{
    const unsigned short configured = freePort();
    port = freePort();
    startUp(json{{"tcp", {{"port", configured}, {"extra", "kept"}}}}.dump(), port);
    connect(client);
    EXPECT_EQ(fileJson()["tcp"], (json{{"address", "127.0.0.1"}, {"extra", "kept"}, {"port", configured}}));
}

struct IgnoredCase {
    json document;
    const char* logged; // the document as the board adaptor's debug line shows it
    const char* warned; // the "tcp" member in the warning; "" for none
};

TEST_F(ConfigAdaptorsTest, DocumentsWithoutUsableSectionsChangeNothing)
{
    port = freePort();
    startUp(json{{"tcp", {{"port", port}}}}.dump(), getDefaultPort());
    const json device = manager->getConfig();
    const json settings = service->configGet();
    const IgnoredCase cases[] = {
        {{{"mqtt", {{"password", "hunter2"}}}, {"tcp", 5}}, R"({"mqtt":{"password":"********"},"tcp":5})", "5"},
        {{{"device", nullptr}, {"tcp", "1500"}}, R"({"device":null,"tcp":"1500"})", R"("1500")"},
        {{{"device", json::object()}, {"tcp", {1500}}}, R"({"device":{},"tcp":[1500]})", "[1500]"},
        {json::array({1, 2}), "[1,2]", ""},
    };
    for (const IgnoredCase& c : cases) {
        capture.clear();
        board->onConfigSet(c.document);
        tcp->onConfigSet(c.document);
        EXPECT_TRUE(capture.contains(std::string("[ManagerConfigAdaptor] Setting config... ") + c.logged)) << c.logged;
        const std::string warning = "[TCP::ConfigAdaptor] Ignoring the tcp section: not an object: ";
        EXPECT_EQ(capture.contains(LOG_WARNING, warning + c.warned), *c.warned != '\0') << c.logged;
        EXPECT_FALSE(capture.contains("[Manager] Notifying observers of setConfig"));
        EXPECT_EQ(manager->getConfig(), device);
        EXPECT_EQ(service->configGet(), settings);
    }
    connect(client);
}

// Values an earlier version took into the file: each refused number is
// logged and left out at start, the rest of the file applied, and the file
// keeps the value; a plain number in a text is read as that number.
TEST_F(ConfigAdaptorsTest, NumbersTheSettingCannotHoldAreLeftOutAtStart)
{
    open();
    makeService(freePort());
    const json defaults = manager->getConfig();
    const struct {
        const char* path;
        json value;
        json used; // what the component holds after the start
    } cases[] = {
        {"tcp/port", " 27107", " 27107"},
        {"tcp/port", "27111.0", "27111.0"},
        {"tcp/port", 27109.5, 1414},
        {"tcp/port", 92646, 1414},
        {"tcp/port", nullptr, 1414},
        {"device/statusPeriod", -1, defaults["statusPeriod"]},
        {"device/display/brightness", 256, defaults["display"]["brightness"]},
        {"device/display/brightness", 300, defaults["display"]["brightness"]},
        {"device/imu/highGthreshold", 3000000000U, defaults["imu"]["highGthreshold"]},
        {"device/imu/highGduration", 18446744073709551615U, defaults["imu"]["highGduration"]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.value.dump());
        const json::json_pointer at("/" + std::string(c.path));
        // Members after the refused one, in its section and another, apply.
        json file = {{"device", {{"delayShutdownFor", 7}, {"display", {{"mode", "manual"}}}}},
                     {"tcp", {{"address", "127.0.0.2"}}}};
        file[at] = c.value;
        std::ofstream(path, std::ios::binary) << file.dump();
        manager->setConfig(defaults);
        service->configSet({{"port", 1414}, {"address", "127.0.0.1"}});
        capture.clear();
        tavo::Config::Config start(path);
        start.observerAttach(std::make_shared<tavo::Board::ConfigAdaptor>(unowned(start), manager));
        start.observerAttach(std::make_shared<tavo::Board::TCP::ConfigAdaptor>(unowned(start), service));
        ASSERT_NO_THROW(start.update());
        const json held = json{{"device", manager->getConfig()}, {"tcp", service->configGet()}};
        EXPECT_EQ(held[at], c.used);
        EXPECT_EQ(held["device"]["delayShutdownFor"], 7);
        EXPECT_EQ(held["device"]["display"]["mode"], "manual");
        EXPECT_EQ(held["tcp"]["address"], "127.0.0.2");
        EXPECT_EQ(fileJson()[at], c.value);
        const std::string error = "[Config] " + path + ": " + c.path + ": " + c.value.dump() + " is not ";
        const auto lines = capture.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const auto& l) { return l.priority == LOG_ERR && l.text.rfind(error, 0) == 0; }),
                  c.used == c.value ? 0 : 1);
    }
}

TEST_F(ConfigAdaptorsTest, WrongDeviceTypeReachesTheCallerAndTheBoardReportsWhatItHolds)
{
    open();
    board = std::make_shared<tavo::Board::ConfigAdaptor>(unowned(config), manager);
    config.observerAttach(board);
    const std::string text = R"({"device": {"statusPeriod": "often"}})";
    std::ofstream(path, std::ios::binary) << text;
    const json before = manager->getConfig();
    try {
        config.update();
        ADD_FAILURE() << "taken";
    } catch (const SettingError& error) {
        EXPECT_EQ(error.what(), path + R"(: device/statusPeriod: "often" is not an unsigned number of milliseconds)");
    }
    // A set from a peer is refused alike.
    EXPECT_THROW(config.configSet({{"device", {{"statusPeriod", -1}}}}), SettingError);
    EXPECT_EQ(readFile(path), text);
    EXPECT_EQ(board->onConfigGet(), (json{{"device", before}}));
}

class FirstStartTest : public ConfigAdaptorsTest, public ::testing::WithParamInterface<const char*> {};

// What the start writes it applies: members the file lacks reach the board
// at their defaults (the IMU threshold 1200, the display "auto"), also when
// the file is unusable.
TEST_P(FirstStartTest, TheStartAppliesWhatItWrites)
{
    startUp(GetParam(), freePort());
    EXPECT_EQ(boardState([](SimDeviceState& s) { return s.parameters["ACC_G_THRESHOLD"].integer; }), 1200u);
    EXPECT_EQ(boardState([](SimDeviceState& s) { return s.brightnessMode; }), 1);
    EXPECT_EQ(fileJson()["device"], manager->getConfig());
}

INSTANTIATE_TEST_SUITE_P(Files, FirstStartTest,
                         ::testing::Values("", "not json", R"({"device": {"statusPeriod": 0}})", "{}"));

class ConfigAdaptorsSlowTest : public ConfigAdaptorsTest {};

// Every try of pin 2's probe, of the delayed shutdown's support and of the
// printer's power lost: the file keeps their members, also after a set of
// another member; the printer stays as it is; get shows what is in force.
TEST_F(ConfigAdaptorsSlowTest, TheFileKeepsTheMembersOfWhatTheStartCouldNotRead)
{
    openReceiveTimeoutMs = 300;
    ManagerTest::board.loseNextRequests(7, 0, 100, 2);
    ManagerTest::board.loseNextRequests(0, 7, 100, 'M');
    ManagerTest::board.loseNextRequests(1, 1, 100, 9);
    boardState([](SimDeviceState& s) { return s.peripheralPower[9] = 1; });
    const json pin3 = {{"mode", "digitalOut"}, {"value", 1}};
    const json device = {{"delayShutdownFor", 20}, {"gpio", {{"3", pin3}}}, {"power", {{"printer", false}}}};
    startUp(json{{"device", device}}.dump(), freePort());
    ASSERT_EQ(manager->gpioPinCountGet(), 2u);

    config.configSet({{"device", {{"statusPeriod", 1000}}}});
    const json written = fileJson()["device"];
    EXPECT_EQ(written["statusPeriod"], 1000);
    EXPECT_EQ(written["delayShutdownFor"], 20);
    EXPECT_EQ(written["gpio"]["3"], pin3);
    EXPECT_EQ(written["power"]["printer"], false);
    EXPECT_EQ(boardState([](SimDeviceState& s) { return s.peripheralPower[9]; }), 1);
    const json inForce = config.configGet()["device"];
    EXPECT_FALSE(inForce.contains("delayShutdownFor"));
    EXPECT_FALSE(inForce["gpio"].contains("3"));
    EXPECT_FALSE(inForce["power"].contains("printer"));
}

} // namespace
