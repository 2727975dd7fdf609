// End to end: the serial device goes away (its adapter pulled out) and
// comes back at the same link path, or never does. Meanwhile board commands
// answer at once, the rest keeps serving, and the daemon looks for the
// device every 2 s; once it is back it is served as before.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ServiceDaemon.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// What a command to a device that went away takes, and (a loaded host may
// delay a few answers) what nine in ten stay below: a single wait for the
// board.
constexpr double kGoneAnswerMs = 50;
constexpr double kOneWaitMs = 150;
// From the device's return until the daemon serves it again.
constexpr int kBackMs = 10000;
constexpr int kUsbHub = 0; // the microcontroller's number of the rail

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time the process has used, user and system, in ms.
double cpuMs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // utime and stime are the 12th and 13th fields after the name.
    for (int skipped = 0; skipped < 11; ++skipped)
        fields >> field;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The daemon on a board it reaches through a link, as /dev/serial/by-id
// paths are, with the USB hub's rail on in its configuration.
struct LinkedService {
    LinkedService()
    {
        link = service.daemon.dir().file("lpc");
        service.board.linkAt(link);
        service.device = link;
    }

    ::testing::AssertionResult run() { return service.run({{"device", {{"power", {{"usbHub", true}}}}}}); }

    int hubPower()
    {
        return service.board.device().access([](SimDeviceState& s) { return int(s.peripheralPower[kUsbHub]); });
    }

    std::string away() const { return "The device " + link + " went away"; }

    ServiceDaemon service;
    std::string link;
};

// Asks heartbeat every 200 ms for as long as the device stays away (up to
// forMs); every answer must be error 9. The answer times, sorted.
std::vector<double> goneAnswers(TCPClient& client, int forMs)
{
    std::vector<double> times;
    for (const auto begun = Clock::now(); msSince(begun) < forMs; usleep(200000)) {
        const auto asked = Clock::now();
        EXPECT_EQ(ServiceDaemon::request(client, "heartbeat").rfind("error,9,", 0), 0u);
        times.push_back(msSince(asked));
    }
    std::sort(times.begin(), times.end());
    return times;
}

// At the info level the failed tries make one line; at the debug level,
// one each.
void goneAndBack(int backAfterMs, bool debugLog)
{
    LinkedService linked;
    ServiceDaemon& service = linked.service;
    service.debugLog = debugLog;
    ASSERT_TRUE(linked.run());
    ASSERT_EQ(linked.hubPower(), 1);
    TCPClient client = service.connect();
    ASSERT_EQ(ServiceDaemon::request(client, "heartbeat"), "ok");

    const auto unplugged = Clock::now();
    service.board.unplugFor(backAfterMs);
    // Plugged in again, the board starts afresh: its rails off.
    service.board.device().access([](SimDeviceState& s) { return s.peripheralPower[kUsbHub] = 0; });
    ASSERT_TRUE(service.daemon.waitForErr(linked.away(), kReactMs)) << service.daemon.err();
    EXPECT_FALSE(service.nextStatus(false).is_null()) << service.daemon.err();
    const std::vector<double> times = goneAnswers(client, backAfterMs - static_cast<int>(msSince(unplugged)) - 300);
    ASSERT_FALSE(times.empty());
    EXPECT_LT(times[times.size() / 2], kGoneAnswerMs);
    EXPECT_LT(times[times.size() * 9 / 10], kOneWaitMs);

    const int left = kBackMs + backAfterMs - static_cast<int>(msSince(unplugged));
    EXPECT_TRUE(eventually([&] { return ServiceDaemon::request(client, "heartbeat") == "ok"; }, left))
        << service.daemon.err();
    EXPECT_EQ(ServiceDaemon::request(client, "getSystemUptime").rfind("ok,", 0), 0u);
    EXPECT_FALSE(service.nextStatus(true).is_null()) << service.daemon.err();
    EXPECT_TRUE(eventually([&] { return linked.hubPower() == 1; }, kReactMs));
    const std::string log = service.daemon.err();
    EXPECT_EQ(occurrences(log, linked.away()), 1u) << log;
    EXPECT_EQ(occurrences(log, "[Manager] The device " + linked.link + " is back"), 1u) << log;
    const size_t tries = occurrences(log, "[Manager] Could not open the device " + linked.link + " again");
    EXPECT_TRUE(debugLog ? tries >= 1 : tries == 1) << log;
}

} // namespace

