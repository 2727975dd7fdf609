// A device that goes away (the board's adapter pulled out) is told from a
// silent board: the reader marks it gone once and reads no more, requests
// end at once, and a reopen serves only its own thread until deviceBack.

#include "DriverFixture.h"

#include "support/TempDir.h"

namespace {

// Polls until done holds or timeoutMs passed.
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

    // A heartbeat from another thread: its result and how long it took.
    std::pair<LPCDriver::ErrorCode, double> heartbeatElsewhere()
    {
        std::pair<LPCDriver::ErrorCode, double> outcome;
        std::thread([&] {
            API_Message_t response{};
            const auto start = std::chrono::steady_clock::now();
            outcome.first = driver.executeRPC(heartbeat(), response);
            outcome.second = msSince(start);
        }).join();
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
        const auto [result, ms] = heartbeatElsewhere();
        EXPECT_EQ(result, LPCDriver::Timeout);
        EXPECT_LT(ms, 50.0);
    }
    EXPECT_EQ(countLines(logs, "The device " + link + " went away"), 1);
    EXPECT_EQ(countLines(logs, "Response timeout"), 0);
    EXPECT_EQ(driver.getStats().failures, 3u);
}

TEST_F(DriverGoneTest, SilentBoardIsNotGone)
{
    board.setSilent(true);
    API_Message_t response{};
    EXPECT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::Timeout);
    // Past the reader's one-second read time-out on the quiet line.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_FALSE(driver.deviceGone());
    EXPECT_EQ(countLines(logs, "went away"), 0);
}

// Reopened, the device serves the reopening thread only; others keep the
// gone answer until deviceBack, which a port gone again refuses.
TEST_F(DriverGoneTest, ReopenServesItsOwnThreadUntilTheDeviceIsBack)
{
    board.unplugFor(100);
    ASSERT_TRUE(within(2000, [&] { return driver.deviceGone(); }));
    ASSERT_TRUE(within(2000, [&] { return !board.devicePath().empty(); }));
    ASSERT_EQ(driver.reopen(link.c_str(), 115200), LPCDriver::NoError);
    API_Message_t response{};
    EXPECT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::NoError);
    EXPECT_EQ(heartbeatElsewhere().first, LPCDriver::Timeout);
    ASSERT_TRUE(driver.deviceBack());
    EXPECT_FALSE(driver.deviceGone());
    EXPECT_EQ(heartbeatElsewhere().first, LPCDriver::NoError);

    board.unplugFor(-1);
    ASSERT_TRUE(within(2000, [&] { return driver.deviceGone(); }));
    EXPECT_FALSE(driver.deviceBack());
    EXPECT_EQ(countLines(logs, "went away"), 2);
}

// A stop's refusal outlives a reopen (an open clears it).
TEST_F(DriverGoneTest, ReopenKeepsTheStopsRefusal)
{
    driver.refuseRequests();
    ASSERT_EQ(driver.reopen(link.c_str(), 115200), LPCDriver::NoError);
    API_Message_t response{};
    EXPECT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::Timeout);
    ASSERT_EQ(driver.open(link.c_str(), 115200), LPCDriver::NoError);
    EXPECT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::NoError);
}
