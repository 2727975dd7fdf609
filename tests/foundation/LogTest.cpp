/*
 * Tests the global Log and the Logger base through LogCapture, which keeps each line's syslog
 * priority, the full line with its stamp, and the text after the stamp. Each test starts from a
 * fresh Log::open, which restarts the seconds stamp, at Debug level; a true third argument to open
 * adds colour sequences around the text. The tests cover the stamp's width and its rising count,
 * level filtering, literal versus formatted text, skipped serialisation when debug is off, name
 * prefixes, and lines from several threads.
 */
#include "foundation/Log.h"

#include "foundation/JsonText.h"

#include "tests/support/LogCapture.h"

#include "WallClockShift.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include <syslog.h>

namespace {

// ANSI sequences used in the expectations. reset closes every coloured text.
const std::string red = "\033[31m";
const std::string yellow = "\033[33m";
const std::string reset = "\033[39m";

class LogTest : public ::testing::Test
{
protected:
    // A colourless open before each test restarts the stamp and undoes colours a previous test
    // turned on. TearDown does the same for whatever runs next.
    void SetUp() override
    {
        Log::open("lumacore-test", false, false);
        Log::setLevel(Log::Debug);
    }

    void TearDown() override
    {
        Log::setLevel(Log::Debug);
        Log::open("lumacore-test", false, false);
    }

    LogCapture capture;
};

// A minimal Logger subclass, so a test can build one with a name.
class Component : public Logger
{
public:
    explicit Component(const std::string& name) : Logger(name) {}
};

} // namespace

TEST_F(LogTest, StampCountsSecondsSinceOpenInNineColumns)
{
    // The sleep lifts the stamp clearly above zero: 200 ms shows as about 0.200, which is checked
    // between 0.15 and 9.0.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Log::info("x=%d", 5);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, LOG_INFO);
    std::smatch m;
    // Four spaces and one digit before the point give nine columns inside the brackets, e.g. "[
    // 0.201]".
    const std::regex stamped(R"(^\[ {4}(\d\.\d{3})\] x=5$)");
    ASSERT_TRUE(std::regex_match(lines[0].line, m, stamped)) << lines[0].line;
    const double seconds = std::stod(m[1]);
    EXPECT_GE(seconds, 0.15);
    EXPECT_LT(seconds, 9.0);
    EXPECT_EQ(lines[0].text, "x=5");

    // A new open restarts the stamp.
    Log::open("lumacore-test", false, false);
    Log::info("again");
    const std::string again = capture.lines().back().line;
    ASSERT_TRUE(std::regex_match(again, m, std::regex(R"(^\[ {4}(\d\.\d{3})\] again$)"))) << again;
    EXPECT_LT(std::stod(m[1]), seconds);
}

TEST_F(LogTest, AWallClockStepLeavesTheStampCounting)
{
    const std::regex stamped(R"(^\[ {4}(\d\.\d{3})\] .*$)");
    std::vector<double> seconds;
    // Logs one line through either the formatting path or the std::string path and records its
    // stamp, so both paths are checked across the clock shifts.
    const auto logAndRead = [&](bool formatted) {
        if (formatted)
            Log::info("%s", "stepped");
        else
            Log::print(Log::Info, std::string("stepped"));
        std::smatch m;
        const std::string line = capture.lines().back().line;
        ASSERT_TRUE(std::regex_match(line, m, stamped)) << line;
        seconds.push_back(std::stod(m[1]));
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    logAndRead(true);
    {
        // Stamps taken while each WallClockShift object lives must still not fall, even across a
        // shift of a day ahead and an hour back.
        WallClockShift ahead(std::chrono::hours(24));
        logAndRead(true);
        logAndRead(false);
    }
    {
        WallClockShift back(std::chrono::hours(-1));
        logAndRead(false);
        logAndRead(true);
        // A second open restarts the stamp at zero, whatever the wall clock.
        Log::open("lumacore-test", false, false);
        logAndRead(true);
    }
    ASSERT_EQ(seconds.size(), 6u);
    // Stamps 0 to 4 must not fall, and stamp 5, taken after the reopen, is at most stamp 4.
    for (size_t i = 1; i < 5; ++i)
        EXPECT_GE(seconds[i], seconds[i - 1]) << i;
    EXPECT_LT(seconds[4], 9.0);
    EXPECT_LE(seconds[5], seconds[4]);
}

TEST_F(LogTest, PrioritiesAndColours)
{
    Log::open("lumacore-test", false, true);
    Log::error("bad");
    Log::warning("%s", "careful");
    Log::info("fine");
    Log::debug("detail");
    // The unknown level 7 is sent as LOG_DEBUG with no opening sequence, only the closing reset.
    Log::print(static_cast<Log::Level>(7), "odd");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 5u);
    const int priorities[] = {LOG_ERR, LOG_WARNING, LOG_INFO, LOG_DEBUG, LOG_DEBUG};
    // Info and debug texts carry their own opening sequences, and every coloured text ends with
    // reset.
    const std::string texts[] = {red + "bad" + reset, yellow + "careful" + reset, "\033[39mfine" + reset,
                                 "\033[35mdetail" + reset, "odd" + reset};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].priority, priorities[i]) << i;
        EXPECT_EQ(lines[i].text, texts[i]) << i;
        // The colour encloses the text, never the stamp.
        EXPECT_EQ(lines[i].line.substr(0, 1), "[") << i;
    }
}

