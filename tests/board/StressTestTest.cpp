// The serial-link stress test against the simulated board: what it reports
// must be what the link did, in both report formats.

#include "ManagerFixture.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "board/StressTest.h"

namespace {

using tavo::Board::StressTest;

// "key = value" lines of an INI text, section headers and blank lines skipped.
std::map<std::string, size_t> iniValues(const std::string& text)
{
    // Only lines holding " = " become entries, so "[serial]" headers and blank lines drop out;
    // "successes = 12" maps "successes" to 12, and a value that is not a number makes std::stoull
    // throw, failing the test.
    std::map<std::string, size_t> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find(" = ");
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = std::stoull(line.substr(eq + 3));
    }
    return values;
}

size_t executedTests(const LogCapture& capture)
{
    const auto texts = capture.texts();
    return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
        // Counts only lines framed as "Executing: <name>.. ": the prefix is 11 characters and the
        // suffix 3, so a length above 14 demands at least one character between them.
        return text.rfind("Executing: ", 0) == 0 && text.size() > 14 && text.compare(text.size() - 3, 3, ".. ") == 0;
    }));
}

// One link condition: fault is applied to the board after start-up has settled, and check gets the
// final driver counters and how many logged requests the board marked lost.
struct LinkCase {
    const char* name;
    std::function<void(SimulatedBoard&)> fault;
    std::function<void(const LpcStats&, size_t lostOnLine)> check;
};

class StressTestLinkTest : public ManagerTest, public ::testing::WithParamInterface<LinkCase> {};

} // namespace

// A one-second run: every request that reached the board is counted once,
// under the outcome the link gave it.
TEST_P(StressTestLinkTest, ReportCountsWhatTheLinkDid)
{
    open();
    settle();
    GetParam().fault(board);
    // Counters before the run, so the later comparison proves the run itself added traffic.
    const LpcStats before = manager->getStats();
    {
        StressTest test(manager);
        test.execute(std::chrono::seconds(1));
    }
    settle();
    const LpcStats stats = manager->getStats();

    // The set spans the whole log, start-up included, so repeated transmissions of one sequence
    // number count once, and each distinct number must match exactly one outcome in the driver's
    // totals.
    std::set<uint16_t> seqNos;
    size_t lost = 0;
    for (const auto& request : board.requests()) {
        seqNos.insert(request.message.SeqNo);
        lost += request.lost ? 1 : 0;
    }
    EXPECT_EQ(seqNos.size(), stats.successes + stats.retransmitted + stats.failures);
    EXPECT_GT(stats.successes + stats.retransmitted + stats.failures,
              before.successes + before.retransmitted + before.failures);
    EXPECT_GT(executedTests(capture), 0u);
    GetParam().check(stats, lost);
}

