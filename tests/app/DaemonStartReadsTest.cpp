// End-to-end: what the daemon's start does with a line that loses a probe,
// and what the first start puts in force.

#include <gtest/gtest.h>

#include <unistd.h>

#include "ServiceDaemon.h"

namespace {

using nlohmann::json;

// The last of the simulated board's eight pins.
constexpr uint8_t kLastPin = 7;

} // namespace

// Both transmissions of the last pin's probe lost: the pin is counted, the
// file keeps what it holds, and an ignition off is delayed.
TEST(DaemonStartReadsSlow, ALostProbeNeitherMiscountsNorErasesTheFile)
{
    ServiceDaemon service;
    service.board.loseNextRequests(7, 0, 2, kLastPin);
    const json pin = {{"mode", "digitalOut"}, {"value", 1}};
    ASSERT_TRUE(service.run({{"device", {{"delayShutdownFor", 3}, {"gpio", {{"7", pin}}}}}}));

    TCPClient client = service.connect();
    EXPECT_EQ(ServiceDaemon::request(client, "getDigitalOutput,7"), "ok,7,1");
    const json device = service.configFile()["device"];
    EXPECT_EQ(device["delayShutdownFor"], 3) << device;
    EXPECT_EQ(device["gpio"]["7"]["mode"], "digitalOut") << device;

    service.board.sendIgnition(0);
    usleep(2500000);
    EXPECT_GE(service.board.requestTimes(1, 11).size(), 1u);
}

// A file without a "device" section, as a first start has: the status poll
// runs at its default period, so a board that falls silent is published
// inactive.
TEST(DaemonStartReadsSlow, TheFirstStartPollsTheBoard)
{
    ServiceDaemon service;
    ASSERT_TRUE(service.run());
    const auto heartbeats = [&service] { return service.board.requestTimes(0, 0); };
    const size_t atStart = heartbeats().size();
    for (int waited = 0; heartbeats().size() < atStart + 2 && waited < 15000; waited += 100)
        usleep(100000);
    const std::vector<double> times = heartbeats();
    ASSERT_GE(times.size(), atStart + 2);
    const double periodMs = times[atStart + 1] - times[atStart];
    EXPECT_GT(periodMs, 4000);
    EXPECT_LT(periodMs, 7000);

    service.board.setSilent(true);
    json status = service.next("status");
    while (!status.is_null() && status.at("device").at("active") != false)
        status = service.next("status");
    EXPECT_FALSE(status.is_null()) << service.daemon.err();
}
