// The request exchange against the simulated board: matching, retransmission,
// stale replies, the response queue's bound, sequence numbers, statistics.

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "DriverFixture.h"

namespace {

// Text that opens each retransmission warning; the first test counts its lines to show that an
// answered request logs none.
const char* const kWarning = "Response timeout. Re-transmitting message";

TEST_F(DriverTest, AnsweredRequestCountsOneSuccess)
{
    // A reply that a loaded host delivers late must not bring a retransmission.
    driver.setReceiveTimeout(5000);
    // The log check below shows this request goes out with Size 1 and keeps the SeqNo it drew
    // here.
    const API_Message_t sent = request(0, 1);
    // Fixing the uptime makes the reply's bytes known: 0x01020304 comes back most significant byte
    // first, after a leading 1, which gives the five bytes checked below.
    board.device().access([](SimDeviceState& s) { s.uptimeSeconds = 0x01020304; });
    API_Message_t response{};
    ASSERT_EQ(driver.executeRPC(sent, response), LPCDriver::NoError);

    EXPECT_EQ(response.ID, 0);
    EXPECT_EQ(response.Type, API_TYPE_RESPONSE);
    EXPECT_EQ(response.SeqNo, sent.SeqNo);
    ASSERT_EQ(response.Size, 5);
    EXPECT_EQ(std::vector<uint8_t>(response.Data, response.Data + 5), (std::vector<uint8_t>{1, 1, 2, 3, 4}));

    const auto log = board.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message.SeqNo, sent.SeqNo);
    EXPECT_EQ(log[0].message.Size, 1);
    const LpcStats stats = driver.getStats();
    EXPECT_EQ(stats.successes, 1u);
    // Both counters are unsigned, so a zero sum means neither was bumped.
    EXPECT_EQ(stats.retransmitted + stats.failures, 0u);
    EXPECT_EQ(countLines(logs, kWarning), 0);
}

TEST_F(DriverTest, SilentBoardFailsAfterTwoTransmissionsAndTwoWarnings)
{
    // Every request reaches the board's log, but none is answered.
    board.setSilent(true);
    const API_Message_t sent = heartbeat();
    API_Message_t response{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.executeRPC(sent, response), LPCDriver::Timeout);
    // Two transmissions, each waiting out the receive timeout, with a few milliseconds' margin for
    // timer granularity.
    EXPECT_GE(msSince(start), 295.0);

    const auto log = board.requests();
    ASSERT_EQ(log.size(), 2u);
    // A retransmission reuses the SeqNo it first drew, so a reply to either copy would match.
    EXPECT_EQ(log[0].message.SeqNo, sent.SeqNo);
    EXPECT_EQ(log[1].message.SeqNo, sent.SeqNo);
    // Two warnings but only two transmissions: a warning follows each timed-out wait, including
    // the last, which is not followed by a resend.
    EXPECT_EQ(countLines(logs, "Response timeout. Re-transmitting message (attempt 1 of 2)"), 1);
    EXPECT_EQ(countLines(logs, "Response timeout. Re-transmitting message (attempt 2 of 2)"), 1);
    const LpcStats stats = driver.getStats();
    EXPECT_EQ(stats.failures, 1u);
    EXPECT_EQ(stats.successes + stats.retransmitted, 0u);
}

// At the default level a silent board's warnings are one condition: its
// first line, then one line when the board answers again; the close writes
// what is pending.
TEST_F(DriverTest, SilentBoardWarnsOnceAndSaysWhenItAnswersAgain)
{
    // At Info the repeated warnings below are folded into one condition instead of each being
    // logged.
    Log::setLevel(Log::Info);
    // The destructor puts the level back on every exit from the test, including an ASSERT that
    // returns early.
    struct Restore {
        ~Restore() { Log::setLevel(Log::Debug); }
    } restore;
    board.setSilent(true);
    API_Message_t response{};
    // Three failed requests make six timed-out waits, yet only one line is expected below.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::Timeout);
    EXPECT_EQ(logs.texts(), std::vector<std::string>{"Response timeout. Re-transmitting message (attempt 1 of 2)"});
    board.setSilent(false);
    // The first success closes the condition and logs its end; the second adds nothing.
    EXPECT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::NoError);
    EXPECT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::NoError);
    ASSERT_EQ(logs.texts().size(), 2u);
    // rfind with position 0 is a prefix test, since the line goes on with a duration.
    EXPECT_EQ(logs.texts()[1].rfind("Response timeouts ended: the board answers again after ", 0), 0u);
    board.setSilent(true);
    // Only the logging matters here, so the result is not checked.
    driver.executeRPC(heartbeat(), response);
    // Closing writes the attempt 2 warning that was held back, with its repeat count.
    driver.close();
    const auto texts = logs.texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2], "Response timeout. Re-transmitting message (attempt 1 of 2)");
    EXPECT_EQ(texts[3],
              "Response timeout. Re-transmitting message (attempt 2 of 2) (repeated 1 times in the last 1 minutes)");
}

