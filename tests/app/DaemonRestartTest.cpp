// The daemon follows the board through its restarts, end to end: a board
// that restarts on its own gets the configuration back, and an update is
// judged by the version the board then runs.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ServiceDaemon.h"
#include "support/FirmwareFile.h"
#include "support/TempDir.h"

namespace {

using json = nlohmann::json;

bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return pred();
}

} // namespace

// Every answer, from the daemon's memory or from the board, agrees with the
// configuration once the board has it back.
TEST(DaemonRestartSlow, ARestartPutsTheConfigurationBack)
{
    ServiceDaemon service;
    const json output = {{"mode", "digitalOut"}, {"value", 1}};
    const json device = {{"statusPeriod", 300},
                         {"display", {{"brightness", 150}, {"mode", "manual"}}},
                         {"imu", {{"highGthreshold", 1200}}},
                         {"power", {{"usbHost1", true}, {"printer", true}}},
                         {"gpio", {{"0", output}, {"3", output}}}};
    service.board.device().access([](SimDeviceState& s) { return s.uptimeSeconds = 60; });
    ASSERT_TRUE(service.run({{"device", device}}));
    service.board.restart();
    ASSERT_TRUE(service.daemon.waitForErr("The board restarted (uptime ", kReactMs)) << service.daemon.err();
    EXPECT_TRUE(waitUntil(
        [&] {
            return service.board.device().access([](SimDeviceState& s) {
                return s.pins[0].mode == 0 && s.pins[3].output == 1 && s.backlightLevel == 150 &&
                       s.parameters["ACC_G_THRESHOLD"].integer == 1200 && s.serialPorts[1].duplex == 1;
            });
        },
        kReactMs));

    TCPClient client = service.connect();
    EXPECT_EQ(ServiceDaemon::request(client, "getIOMode,0"), "ok,0,0");
    EXPECT_EQ(ServiceDaemon::request(client, "getDigitalOutput,3"), "ok,3,1");
    EXPECT_EQ(ServiceDaemon::request(client, "getBacklightLevel"), "ok,150");
    EXPECT_EQ(ServiceDaemon::request(client, "getPeripheralPower,9"), "ok,1");
    EXPECT_EQ(ServiceDaemon::request(client, "getPeripheralPower,6"), "ok,1");
    service.subscribe({"config"});
    const json config = service.next("config");
    EXPECT_EQ(config["device"]["gpio"]["3"]["value"], 1) << config;
    EXPECT_EQ(config["device"]["display"]["brightness"], 150) << config;
}

// A board up 2 s that boots in 5 s reads no smaller uptime after the
// update's reset: the version it runs says the image took.
TEST(DaemonRestartSlow, AnUpdateOnABoardJustUpTakesWithOneReset)
{
    ServiceDaemon service;
    ASSERT_TRUE(service.run({{"device", {{"statusPeriod", 300}}}}));
    service.board.device().access([](SimDeviceState& s) {
        s.uptimeSeconds = 2;
        s.bootSeconds = 5;
        s.rebootMs = 300;
        return 0;
    });
    TempDir dir;
    FirmwareFileBuilder(FirmwareFileBuilder::Layout::Legacy)
        .board("Velmor7")
        .revision(4)
        .version(124)
        .imageSize(0x800)
        .build()
        .writeTo(dir.file("mcu.bin"));
    service.subscribe({"info"});
    TCPClient client = service.connect();
    std::string reply = ServiceDaemon::request(client, "updateFW," + dir.file("mcu.bin"));
    while (reply.rfind("event,", 0) == 0)
        reply = nextLine(client);
    EXPECT_EQ(reply, "ok") << service.daemon.err();
    EXPECT_EQ(service.board.device().access([](SimDeviceState& s) { return s.resets; }), 1);
    EXPECT_EQ(ServiceDaemon::request(client, "getFWVer"), "ok,1.2.4");
    json info = service.next("info");
    while (!info.is_null() && info["device"]["firmwareVersion"] == "1.2.3")
        info = service.next("info");
    EXPECT_EQ(info["device"]["firmwareVersion"], "1.2.4") << info;
}
