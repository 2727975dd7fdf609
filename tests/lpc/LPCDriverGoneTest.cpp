// A device that goes away (the board's adapter pulled out): the reader marks
// it gone once, requests end at once, and a reopen serves only its own
// thread until deviceBack.

#include "DriverFixture.h"

#include "support/TempDir.h"

namespace {

template <typename Done>
bool within(int timeoutMs, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// The device reached through a link that follows it when plugged in again.
class DriverGoneTest : public DriverTest {
protected:
    void SetUp() override
    {
        board.linkAt(link);
        ASSERT_EQ(driver.open(link.c_str(), 115200), LPCDriver::NoError);
    }

    // A heartbeat on this thread or another: its result and its time.
    std::pair<LPCDriver::ErrorCode, double> heartbeatOn(bool elsewhere)
    {
        std::pair<LPCDriver::ErrorCode, double> outcome;
        auto ask = [&] {
            API_Message_t response{};
            const auto start = std::chrono::steady_clock::now();
            outcome.first = driver.executeRPC(heartbeat(), response);
            outcome.second = msSince(start);
        };
        elsewhere ? std::thread(ask).join() : ask();
        return outcome;
    }

    TempDir dir;
    const std::string link = dir.file("lpc");
};

} // namespace

TEST_F(DriverGoneTest, UnpluggedDeviceIsGoneOnceAndRequestsEndAtOnce)
{
    board.unplugFor(-1);
    ASSERT_TRUE(within(2000, [&] { return driver.deviceGone(); }));
    for (int i = 0; i < 3; ++i) {
        const auto [result, ms] = heartbeatOn(true);
        EXPECT_EQ(result, LPCDriver::Timeout);
        // A wait for the board would take its whole receive timeout.
        EXPECT_LT(ms, LPCDriver::kDefaultReceiveTimeoutMs);
    }
    EXPECT_EQ(countLines(logs, "The device " + link + " went away"), 1);
    EXPECT_EQ(countLines(logs, "Response timeout"), 0);
    EXPECT_EQ(driver.getStats().failures, 3u);
}

// Reopened, the device serves the reopening thread only, until deviceBack,
// which a port gone again refuses. A stop's refusal outlives a reopen.
TEST_F(DriverGoneTest, ReopenServesItsOwnThreadUntilTheDeviceIsBack)
{
    board.unplugFor(100);
    ASSERT_TRUE(within(2000, [&] { return driver.deviceGone(); }));
    ASSERT_TRUE(within(2000, [&] { return !board.devicePath().empty(); }));
    ASSERT_EQ(driver.reopen(link.c_str(), 115200), LPCDriver::NoError);
    EXPECT_EQ(heartbeatOn(false).first, LPCDriver::NoError);
    EXPECT_EQ(heartbeatOn(true).first, LPCDriver::Timeout);
    ASSERT_TRUE(driver.deviceBack());
    EXPECT_EQ(heartbeatOn(true).first, LPCDriver::NoError);

    driver.refuseRequests();
    ASSERT_EQ(driver.reopen(link.c_str(), 115200), LPCDriver::NoError);
    EXPECT_EQ(heartbeatOn(false).first, LPCDriver::Timeout);

    board.unplugFor(-1);
    ASSERT_TRUE(within(2000, [&] { return driver.deviceGone(); }));
    EXPECT_FALSE(driver.deviceBack());
}