TEST_F(DriverTest, ReplyToSecondTransmissionCountsAsRetransmitted)
{
    // The first copy is marked lost in the board's log, so only the resend can be answered.
    board.dropNextRequests(1);
    // The forced reply carries error 4, which the driver maps to InvalidMessageType.
    board.forceReply(0, 0, 4, {0});
    API_Message_t response{};
    EXPECT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::InvalidMessageType);

    const auto log = board.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].lost);
    EXPECT_FALSE(log[1].lost);
    EXPECT_EQ(countLines(logs, "(attempt 1 of 2)"), 1);
    const LpcStats stats = driver.getStats();
    EXPECT_EQ(stats.retransmitted, 1u);
    // A reply that carries an error still ends the exchange as retransmitted, not as a failure.
    EXPECT_EQ(stats.successes + stats.failures, 0u);
}

TEST_F(DriverTest, ErrorAboveEightIsReportedAsUnknownError)
{
    // Every code from 8 up, including the byte's maximum 255, maps to UnknownError.
    for (int error : {8, 9, 10, 11, 200, 255}) {
        board.forceReply(0, 0, error, {0});
        API_Message_t response{};
        EXPECT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::UnknownError) << error;
    }
    // Each of the six exchanges was answered, so each counts as a success even though an error is
    // reported.
    EXPECT_EQ(driver.getStats().successes, 6u);
}

TEST_F(DriverTest, ReplyWithWrongSeqNoOrIdIsDiscardedAndRetransmissionAnswered)
{
    // The reply with the wrong number is discarded, and the second transmission is answered
    // correctly.
    board.replyWithWrongSeqNo(1);
    API_Message_t response{};
    EXPECT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::NoError);
    board.replyWithWrongId(1);
    const API_Message_t sent = heartbeat();
    EXPECT_EQ(driver.executeRPC(sent, response), LPCDriver::NoError);
    EXPECT_EQ(response.ID, sent.ID);
    EXPECT_EQ(response.SeqNo, sent.SeqNo);
    EXPECT_EQ(driver.getStats().retransmitted, 2u);
    // Two requests, each sent twice.
    EXPECT_EQ(board.requests().size(), 4u);
}

// A reply to an earlier request that gave up arrives while the next request
// waits: it is discarded and the wait goes on only for the time left of the
// receive timeout, so the next reply, later than that, is not taken; nor
// past the deadline of an admitted request.
TEST_F(DriverTest, LateReplyWithStaleSeqNoDoesNotExtendTheWait)
{
    // With one try, request A ends at about 600 ms without a resend. That is how B, sent at 600
    // ms, is left waiting when A's reply arrives at 900.
    driver.setReceiveTimeout(600);
    driver.setTransmitRetries(1);
    API_Message_t response{};
    for (const bool admitted : {false, true}) {
        SCOPED_TRACE(admitted);
        // Snapshot so that each pass checks only its own counts.
        const LpcStats before = driver.getStats();
        board.delayReplies(900); // the reply to A comes at about 900 ms
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::Timeout);

        if (admitted) {
            driver.refuseRequests();
            // Admission ends 1200 ms after start, the same instant B's receive timeout runs out.
            // Neither may be stretched by the stale reply.
            driver.admitUntil(start + std::chrono::milliseconds(1200));
        }
        board.delayReplies(750); // B goes out at about 600 ms, its reply at 1350
        EXPECT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::Timeout);
        // B waits from about 600 to 1200 ms. Restarting its wait when the stale reply came at 900
        // would run to 1500 and take B's reply at 1350.
        EXPECT_GT(msSince(start), 1150.0); // B's wait was used up
        const LpcStats stats = driver.getStats();
        EXPECT_EQ(stats.successes - before.successes, 0u);
        // One failure each for A and B.
        EXPECT_EQ(stats.failures - before.failures, 2u);
    }
}

struct CutoffCase {
    const char* name;
    // A negative value means the deadline has already passed when the wait begins.
    int receiveTimeoutMs;
    int admittedForMs; // 0: requests are not refused

    // Gives failure messages the case name instead of a byte dump.
    friend void PrintTo(const CutoffCase& c, std::ostream* out) { *out << c.name; }
};