// Clean: nothing lost, nothing failed. Every third request lost: each loss needs at least one
// retransmission, yet all requests end answered. Silent board: some requests must fail.
INSTANTIATE_TEST_SUITE_P(
    Links, StressTestLinkTest,
    ::testing::Values(
        LinkCase{"Clean", [](SimulatedBoard&) {},
                 [](const LpcStats& stats, size_t lost) {
                     EXPECT_EQ(lost, 0u);
                     EXPECT_EQ(stats.failures, 0u);
                 }},
        LinkCase{"EveryThirdRequestLost", [](SimulatedBoard& board) { board.dropEveryNthRequest(3); },
                 [](const LpcStats& stats, size_t lost) {
                     EXPECT_GT(lost, 0u);
                     EXPECT_GE(stats.retransmitted, lost);
                     EXPECT_EQ(stats.failures, 0u);
                 }},
        LinkCase{"SilentBoard", [](SimulatedBoard& board) { board.setSilent(true); },
                 [](const LpcStats& stats, size_t) { EXPECT_GT(stats.failures, 0u); }}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

using StressTestReportTest = ManagerTest;

// Both formats carry every counter, equal to the driver's, and the file
// holds exactly the text of the log line, replacing a longer old file.
TEST_F(StressTestReportTest, BothFormatsCarryEveryCounter)
{
    open();
    settle();
    StressTest test(manager);
    // A zero-length run executes no test steps, so the counters in the report are the start-up
    // traffic alone.
    test.execute(std::chrono::seconds(0));
    const LpcStats stats = manager->getStats();
    const std::map<std::string, size_t> expected{{"droppedBytes", stats.droppedBytes},
                                                 {"successes", stats.successes},
                                                 {"failures", stats.failures},
                                                 {"retransmitted", stats.retransmitted},
                                                 {"total", stats.successes + stats.failures + stats.retransmitted}};
    EXPECT_EQ(executedTests(capture), 0u);

    for (const auto format : {StressTest::Format::ini, StressTest::Format::json}) {
        SCOPED_TRACE(static_cast<int>(format));
        const std::string path = firmwareDir.file("report");
        // A 4096-byte old file longer than any report: unless the write truncates, leftover 'x'
        // characters break the match with the log line.
        std::ofstream(path) << std::string(4096, 'x');
        capture.clear();
        EXPECT_TRUE(test.report(format, path));

        const std::string text = readFile(path);
        EXPECT_TRUE(capture.contains("Report:\n" + text));
        std::map<std::string, size_t> values;
        if (format == StressTest::Format::ini) {
            values = iniValues(text);
        } else {
            // The JSON format is written as a single line.
            EXPECT_EQ(text.find('\n'), std::string::npos);
            // The local name json hides the alias from the fixture's header for the rest of this
            // branch.
            const auto json = nlohmann::json::parse(text);
            values["droppedBytes"] = json.at("serial").at("droppedBytes").get<size_t>();
            for (const char* key : {"successes", "failures", "retransmitted", "total"})
                values[key] = json.at("packets").at(key).get<size_t>();
        }
        EXPECT_EQ(values, expected);
    }
}

TEST_F(StressTestReportTest, UnwritableFileIsLoggedNotThrown)
{
    open();
    // The parent directory does not exist, so opening fails with ENOENT and report returns false
    // rather than throwing.
    const std::string path = firmwareDir.file("missing/report.json");
    EXPECT_FALSE(StressTest(manager).report(StressTest::Format::json, path));
    EXPECT_TRUE(capture.contains("Could not open file '" + path + "': No such file or directory"));
}

// A report the file system takes nothing of (here a file size limit of 0)
// leaves no empty file where there was none; a file that was there stays.
TEST_F(StressTestReportTest, FailedWriteRemovesOnlyAFileItCreated)
{
    open();
    const std::string created = firmwareDir.file("created.json");
    const std::string existing = firmwareDir.file("existing.json");
    std::ofstream(existing) << "old";
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the size limit fails with EFBIG ("File too large")
    // instead of killing the test process; the limit and the handler are both restored before any
    // expectation runs.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    const bool createdWritten = StressTest(manager).report(StressTest::Format::json, created);
    const bool existingWritten = StressTest(manager).report(StressTest::Format::json, existing);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(createdWritten);
    EXPECT_FALSE(existingWritten);
    EXPECT_TRUE(capture.contains("Could not write file '" + created + "': File too large"));
    // symlink_status makes even a dangling link count as present, so the created file must be
    // truly gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(created)));
    EXPECT_TRUE(std::filesystem::exists(existing));
}

// A FIFO is opened without waiting: with no reader the report fails at
// once, with one it is written there.
TEST_F(StressTestReportTest, FifoIsWrittenOnlyWithAReader)
{
    open();
    const std::string fifo = firmwareDir.file("report.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(StressTest(manager).report(StressTest::Format::json, fifo));
    // Opening a FIFO for writing without blocking fails with ENXIO while no reader has it open.
    EXPECT_TRUE(capture.contains("Could not open file '" + fifo + "': No such device or address"));

    // O_NONBLOCK lets this read end open without a writer present, so the report's non-waiting
    // open succeeds next.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(StressTest(manager).report(StressTest::Format::json, fifo));
    char text[4096];
    // One read of at most 4096 bytes must take the whole report for the comparison with the log
    // line to hold.
    const ssize_t got = ::read(reader, text, sizeof(text));
    ::close(reader);
    ASSERT_GT(got, 0);
    EXPECT_TRUE(capture.contains("Report:\n" + std::string(text, size_t(got))));
}
