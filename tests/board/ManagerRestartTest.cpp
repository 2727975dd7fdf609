// A board that restarts on its own: the status poll notices it by the
// uptime and puts the configuration in force back; a board that only went
// quiet gets nothing put back.

#include <atomic>

#include "ManagerFixture.h"

namespace {

using json = nlohmann::json;
using tavo::Board::ErrorCode;
using tavo::Board::GPIO;
using tavo::Board::Peripheral;

constexpr int kPeriodMs = 200;
const std::string kRestarted = "[Manager] The board restarted (uptime ";

json userConfig()
{
    const json output = {{"mode", "digitalOut"}, {"value", 1}};
    return {{"statusPeriod", kPeriodMs},
            {"display", {{"brightness", 150}, {"mode", "manual"}}},
            {"imu", {{"highGthreshold", 1200}}},
            {"power", {{"usbHost1", true}, {"printer", true}}},
            {"gpio", {{"0", output}, {"3", output}}}};
}

class StatusCounter : public tavo::Board::Observer {
public:
    void onStatusChanged() override { ++changes; }
    std::atomic<int> changes{0};
};

class RestartTest : public ManagerTest {
protected:
    void openConfigured()
    {
        open(BoardProfile{}, [](SimDeviceState& s) { s.uptimeSeconds = 60; });
        manager->observerAttach(status);
        manager->setConfig(userConfig());
    }

    size_t passes() const
    {
        const auto texts = capture.texts();
        return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
            return text.compare(0, kRestarted.size(), kRestarted) == 0;
        }));
    }

    // What the configuration holds is on the board, and the manager's
    // answers, from memory or from the board, agree with it.
    void expectConfigurationOnBoard()
    {
        boardState([](SimDeviceState& s) {
            EXPECT_EQ(s.pins[0].mode, 0);
            EXPECT_EQ(s.pins[3].output, 1);
            EXPECT_EQ(s.pins[1].pull, 2);
            EXPECT_EQ(s.backlightLevel, 150);
            EXPECT_EQ(s.parameters["ACC_G_THRESHOLD"].integer, 1200u);
            return 0;
        });
        for (const Peripheral rail : {Peripheral::printer, Peripheral::usbHost1}) {
            bool on = false;
            EXPECT_EQ(manager->peripheralPoweredGet(rail, on), ErrorCode::Ok);
            EXPECT_TRUE(on);
        }
        uint8_t level = 0;
        EXPECT_EQ(manager->displayBrightnessGet(level), ErrorCode::Ok);
        EXPECT_EQ(level, 150);
        GPIO::Mode mode = GPIO::Mode::input;
        GPIO::Encoding encoding = GPIO::Encoding::analog;
        EXPECT_EQ(manager->gpioModeGet(3, mode, encoding), ErrorCode::Ok);
        EXPECT_EQ(mode, GPIO::Mode::output);
        uint16_t value = 0;
        EXPECT_EQ(manager->gpioValueGet(3, value), ErrorCode::Ok);
        EXPECT_EQ(value, 1);
        const json config = manager->getConfig();
        EXPECT_EQ(config["gpio"]["3"]["mode"], "digitalOut");
        EXPECT_EQ(config["display"]["brightness"], 150);
    }

    std::shared_ptr<StatusCounter> status = std::make_shared<StatusCounter>();
};

class RestartSlowTest : public RestartTest {};

} // namespace

// Polls of a board that runs on ask its heartbeat and its uptime, nothing
// else, and put nothing back.
TEST_F(RestartTest, PollsOfABoardThatRunsOnPutNothingBack)
{
    open(BoardProfile{}, [](SimDeviceState& s) { s.uptimeSeconds = 60; });
    settle();
    manager->setConfig(json{{"statusPeriod", kPeriodMs}});
    const std::vector<uint8_t> heartbeat{0, 0};
    const std::vector<uint8_t> uptime{0, 1};
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto requests = sent();
            return std::count(requests.begin(), requests.end(), heartbeat) >= 5;
        },
        10000));
    manager->setConfig(json{{"statusPeriod", 0}});
    const auto requests = sent();
    ASSERT_EQ(requests.size() % 2, 0u);
    for (size_t i = 0; i < requests.size(); i += 2) {
        EXPECT_EQ(requests[i], heartbeat);
        EXPECT_EQ(requests[i + 1], uptime);
    }
    EXPECT_EQ(passes(), 0u);
}

// A set that arrives during a pass waits for it, and wins: the pass's
// snapshot of the configuration never lands after it.
TEST_F(RestartTest, ASetDuringAPassWins)
{
    openConfigured();
    board.delayReplies(30);
    board.restart();
    // The pass is past its display step, on its way to the pins.
    ASSERT_TRUE(waitUntil(
        [this] { return passes() == 1 && boardState([](SimDeviceState& s) { return s.backlightLevel == 150; }); },
        5000));
    manager->setConfig({{"display", {{"brightness", 90}}},
                        {"gpio", {{"3", {{"mode", "digitalOut"}, {"value", 0}}}}}});
    ASSERT_TRUE(waitUntil([this] { return status->changes == 1; }, 10000));
    boardState([](SimDeviceState& s) {
        EXPECT_EQ(s.backlightLevel, 90);
        EXPECT_EQ(s.pins[3].output, 0);
        return 0;
    });
    uint16_t value = 7;
    EXPECT_EQ(manager->gpioValueGet(3, value), ErrorCode::Ok);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(manager->getConfig()["display"]["brightness"], 90);
}

// The restart is noticed at the first poll the board answers, however long
// it was silent, and everything the configuration holds is back on it.
TEST_F(RestartSlowTest, ARestartPutsTheConfigurationBack)
{
    const struct {
        const char* name;
        int silentMs;
        int statusChanges; // inactive and active, then the pass's
    } rows[] = {{"at once", 0, 1}, {"after 8 s of silence", 8000, 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        status = std::make_shared<StatusCounter>();
        capture.clear();
        openConfigured();
        board.restart(row.silentMs);
        ASSERT_TRUE(waitUntil([&] { return status->changes == row.statusChanges; }, row.silentMs + 10000));
        EXPECT_EQ(passes(), 1u);
        expectConfigurationOnBoard();
        manager.reset();
    }
}

// A board silent for 8 s whose uptime kept counting only went quiet.
TEST_F(RestartSlowTest, ASilentBoardThatRanOnIsNoRestart)
{
    openConfigured();
    board.setSilent(true);
    ASSERT_TRUE(waitUntil([this] { return status->changes == 1; }, 5000));
    std::this_thread::sleep_for(std::chrono::seconds(8));
    board.setSilent(false);
    ASSERT_TRUE(waitUntil([this] { return status->changes == 2; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kPeriodMs));
    EXPECT_EQ(passes(), 0u);
    EXPECT_EQ(status->changes, 2);
}