class DriverCutoffTest : public DriverTest, public ::testing::WithParamInterface<CutoffCase> {};

// A wait for a reply ends at an admitted request's cutoff ahead of its
// receive timeout, and at once when its deadline has passed before it
// begins: the reply, a second later, is never taken.
TEST_P(DriverCutoffTest, AReplyAfterTheCutoffIsNotTaken)
{
    const CutoffCase& c = GetParam();
    driver.setReceiveTimeout(c.receiveTimeoutMs);
    // Every reply comes a second after its request, later than either case's cutoff.
    board.delayReplies(1000);
    if (c.admittedForMs > 0) {
        driver.refuseRequests();
        // Admission ends 200 ms from now, long before the 3000 ms receive timeout.
        driver.admitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(c.admittedForMs));
    }
    API_Message_t response{};
    EXPECT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::Timeout);
}

INSTANTIATE_TEST_SUITE_P(Cutoffs, DriverCutoffTest,
                         ::testing::Values(CutoffCase{"AdmissionEndsBeforeTheReceiveTimeout", 3000, 200},
                                           CutoffCase{"DeadlinePassedBeforeTheWait", -100, 0}),
                         [](const ::testing::TestParamInfo<CutoffCase>& info) { return std::string(info.param.name); });

// Makes the nth response of a stream from the waiting request's ID and
// SeqNo and an earlier request that was answered.
using ForeignMaker = API_Message_t (*)(uint8_t id, uint16_t seqNo, const API_Message_t& earlier, int n);

// Builds a bare response of Size 1. The braces zero every other field, including the data.
API_Message_t responseTo(uint8_t id, uint16_t seqNo)
{
    API_Message_t message{};
    message.ID = id;
    message.Type = API_TYPE_RESPONSE;
    message.SeqNo = seqNo;
    message.Size = 1;
    return message;
}

struct ForeignCase {
    const char* name;
    bool download; // the waiting request is a firmware download's first segment
    ForeignMaker make;

    friend void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.name; }
};

// Offsets the number by 1000 to 1999, so it never equals the waiting SeqNo even after the 16-bit
// wrap. For example, seqNo 5 and n 1 give 1006.
const ForeignMaker kForeignSeqNos = [](uint8_t id, uint16_t seqNo, const API_Message_t&, int n) {
    return responseTo(id, static_cast<uint16_t>(seqNo + 1000 + n % 1000));
};

class DriverForeignStreamTest : public DriverTest, public ::testing::WithParamInterface<ForeignCase> {};