TEST_F(LogTest, TextIsLiteralButFormatIsNot)
{
    // The std::string overload prints its text as is, so % signs survive, while the format
    // overload expands %d and %%.
    Log::print(Log::Info, std::string("100% %d %s"));
    Log::print(Log::Info, "rate %d%%", 50);
    Log::open("lumacore-test", false, true);
    Log::print(Log::Error, std::string("50%"));
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"100% %d %s", "rate 50%", red + "50%" + reset}));
    EXPECT_EQ(capture.lines()[2].priority, LOG_ERR);
}

TEST_F(LogTest, LevelMaskFiltersLines)
{
    // At Warning, warnings and errors pass; at Info, info passes but debug does not; at Error,
    // only errors pass.
    Log::setLevel(Log::Warning);
    Log::debug("d1");
    Log::info("i1");
    Log::print(Log::Info, std::string("i2"));
    Log::warning("w1");
    Log::error("e1");
    Log::setLevel(Log::Info);
    Log::debug("d2");
    Log::info("i3");
    Log::setLevel(Log::Error);
    Log::warning("w2");
    Log::error("e2");
    // An out-of-range level used both as the mask and as the line's level still lets the line
    // through.
    Log::setLevel(static_cast<Log::Level>(9));
    Log::print(static_cast<Log::Level>(9), "any");
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"w1", "e1", "i3", "e2", "any"}));
}

namespace {
// A value whose serialiser counts its calls.
struct Counted {
    int* calls;
};

void to_json(nlohmann::json& value, const Counted& counted)
{
    ++*counted.calls;
    value = "counted";
}
} // namespace

TEST_F(LogTest, ADebugLineAtTheInfoLevelDoesNotSerialiseItsValue)
{
    int calls = 0;
    for (Log::Level level : {Log::Info, Log::Debug}) {
        Log::setLevel(level);
        EXPECT_EQ(Log::enabled(Log::Debug), level == Log::Debug);
        // The guard on enabled() keeps JsonText::forLog, and with it to_json, from running at
        // Info, so there is one call across the two passes.
        if (Log::enabled(Log::Debug))
            Log::debug("value %s", JsonText::forLog(Counted{&calls}).c_str());
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"value \"counted\""});
}

TEST_F(LogTest, LoggerPrefixesItsName)
{
    const Component config("Lpc::Config");
    // The name appears in brackets before the text, and with colour on, the whole prefixed text is
    // enclosed.
    config.log(Log::Warning, "value %d", 3);
    Log::open("lumacore-test", false, true);
    config.log(Log::Error, "failed %s", "now");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, LOG_WARNING);
    EXPECT_EQ(lines[0].text, "[Lpc::Config] value 3");
    EXPECT_EQ(lines[1].text, red + "[Lpc::Config] failed now" + reset);
}

TEST_F(LogTest, SinkSeesLinesFromEveryThreadAndNothingGoesToStderr)
{
    // gtest's stderr capture shows that, with the open used in SetUp, no line is copied to stderr.
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                Log::info("thread %d line %d", t, i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Four threads of 100 lines each: all 400 lines arrive.
    EXPECT_EQ(capture.lines().size(), 400u);
    EXPECT_TRUE(capture.contains("thread 3 line 99"));
    // waitFor finds a line already collected and gives up on one that was never logged.
    EXPECT_TRUE(capture.waitFor("thread 0 line 0", 10));
    EXPECT_FALSE(capture.waitFor("never logged", 10));
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
}

TEST(LogCaptureTest, StripStamp)
{
    // A leading bracketed stamp, padded or wide, is removed with its following space. Only that
    // first group goes, and a line without a stamp stays whole.
    EXPECT_EQ(LogCapture::stripStamp("[    1.500] x=5"), "x=5");
    EXPECT_EQ(LogCapture::stripStamp("[1733689000.123] [Manager] up"), "[Manager] up");
    EXPECT_EQ(LogCapture::stripStamp("no stamp"), "no stamp");
}