TEST(DaemonDeviceGoneSlow, GoneAndBackAfter5s)
{
    goneAndBack(5000, true);
}

TEST(DaemonDeviceGoneSlow, GoneAndBackAfter40s)
{
    goneAndBack(40000, false);
}

// Away for a minute and not back: both interfaces keep serving, the going
// is logged once, and the daemon tries at most once every 2 s (each try a
// debug line at this level), at little cost.
TEST(DaemonDeviceGoneSlow, GoneForAMinuteKeepsServing)
{
    constexpr int kAwayMs = 60000;
    LinkedService linked;
    ServiceDaemon& service = linked.service;
    ASSERT_TRUE(linked.run());
    service.subscribe({"info/get/response/+"});
    TCPClient client = service.connect();
    service.board.unplugFor(-1);
    ASSERT_TRUE(service.daemon.waitForErr(linked.away(), kReactMs)) << service.daemon.err();
    const std::string tried = "Could not open the device " + linked.link + " again";
    const size_t before = occurrences(service.daemon.err(), tried);
    const double cpuBefore = cpuMs(service.daemon.pid());
    const auto begun = Clock::now();

    for (int round = 0; msSince(begun) < kAwayMs; ++round) {
        EXPECT_EQ(ServiceDaemon::request(client, "getFWVer"), "ok,1.2.3");
        EXPECT_EQ(ServiceDaemon::request(client, "heartbeat").rfind("error,9,", 0), 0u);
        const std::string id = std::to_string(round);
        service.publish("info/get/request/" + id, nullptr);
        EXPECT_EQ(service.next("info/get/response/" + id)["data"]["service"]["type"], "lumacore");
        usleep(5000000);
    }
    const double spentMs = msSince(begun);
    EXPECT_LT(cpuMs(service.daemon.pid()) - cpuBefore, 1000.0);
    const std::string log = service.daemon.err();
    const size_t tries = occurrences(log, tried) - before;
    EXPECT_LE(tries, static_cast<size_t>(spentMs / 2000) + 1) << log;
    EXPECT_GE(tries, static_cast<size_t>(spentMs / 4000)) << log;
    EXPECT_EQ(occurrences(log, linked.away()), 1u);
}

// SIGTERM while a reopen waits on a device that came back silent: the stop
// cuts it and ends well within its bound.
TEST(DaemonDeviceGoneSlow, TermDuringAReopenEndsWithinTheBound)
{
    LinkedService linked;
    ServiceDaemon& service = linked.service;
    ASSERT_TRUE(linked.run());
    const std::string handshake = "[Manager] Trying handshake (0/3)...";
    const size_t atStart = occurrences(service.daemon.err(), handshake);
    service.board.setSilent(true);
    service.board.unplugFor(100);
    ASSERT_TRUE(service.daemon.waitForErr(linked.away(), kReactMs)) << service.daemon.err();
    ASSERT_TRUE(eventually([&] { return occurrences(service.daemon.err(), handshake) > atStart; }));

    const auto signalled = Clock::now();
    service.daemon.signal(SIGTERM);
    EXPECT_EQ(exitCode(service.daemon.wait(kStopMs)), 0);
    EXPECT_LT(msSince(signalled), 4000.0);
    EXPECT_EQ(service.daemon.err().find("Stop took longer"), std::string::npos) << service.daemon.err();
}