// A board that answers nothing but sends a response to no request every
// 50 ms: each transmission discards them and waits no longer than its
// receive timeout in all, so the request ends with 9; once the stream
// stops, the next request is answered.
TEST_P(DriverForeignStreamTest, RequestEndsWithTimeoutAndTheNextIsAnswered)
{
    const ForeignCase& c = GetParam();
    driver.setDebugEnable(true);
    API_Message_t response{};
    const API_Message_t earlier = heartbeat();
    // A real answered exchange, so that StaleReplies has a finished ID and SeqNo to replay.
    ASSERT_EQ(driver.executeRPC(earlier, response), LPCDriver::NoError);
    // The waiting request draws the number after the earlier one's.
    const uint16_t seqNo = earlier.SeqNo == 65534 ? 0 : static_cast<uint16_t>(earlier.SeqNo + 1);
    // A download's segments use ID 12, heartbeats ID 0.
    const uint8_t id = c.download ? 12 : 0;
    board.setSilent(true);
    // The maker and the numbers are captured by value, so the stream depends on no other test
    // state.
    board.sendMessagesEvery(50, [make = c.make, id, seqNo, earlier](int n) { return make(id, seqNo, earlier, n); });

    // Baseline count; debug output was enabled above so that each arrival is logged.
    const int received = countLines(logs, "[LPCDriver] Response received");
    const auto start = std::chrono::steady_clock::now();
    if (c.download)
        EXPECT_EQ(driver.updateFirmware(std::vector<unsigned char>(10, 1)), LPCDriver::Timeout);
    else
        EXPECT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::Timeout);
    const double took = msSince(start);
    // Two waits of a download's longer receive timeout, or of a heartbeat's, less a margin.
    EXPECT_GE(took, c.download ? 1995.0 : 295.0); // two transmissions' receive timeouts
    // If each discarded message restarted the wait, a stream every 50 ms would keep the request
    // from ever ending.
    EXPECT_LT(took, c.download ? 4000.0 : 2000.0);
    // Shows the stream really reached the driver during the request.
    EXPECT_GE(countLines(logs, "[LPCDriver] Response received") - received, 2);
    EXPECT_EQ(countLines(logs, "(attempt 2 of 2)"), 1);
    const auto log = board.requests();
    // The earlier exchange plus the two transmissions of the timed-out one.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].message.SeqNo, seqNo);
    EXPECT_EQ(log[2].message.SeqNo, seqNo);
    const LpcStats stats = driver.getStats();
    EXPECT_EQ(stats.successes, 1u);
    EXPECT_EQ(stats.failures, 1u);
    // No reply ever matched, so the request is a failure, not a retransmission.
    EXPECT_EQ(stats.retransmitted, 0u);

    // An interval of 0 with no maker stops the stream.
    board.sendMessagesEvery(0, nullptr);
    board.setSilent(false);
    EXPECT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::NoError);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DriverForeignStreamTest,
    ::testing::Values(ForeignCase{"ForeignSeqNos", false, kForeignSeqNos},
                      ForeignCase{"ForeignIds", false,
                                  [](uint8_t id, uint16_t seqNo, const API_Message_t&, int) {
                                      // Flipping the top bit makes 0 into 0x80 and 12 into 0x8C,
                                      // never the waiting ID.
                                      return responseTo(id ^ 0x80, seqNo);
                                  }},
                      ForeignCase{"StaleReplies", false,
                                  [](uint8_t, uint16_t, const API_Message_t& earlier, int) {
                                      // Replays the earlier answered request's ID and SeqNo, which
                                      // the driver must treat as stale.
                                      return responseTo(earlier.ID, earlier.SeqNo);
                                  }},
                      ForeignCase{"DownloadSegment", true, kForeignSeqNos}),
    [](const ::testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

// Five responses that nobody claims stay queued, a sixth is dropped: the
// answer to the next request is found only among the first five.
TEST_F(DriverTest, ResponseQueueKeepsFiveUnclaimedResponses)
{
    driver.setDebugEnable(true);
    board.setSilent(true);
    for (int kept : {5, 6}) {
        SCOPED_TRACE(kept);
        const int before = countLines(logs, "[LPCDriver] Response received");
        const API_Message_t sent = heartbeat();
        for (int i = 1; i <= kept; ++i) {
            API_Message_t unclaimed{};
            unclaimed.Type = API_TYPE_RESPONSE;
            // Only the last response carries the number the coming request drew. The others use
            // SeqNo + 1001 onward and match nothing.
            unclaimed.SeqNo = i == kept ? sent.SeqNo : static_cast<uint16_t>(sent.SeqNo + 1000 + i);
            unclaimed.Size = 1;
            board.sendMessage(unclaimed);
        }
        // Waits until the driver has logged every arrival, so the match is queued or dropped
        // before the request goes out.
        ASSERT_TRUE(waitForLines(logs, "[LPCDriver] Response received", before + kept, 2000));
        API_Message_t response{};
        // With five responses the match is the fifth and is still queued, so the silent board's
        // request succeeds. With six, the match was dropped.
        EXPECT_EQ(driver.executeRPC(sent, response), kept == 5 ? LPCDriver::NoError : LPCDriver::Timeout);
    }
}

TEST_F(DriverTest, DamagedReplyIsCountedAndRetransmitted)
{
    board.corruptNextFcs();
    API_Message_t response{};
    EXPECT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::NoError);
    const LpcStats stats = driver.getStats();
    EXPECT_EQ(stats.droppedBytes, 10u); // 7 header octets, SubID and the FCS
    // The damaged frame is thrown away and the resend is answered.
    EXPECT_EQ(stats.retransmitted, 1u);
}

TEST_F(DriverTest, OversizedRequestIsNotSent)
{
    API_Message_t sent = heartbeat();
    // Size 250 makes sending fail before anything reaches the board.
    sent.Size = 250;
    API_Message_t response{};
    EXPECT_EQ(driver.executeRPC(sent, response), LPCDriver::SendFailed);
    // Both attempts are made and warned about, even though nothing was sent.
    EXPECT_EQ(countLines(logs, "(attempt 2 of 2)"), 1);
    EXPECT_EQ(driver.getStats().failures, 1u);
    EXPECT_TRUE(board.requests().empty());
}

TEST_F(DriverTest, SequenceNumberSkips65535AndWraps)
{
    // Draws numbers until 65534 comes out; the requests below then show the next ones are 0 and 1.
    while (driver.getNextSeqNumber() != 65534) {
    }
    API_Message_t response{};
    ASSERT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::NoError);
    ASSERT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::NoError);
    const auto log = board.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].message.SeqNo, 0);
    EXPECT_EQ(log[1].message.SeqNo, 1);
}

