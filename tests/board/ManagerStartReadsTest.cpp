// The reads of the start on a line that loses requests: what the line lost is
// asked again, and what stays unread is never taken as the board's answer.

#include <optional>
#include <set>

#include "ManagerFixture.h"

using nlohmann::json;
using tavo::Board::ErrorCode;

namespace {

// The printer's rail, by the microcontroller's number.
constexpr uint8_t kPrinterRail = 9;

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
    {"DelayedShutdown", 0, 7, uint8_t('M')},
    {"DriversDisplay", 2, 1, std::nullopt},
    {"ColourBacklight", 8, 35, std::nullopt},
    {"FirmwareVersion", 0, 2, std::nullopt},
    {"HardwareVersion", 0, 3, std::nullopt},
    {"HardwareId", 0, 4, std::nullopt},
    {"HardwareStatus", 0, 5, std::nullopt},
    {"BootStatus", 12, 1, std::nullopt},
    {"PinModeOfPin2", 7, 0, uint8_t(2)},
    {"PinResistorOfPin2", 7, 5, uint8_t(2)},
    {"PinValueOfPin2", 7, 3, uint8_t(2)},
    {"ProtocolOfPort1", 9, 1, uint8_t(1)},
    {"DuplexOfPort1", 9, 3, uint8_t(1)},
    {"PrinterPower", 1, 1, kPrinterRail},
};

class StartReadTest : public ManagerTest, public ::testing::WithParamInterface<StartRead> {};
class ManagerSlowTest : public ManagerTest {};
class PinProbeSlowTest : public ManagerTest, public ::testing::WithParamInterface<StartRead> {};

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
    boardState([](SimDeviceState& s) { return s.peripheralPower[kPrinterRail] = 1; });
    open();

    EXPECT_GE(transmissionsOf(board, read.id, read.subId), 3u);
    for (const char* support : {"Delayed shutdown", "Color LCD backlight", "Driver's display"}) {
        EXPECT_TRUE(capture.contains(std::string("[Manager]   - ") + support + ": true")) << support;
    }
    expectDefaultIdentity();
    EXPECT_TRUE(capture.contains("[Manager] Last Boot Cause:      SoftReset"));
    EXPECT_EQ(manager->gpioPinCountGet(), 4u);
    tavo::Board::GPIO pin2(tavo::Board::GPIO::Mode::output, tavo::Board::GPIO::Encoding::analog, 9);
    ASSERT_EQ(manager->gpioPinGet(2, pin2), ErrorCode::Ok);
    EXPECT_TRUE(pin2.resistorCapable);
    EXPECT_EQ(manager->serialPortCountGet(), 2u);
    EXPECT_EQ(manager->getConfig()["power"]["printer"], true);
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

// Every try of pin 2's probe, port 0's, the delayed shutdown's and the
// printer's power lost: one warning each, the counts end before them, the
// section's members for them are reported untaken, and no "power" step
// touches the printer.
TEST_F(ManagerSlowTest, WhatStaysUnreadIsSaidAndNeverTakenAsTheAnswer)
{
    board.loseNextRequests(7, 0, 100, 2);
    board.loseNextRequests(9, 1, 100, 0);
    board.loseNextRequests(0, 7, 100, 'M');
    board.loseNextRequests(1, 1, 100, kPrinterRail);
    boardState([](SimDeviceState& s) { return s.peripheralPower[kPrinterRail] = 1; });
    open();

    EXPECT_EQ(countLines("[Manager] Could not read the GPIO pins after pin 1: Timeout"), 1u);
    EXPECT_EQ(countLines("[Manager] Could not read the serial ports: Timeout"), 1u);
    EXPECT_EQ(countLines("[Manager] Could not read the delayed shutdown's support: Timeout"), 1u);
    EXPECT_EQ(countLines("[Manager] Could not read the power of printer: Timeout"), 1u);
    EXPECT_EQ(manager->gpioPinCountGet(), 2u);
    EXPECT_EQ(manager->serialPortCountGet(), 0u);

    const json section = {{"delayShutdownFor", 20},
                          {"gpio", {{"1", json::object()}, {"3", json::object()}, {"10", json::object()}}},
                          {"serial", {{"0", json::object()}}},
                          {"power", {{"printer", false}, {"touch", false}}}};
    const auto untaken = manager->configUntaken(section);
    EXPECT_EQ(std::set<std::string>(untaken.begin(), untaken.end()),
              (std::set<std::string>{"delayShutdownFor", "gpio/3", "serial/0", "power/printer"}));

    board.loseNextRequests(1, 1, 0, kPrinterRail);
    manager->setConfig({{"power", {{"printer", false}}}});
    EXPECT_EQ(boardState([](SimDeviceState& s) { return s.peripheralPower[kPrinterRail]; }), 1);
}

// Every try of pin 2's resistor probe or value read lost: as for its mode
// probe, the count ends at 2 and the file's later pins are reported
// untaken; the pin is not counted as one without a resistor.
TEST_P(PinProbeSlowTest, APinProbeLostOnEveryTryEndsTheCount)
{
    const StartRead& read = GetParam();
    board.loseNextRequests(read.id, read.subId, 100, read.argument);
    open();
    EXPECT_EQ(countLines("[Manager] Could not read the GPIO pins after pin 1: Timeout"), 1u);
    EXPECT_EQ(manager->gpioPinCountGet(), 2u);
    const json section = {{"gpio", {{"1", json::object()}, {"2", json::object()}, {"3", json::object()}}}};
    const auto untaken = manager->configUntaken(section);
    EXPECT_EQ(std::set<std::string>(untaken.begin(), untaken.end()), (std::set<std::string>{"gpio/2", "gpio/3"}));
}

INSTANTIATE_TEST_SUITE_P(Reads, PinProbeSlowTest,
                         ::testing::Values(StartRead{"PinResistorOfPin2", 7, 5, uint8_t(2)},
                                           StartRead{"PinValueOfPin2", 7, 3, uint8_t(2)}),
                         [](const ::testing::TestParamInfo<StartRead>& info) { return info.param.name; });

// A board that falls silent after the handshake: every read of the start
// fails, but no more than ten are asked again.
TEST_F(ManagerSlowTest, ASilentBoardCostsTenRetriedRequestsAtMost)
{
    board.silenceAfterReplies(1);
    open();
    const auto log = board.requests();
    std::set<uint16_t> requests;
    for (size_t i = 1; i < log.size(); ++i) {
        // The firmware update's read of the bootloader flags comes after.
        const API_Message_t& m = log[i].message;
        if (m.ID != 12 || m.Data[0] != 2) {
            requests.insert(m.SeqNo);
        }
    }
    // Three capabilities, five identity reads, pin 0, port 0, fifteen rails,
    // the uptime.
    EXPECT_EQ(requests.size(), 26u + 10u);
}
