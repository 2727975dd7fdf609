// The reads of the start on a line that loses requests: what the line lost is
// asked again, and what stays unread is never taken as the board's answer.

#include <optional>

#include "ManagerFixture.h"

using tavo::Board::ErrorCode;

namespace {

// One kind of request of the start, by ID, sub-identifier and, where one
// request of the kind is meant, its first argument.
struct StartRead {
    const char* name;
    uint8_t id;
    uint8_t subId;
    std::optional<uint8_t> argument;
};

void PrintTo(const StartRead& read, std::ostream* out)
{
    *out << read.name;
}

const StartRead kStartReads[] = {
    {"FirmwareVersion", 0, 2, std::nullopt},
    {"HardwareVersion", 0, 3, std::nullopt},
    {"HardwareId", 0, 4, std::nullopt},
    {"HardwareStatus", 0, 5, std::nullopt},
    {"BootStatus", 12, 1, std::nullopt},
};

class StartReadTest : public ManagerTest, public ::testing::WithParamInterface<StartRead> {};

// The logged requests of one kind, each transmission counted.
size_t transmissionsOf(const SimulatedBoard& board, uint8_t id, uint8_t subId)
{
    size_t count = 0;
    for (const auto& logged : board.requests()) {
        count += logged.message.ID == id && logged.message.Size > 0 && logged.message.Data[0] == subId;
    }
    return count;
}

} // namespace

// Both transmissions of the first request lost: the next one reads what a
// clean start reads, and nothing is said to be unread.
TEST_P(StartReadTest, ALostRequestIsAskedAgain)
{
    const StartRead& read = GetParam();
    board.loseNextRequests(read.id, read.subId, 2, read.argument);
    open();

    EXPECT_GE(transmissionsOf(board, read.id, read.subId), 3u);
    std::string text;
    EXPECT_EQ(manager->firmwareVersionGet(text), ErrorCode::Ok);
    EXPECT_EQ(text, "1.2.3");
    EXPECT_EQ(manager->hardwareVersionGet(text), ErrorCode::Ok);
    EXPECT_EQ(text, "Velmor7-R4");
    EXPECT_EQ(manager->hardwareIDGet(text), ErrorCode::Ok);
    EXPECT_EQ(text, "HWID-0001");
    EXPECT_TRUE(capture.contains("[Manager] Last Boot Cause:      SoftReset"));
    for (const std::string& line : managerLines()) {
        EXPECT_EQ(line.rfind("Could not", 0), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, StartReadTest, ::testing::ValuesIn(kStartReads),
                         [](const ::testing::TestParamInfo<StartRead>& info) { return info.param.name; });

// Every try of the versions and the id lost: each says so once, and none is
// served as a text the board never gave.
TEST_F(ManagerTest, IdentityNotReadAnswersTheError)
{
    board.loseNextRequests(0, 2, 100);
    board.loseNextRequests(0, 3, 100);
    board.loseNextRequests(0, 4, 100);
    open();
    EXPECT_EQ(transmissionsOf(board, 0, 2), 6u);
    EXPECT_EQ(countLines("[Manager] Could not get firmware version"), 1u);
    EXPECT_EQ(countLines("[Manager] Could not get hardware version"), 1u);
    EXPECT_EQ(countLines("[Manager] Could not get hardware id"), 1u);
    std::string text = "sentinel";
    EXPECT_EQ(manager->firmwareVersionGet(text), ErrorCode::Timeout);
    EXPECT_EQ(manager->hardwareVersionGet(text), ErrorCode::Timeout);
    EXPECT_EQ(manager->hardwareIDGet(text), ErrorCode::Timeout);
    EXPECT_EQ(text, "sentinel");
}