// Two threads drawing at once never get the same number.
TEST(DriverSequence, ConcurrentDrawsAreDistinct)
{
    constexpr int kDraws = 30000;
    LPCDriver driver;
    // Each thread writes only its own half, so no element is shared.
    std::vector<uint16_t> drawn(2 * kDraws);
    std::atomic<int> ready{0};
    const auto draw = [&](int half) {
        ++ready;
        // Spin until both threads are ready, so that their draws overlap.
        while (ready < 2) {
        }
        for (int i = 0; i < kDraws; ++i)
            drawn[half * kDraws + i] = driver.getNextSeqNumber();
    };
    std::thread other(draw, 1);
    draw(0);
    other.join();
    // 60000 draws is less than the 65535 usable values, so even a wrap cannot make a legitimate
    // repeat.
    EXPECT_EQ(std::set<uint16_t>(drawn.begin(), drawn.end()).size(), drawn.size());
}

TEST_F(DriverTest, StatisticsInBothReportForms)
{
    API_Message_t response{};
    ASSERT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::NoError);
    board.corruptNextFcs();
    // Damaged once, so answered only after a resend.
    ASSERT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::NoError);
    board.setSilent(true);
    // The three requests end as success, retransmitted and failure, giving a total of 3.
    ASSERT_EQ(driver.executeRPC(heartbeat(), response), LPCDriver::Timeout);

    const LpcStats stats = driver.getStats();
    EXPECT_EQ(stats.toIni(), "\n[serial]\ndroppedBytes = 10\n\n[packets]\nsuccesses = 1\nfailures = 1\n"
                             "retransmitted = 1\ntotal = 3\n");
    EXPECT_EQ(stats.toJson().dump(),
              R"({"packets":{"failures":1,"retransmitted":1,"successes":1,"total":3},"serial":{"droppedBytes":10}})");
}

TEST_F(DriverTest, ConcurrentCallersNeverGetEachOthersReplies)
{
    board.device().access([](SimDeviceState& s) {
        // Still: the callers take seconds, and each checks the exact value.
        s.uptimeSeconds.counts = false;
        // 123456 is 0x0001E240, so its bytes 00 01 E2 40 fill Data[1..4] of a heartbeat reply.
        s.uptimeSeconds = 123456;
        for (size_t i = 0; i < s.peripheralPower.size(); ++i)
            s.peripheralPower[i] = i % 2;
    });
    // Every ninth request is lost, which forces retransmissions under contention.
    board.dropEveryNthRequest(9);

    constexpr int kThreads = 4;
    constexpr int kRequests = 20;
    std::vector<std::thread> callers;
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                // Rails run 0 to 14. For example, t = 1 and i = 3 give 23 % 15 = 8.
                const uint8_t rail = static_cast<uint8_t>((t * kRequests + i) % 15);
                const API_Message_t sent = t % 2 ? request(1, 1, {rail}) : request(0, 1);
                API_Message_t response{};
                const bool ok = driver.executeRPC(sent, response) == LPCDriver::NoError &&
                                response.ID == sent.ID && response.SeqNo == sent.SeqNo;
                const bool content = t % 2 ? response.Size == 3 && response.Data[1] == rail && response.Data[2] == rail % 2
                                           : response.Size == 5 && response.Data[3] == 0xE2 && response.Data[4] == 0x40;
                // Each thread updates its own element, so no lock is needed.
                mismatches[t] += !(ok && content);
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    const LpcStats stats = driver.getStats();
    // Every request ends answered, either at once or after a resend; none fails.
    EXPECT_EQ(stats.successes + stats.retransmitted, static_cast<size_t>(kThreads * kRequests));
    EXPECT_GT(stats.retransmitted, 0u);
}

TEST(LPCDriverErrors, StrerrorTexts)
{
    const std::pair<int, const char*> table[] = {
        {0, "No error"},
        {1, "General/Hardware error"},
        {2, "Malformed packet received"},
        {3, "The requested API ID is invalid, or not supported"},
        {4, "Wrong or unsupported message Type"},
        {5, "An invalid command was requested"},
        {6, "Command parameter is invalid or out of range"},
        {7, "Unexpected message size"},
        {8, "Unknown error"},
        {9, "A response was not received within the timeout period"},
        {10, "Failed to send the API message"},
        {11, "Failed to open resource"},
        {12, "Unspecified Error"},
        {-1, "Unspecified Error"},
    };
    for (const auto& [code, text] : table)
        EXPECT_EQ(LPCDriver::strerror(static_cast<LPCDriver::ErrorCode>(code)), text) << code;
}

} // namespace
