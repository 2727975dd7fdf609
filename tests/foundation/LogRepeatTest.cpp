/*
 * Tests LogRepeat, which turns a condition reported again and again under a key into a first line,
 * then a summary of the repeats per window, and a closing line from end(). The fixture's now is
 * the clock and moves only when a test advances it, so windows are crossed exactly; LogCapture
 * collects what is written. At debug level every report is written, and the table of keys has a
 * fixed size, with a single overflow line for the keys past it.
 */
#include "foundation/LogRepeat.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

class LogRepeatTest : public ::testing::Test
{
protected:
    // At Debug every report is written, so the tests run at Info to see the summarising. TearDown
    // restores Debug for later tests.
    void SetUp() override { Log::setLevel(Log::Info); }
    void TearDown() override { Log::setLevel(Log::Debug); }

    LogRepeat::Clock::time_point now{};
    // The lambda captures this, so LogRepeat reads the fixture's current now on each call rather
    // than a copy.
    LogRepeat repeats{"[Test] ", [this] { return now; }};
    LogCapture capture;
};

std::string answersAgain(std::uint64_t reports, LogRepeat::Clock::duration since)
{
    // Builds the closing line that end() writes from the report count and the time since the
    // condition started, truncated to whole seconds.
    return "answers again after " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count()) +
           " s and " + std::to_string(reports) + " reports";
}

} // namespace

TEST_F(LogRepeatTest, ACondition_IsLoggedWhenItStartsSummarisedEachWindowAndWhenItEnds)
{
    for (int i = 0; i < 100; ++i) {
        // These reports come at 0, 5, …, 495 s, and only the first is written.
        repeats.report(Log::Warning, "board", "no answer");
        now += 5s;
    }
    // 500 s: still inside the first window.
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"[Test] no answer"});
    for (int i = 0; i < 21; ++i) {
        repeats.report(Log::Warning, "board", "no answer");
        now += 5s;
    }
    // The 121st report, made at 600 s, ends the window and writes the 120 repeats. end() then runs
    // at 605 s with 121 reports, and the second end() writes nothing because the key has already
    // ended.
    repeats.end("board", Log::Info, answersAgain);
    repeats.end("board", Log::Info, answersAgain);
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{
                                   "[Test] no answer",
                                   "[Test] no answer (repeated 120 times in the last 10 minutes)",
                                   "[Test] answers again after 605 s and 121 reports",
                               }));
    capture.clear();
    // Once ended, the condition's next start is a first line again.
    repeats.report(Log::Warning, "board", "no answer");
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"[Test] no answer"});
}

TEST_F(LogRepeatTest, KeysAreKeptApartAndTheStopWritesWhatIsPending)
{
    repeats.report(Log::Warning, "gpio", "malformed gpio");
    repeats.report(Log::Warning, "serial", "malformed serial");
    repeats.report(Log::Warning, "gpio", "malformed gpio");
    // Ending a key that was never reported writes nothing.
    repeats.end("unknown", Log::Info, answersAgain);
    now += 3min;
    // At 3 minutes the flush writes gpio's single pending repeat. Serial has none and gives no
    // line, and the second flush finds nothing left.
    repeats.flush();
    repeats.flush();
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{
                                   "[Test] malformed gpio",
                                   "[Test] malformed serial",
                                   "[Test] malformed gpio (repeated 1 times in the last 3 minutes)",
                               }));
}

TEST_F(LogRepeatTest, ABurstOfOneRefreshGivesOneLine)
{
    // All 1051 reports arrive at the same instant: the first is written and the rest are only
    // counted.
    for (int i = 0; i < 1051; ++i) {
        repeats.report(Log::Error, "subscribe", "Failed to subscribe");
    }
    EXPECT_EQ(capture.texts().size(), 1u);
}

TEST_F(LogRepeatTest, TheTableIsBoundedAndAQuietKeyMakesRoom)
{
    // Keys 0 to 74 are each reported twice, so 11 keys arrive past the table's 64.
    for (std::size_t i = 0; i <= LogRepeat::kMaxKeys + 10; ++i) {
        repeats.report(Log::Warning, "key" + std::to_string(i), "line " + std::to_string(i));
        repeats.report(Log::Warning, "key" + std::to_string(i), "line " + std::to_string(i));
    }
    // The 64 keys' first lines, then one first line for all the rest.
    EXPECT_EQ(capture.texts().size(), LogRepeat::kMaxKeys + 1);
    EXPECT_EQ(capture.texts().back(), "[Test] line 64");
    now += 11min;
    // After 11 quiet minutes a new key pushes out the quietest one, key0.
    repeats.report(Log::Warning, "fresh", "fresh line");
    const auto texts = capture.texts();
    ASSERT_GE(texts.size(), 2u);
    // The quietest key's pending repeat is written as it leaves the table.
    EXPECT_EQ(texts[texts.size() - 2], "[Test] line 0 (repeated 1 times in the last 11 minutes)");
    EXPECT_EQ(texts.back(), "[Test] fresh line");
    capture.clear();
    repeats.flush();
    EXPECT_TRUE(capture.contains("[Test] 21 more lines of other repeated conditions in the last 11 minutes"));
}

TEST_F(LogRepeatTest, AtDebugLevelEveryReportIsWritten)
{
    repeats.report(Log::Warning, "board", "no answer");
    repeats.report(Log::Warning, "board", "no answer");
    // Raised while the daemon runs: the repeat counted before keeps its count.
    Log::setLevel(Log::Debug);
    for (int i = 0; i < 3; ++i) {
        repeats.report(Log::Warning, "board", "no answer");
    }
    repeats.flush();
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{
                                   "[Test] no answer",
                                   "[Test] no answer (repeated 1 times in the last 1 minutes)",
                                   "[Test] no answer",
                                   "[Test] no answer",
                                   "[Test] no answer",
                               }));
}
