// Firmware updates against the simulated bootloader: which files the
// automatic update accepts, the failure branches of a requested update,
// updates that meet, and the bootloader flags.

#include <algorithm>
#include <atomic>
#include <future>
#include <sys/stat.h>
#include <syslog.h>

#include "board/Firmware.h"
#include "ManagerFixture.h"
#include "support/FirmwareFile.h"

namespace {

using tavo::Board::ErrorCode;
using tavo::Board::Firmware;

// LPC176x flash bootloader flag bits.
constexpr uint16_t kIgnoreVtable = 0x0001;
constexpr uint16_t kAllowReinstall = 0x0040;
constexpr uint16_t kAllowDowngrade = 0x0080;
constexpr int kRebootMs = 300;

// A legacy OTA file; the default board is "Velmor7-R4" with firmware 1.2.3.
FirmwareFile legacyFile(uint32_t version, const std::string& board = "Velmor7", uint32_t revision = 4,
                        size_t size = 0x800)
{
    return FirmwareFileBuilder(FirmwareFileBuilder::Layout::Legacy)
        .board(board)
        .revision(revision)
        .version(version)
        .imageSize(size)
        .build();
}

bool exists(const std::string& path)
{
    struct stat entry;
    return ::stat(path.c_str(), &entry) == 0;
}

class ProgressObserver : public tavo::Board::Observer {
public:
    explicit ProgressObserver(std::function<void(const std::string&)> action) : action(std::move(action)) {}
    void onEvent(const LPCEvent& event) override
    {
        if (event.name == "downloadProgress") {
            action(event.value);
        }
    }
    std::function<void(const std::string&)> action;
};

struct AutoRow {
    const char* name;
    uint32_t version;
    std::string board;
    uint32_t revision;
    uint16_t flags;
    // The reason after "Ignoring firmware '<path>': ", or empty when accepted.
    std::string warning;
    uint32_t uptime = 60;
};

class FirmwareUpdateTest : public ManagerTest {
protected:
    // Opens a manager whose firmware directory holds the row's file as
    // mcu.bin, on a board with the row's flags, and waits for the automatic
    // update to end (for an accepted file: until the board is back from
    // its reset).
    void runAutomaticUpdate(const AutoRow& row)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const FirmwareFile file = legacyFile(row.version, row.board, row.revision);
        const std::string path = dir.file("mcu.bin");
        file.writeTo(path);
        BoardProfile{}.applyTo(board);
        boardState([&row](SimDeviceState& s) {
            s.bootFlags = row.flags;
            s.rebootMs = kRebootMs;
            s.resets = 0;
            s.uptimeSeconds = row.uptime;
            return 0;
        });
        capture.clear();
        tavo::Board::Manager::Host seams = host();
        seams.firmwareDirectory = dir.path();
        manager = std::make_shared<tavo::Board::Manager>(board.devicePath(), seams);

        if (!row.warning.empty()) {
            ASSERT_TRUE(capture.waitFor("[Manager] No firmware files found", 5000));
            EXPECT_TRUE(capture.contains("[Manager] Ignoring firmware '" + path + "': " + row.warning));
            EXPECT_TRUE(exists(path));
            EXPECT_EQ(boardState([](SimDeviceState& s) { return s.resets; }), 0);
        } else {
            const std::string version = Firmware::versionToStr(static_cast<uint8_t>(row.version));
            ASSERT_TRUE(capture.waitFor("[Manager] The board runs firmware " + version, 10000));
            EXPECT_EQ(boardState([](SimDeviceState& s) { return s.resets; }), 1);
            EXPECT_FALSE(exists(path));
            EXPECT_TRUE(exists(dir.file("attempts/mcu.bin")));
            const auto status = manager->bootloaderStatusGet();
            EXPECT_EQ(status.first, ErrorCode::Ok);
            EXPECT_EQ(status.second->toJson()["updateOk"], true);
            boardState([&](SimDeviceState& s) {
                EXPECT_EQ(s.installedFirmware, file.image);
                EXPECT_EQ(s.firmwareVersion, Firmware::versionToStr(static_cast<uint8_t>(row.version)));
                return 0;
            });
        }
        manager.reset();
    }
};

// Each update waits for the board after its reset.
class FirmwareUpdateSlowTest : public FirmwareUpdateTest {};

} // namespace

TEST_F(FirmwareUpdateSlowTest, AutomaticUpdateInstallsAnAcceptedFile)
{
    const AutoRow rows[] = {
        {"newer", 124, "Velmor7", 4, kIgnoreVtable, ""},
        {"older, downgrade allowed", 122, "Velmor7", 4, kIgnoreVtable | kAllowDowngrade, ""},
        {"same, reinstall allowed", 123, "Velmor7", 4, kIgnoreVtable | kAllowReinstall, ""},
        // Started at power-up: the board comes back with no smaller uptime.
        {"newer, board up under a second", 124, "Velmor7", 4, kIgnoreVtable, "", 0},
    };
    for (const AutoRow& row : rows) {
        runAutomaticUpdate(row);
    }
}

TEST_F(FirmwareUpdateSlowTest, AutomaticUpdateSkipsFilesItMayNotInstall)
{
    const AutoRow rows[] = {
        {"older", 122, "Velmor7", 4, kIgnoreVtable, "Older version (installed=1.2.3, file=1.2.2)"},
        {"same", 123, "Velmor7", 4, kIgnoreVtable, "Same version (installed=1.2.3, file=1.2.3)"},
        {"other board", 124, "Corax5", 4, kIgnoreVtable, "Different board Name (installed=Velmor7, file=Corax5)"},
        {"other revision", 124, "Velmor7", 5, kIgnoreVtable, "Different board Revision (installed=4, file=5)"},
    };
    for (const AutoRow& row : rows) {
        runAutomaticUpdate(row);
    }
}

// Against an identity the start could not read the automatic update
// installs nothing, whatever the flags allow, and leaves the file in place.
TEST_F(FirmwareUpdateSlowTest, AutomaticUpdateNeedsTheInstalledIdentity)
{
    const struct {
        const char* name;
        uint8_t unheardRead; // the identity read the board never hears, or 0
        const char* version;
    } rows[] = {
        {"version not read", 2, "1.2.3"},
        {"board name not read", 3, "1.2.3"},
        {"version text empty", 0, ""},
    };
    legacyFile(124).writeTo(firmwareDir.file("mcu.bin"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BoardProfile profile;
        profile.firmwareVersion = row.version;
        if (row.unheardRead != 0)
            board.hearRequests(0, row.unheardRead, false);
        capture.clear();
        open(profile, [](SimDeviceState& s) {
            s.bootFlags = kIgnoreVtable | kAllowDowngrade | kAllowReinstall;
            s.uptimeSeconds = 60;
        });
        EXPECT_TRUE(capture.waitFor(
            "[Manager] Ignoring firmware files: the installed firmware's version could not be read", 5000));
        manager.reset();
        board.hearRequests(0, row.unheardRead, true);
        EXPECT_TRUE(exists(firmwareDir.file("mcu.bin")));
        EXPECT_EQ(boardState([](SimDeviceState& s) { return s.resets; }), 0);
    }
}

// No reset follows a download that did not complete; an image the flash
// stored damaged fails the bootloader's CRC check, the board comes back
// with its old firmware, and the update and the status read afterwards say
// so.
TEST_F(FirmwareUpdateTest, RequestedUpdateFailures)
{
    open();
    settle();
    TempDir dir;
    const std::string path = dir.file("mcu.bin");
    legacyFile(124).writeTo(path);
    const auto resets = [this] { return boardState([](SimDeviceState& s) { return s.resets; }); };

    EXPECT_EQ(manager->firmwareUpdate(dir.file("gone.bin")), ErrorCode::OpenFailed);
    EXPECT_EQ(manager->firmwareUpdateAsync(dir.file("gone.bin")), ErrorCode::OpenFailed);
    EXPECT_TRUE(sent().empty());

    // Segments after the first progress event fail, in the first download only.
    auto failing = std::make_shared<std::atomic<bool>>(true);
    manager->observerAttach(std::make_shared<ProgressObserver>([this, failing](const std::string& value) {
        if (value == "0" && failing->exchange(false)) {
            board.forceReply(12, 0, 1, {0});
        }
    }));
    EXPECT_EQ(manager->firmwareUpdate(path), ErrorCode::HardwareError);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(resets(), 0);
    board.clearForcedReplies();

    boardState([](SimDeviceState& s) {
        s.flashFaultAt = 1000;
        s.rebootMs = kRebootMs;
        s.uptimeSeconds = 60;
        return 0;
    });
    EXPECT_EQ(manager->firmwareUpdate(path), ErrorCode::HardwareError);
    EXPECT_EQ(resets(), 1);
    EXPECT_TRUE(capture.contains(
        LOG_ERR, "[Manager] The board did not take the new firmware (bootloader status 0x00000020)"));
    const auto status = manager->bootloaderStatusGet();
    EXPECT_EQ(status.first, ErrorCode::Ok);
    EXPECT_EQ(status.second->toJson()["wrongCrc"], true);
    EXPECT_EQ(status.second->toJson()["updateOk"], false);
    EXPECT_EQ(boardState([](SimDeviceState& s) { return s.firmwareVersion; }), "1.2.3");
}

// A requested update that arrives during the automatic one waits for it,
// reset included: the board never sees their segments mixed. The caller
// drops the manager at once; the update keeps it alive, and the manager is
// destroyed on the update's own thread when it ends.
TEST_F(FirmwareUpdateTest, RequestedUpdateWaitsForTheAutomaticOneAndOutlivesItsCaller)
{
    const FirmwareFile automatic = legacyFile(124, "Velmor7", 4, 96 * 1024);
    const FirmwareFile requested = legacyFile(125);
    automatic.writeTo(firmwareDir.file("auto.bin"));
    TempDir elsewhere;
    requested.writeTo(elsewhere.file("requested.bin"));

    // Its uptime goes on between reads, so the second update too sees it
    // restart.
    open(BoardProfile{}, [](SimDeviceState& s) {
        s.uptimeSeconds = 60;
        s.uptimeStepSeconds = 1;
    });
    ASSERT_TRUE(waitUntil(
        [this] { return boardState([](SimDeviceState& s) { return s.firmwareDownload.next > 8; }); }, 5000));
    EXPECT_EQ(manager->firmwareUpdateAsync(elsewhere.file("requested.bin")), ErrorCode::Ok);
    std::weak_ptr<tavo::Board::Manager> watched = manager;
    manager.reset();

    ASSERT_TRUE(capture.waitFor("[Manager] Stopped", 30000));
    ASSERT_TRUE(waitUntil([&watched] { return watched.expired(); }, 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    boardState([&](SimDeviceState& s) {
        EXPECT_EQ(s.resets, 2);
        EXPECT_EQ(s.firmwareDownload.abandoned, 0);
        EXPECT_FALSE(s.firmwareDownload.sawInterleaved);
        EXPECT_FALSE(s.firmwareDownload.sawOutOfOrder);
        EXPECT_EQ(s.installedFirmware, requested.image);
        EXPECT_EQ(s.firmwareVersion, "1.2.5");
        return 0;
    });
    EXPECT_EQ(countLines("[Manager] Firmware download completed with no errors , resseting system ..."), 2u);
}

// A manager stopped during the automatic update cuts the download; the file
// stays in attempts and the cut update is logged as an error with its name.
TEST_F(FirmwareUpdateTest, CutAutomaticUpdateIsLogged)
{
    legacyFile(124, "Velmor7", 4, 96 * 1024).writeTo(firmwareDir.file("auto.bin"));
    open();
    ASSERT_TRUE(waitUntil(
        [this] { return boardState([](SimDeviceState& s) { return s.firmwareDownload.next > 8; }); }, 5000));
    manager.reset();

    EXPECT_TRUE(capture.contains(
        LOG_ERR, "[Manager] Firmware update from " + firmwareDir.file("attempts/auto.bin") + " failed: Timeout"));
    EXPECT_TRUE(exists(firmwareDir.file("attempts/auto.bin")));
    EXPECT_EQ(boardState([](SimDeviceState& s) { return s.resets; }), 0);
}

// The manager's stop ends an update's wait for a board that does not come
// back, at once.
TEST_F(FirmwareUpdateTest, StopEndsTheWaitAfterTheReset)
{
    open(BoardProfile{}, [](SimDeviceState& s) {
        s.uptimeSeconds = 60;
        s.rebootMs = 40000;
    });
    TempDir dir;
    legacyFile(124).writeTo(dir.file("mcu.bin"));
    auto update = std::async(std::launch::async, [&] { return manager->firmwareUpdate(dir.file("mcu.bin")); });
    ASSERT_TRUE(
        capture.waitFor("[Manager] Firmware download completed with no errors , resseting system ...", 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(tavo::Board::Manager::kResetSettleMs + 500));
    const auto stop = std::chrono::steady_clock::now();
    manager->beginStop();
    EXPECT_EQ(update.get(), ErrorCode::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(2));
}

// What a requested update finds out after its reset, and what it serves.
TEST_F(FirmwareUpdateSlowTest, RequestedUpdateLearnsWhatTheBoardRuns)
{
    enum Loss { None, FirstReset, EveryReset };
    const struct {
        const char* name;
        Loss loss;
        int resetDelayMs, rebootMs;
        ErrorCode result;
        const char* version; // served afterwards
        int reboots;
        long resetsSent; // lost ones included
        std::string line;
    } rows[] = {
        {"taken", None, 0, 0, ErrorCode::Ok, "1.2.4", 1, 1, "The board runs firmware 1.2.4"},
        {"first reset lost", FirstReset, 0, 0, ErrorCode::Ok, "1.2.4", 1, 2,
         "The board did not reset after the firmware download; resetting it again"},
        {"every reset lost", EveryReset, 0, 0, ErrorCode::HardwareError, "1.2.3", 0, 2,
         "The board did not reset after the firmware download"},
        {"answers before it reboots", None, 400, kRebootMs, ErrorCode::Ok, "1.2.4", 1, 1,
         "The board runs firmware 1.2.4"},
        {"silent after the reset", None, 0, 6000, ErrorCode::Timeout, "1.2.3", 1, 1,
         "The board did not answer within 4 s after the reset"},
    };
    resetAnswerMs = 4000;
    TempDir dir;
    legacyFile(124).writeTo(dir.file("mcu.bin"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        board.hearRequests(1, 9, row.loss != EveryReset);
        open(BoardProfile{}, [&row](SimDeviceState& s) {
            s.resets = 0;
            s.uptimeSeconds = 60;
            s.resetDelayMs = row.resetDelayMs;
            s.rebootMs = row.rebootMs;
        });
        settle();
        if (row.loss == FirstReset) {
            // The reset is the first request after the download's end.
            manager->observerAttach(std::make_shared<ProgressObserver>([this](const std::string& value) {
                if (value == "100")
                    board.dropNextRequests(1);
            }));
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(manager->firmwareUpdate(dir.file("mcu.bin")), row.result);
        const auto took = std::chrono::steady_clock::now() - start;

        EXPECT_TRUE(capture.contains("[Manager] " + row.line));
        std::string version;
        manager->firmwareVersionGet(version);
        EXPECT_EQ(version, row.version);
        const auto requests = sent();
        EXPECT_EQ(std::count(requests.begin(), requests.end(), std::vector<uint8_t>{1, 9}), row.resetsSent);
        EXPECT_EQ(boardState([](SimDeviceState& s) { return s.resets; }), row.reboots);
        EXPECT_GE(took, std::chrono::milliseconds(tavo::Board::Manager::kResetSettleMs));
        EXPECT_EQ(took >= std::chrono::milliseconds(*resetAnswerMs), row.result == ErrorCode::Timeout);
        manager.reset();
    }
}

// The verdict comes from what the board runs, and a board that runs a new
// image later (back after the reset bound, or installing a staged image at
// a later reset) is served with it once the status poll notices.
TEST_F(FirmwareUpdateSlowTest, TheVersionTheBoardRunsIsServed)
{
    const auto loseFirstRereads = [this] {
        manager->observerAttach(std::make_shared<ProgressObserver>([this](const std::string& value) {
            if (value == "100") {
                board.loseNextRequests(0, 2, 2);
                board.loseNextRequests(0, 3, 2);
            }
        }));
    };
    const auto unheardResets = [this] { board.hearRequests(1, 9, false); };
    const auto resetLater = [this] {
        board.hearRequests(1, 9, true);
        EXPECT_EQ(manager->systemReset(), ErrorCode::Ok);
    };
    const auto pinHigh = [this] { manager->setConfig({{"gpio", {{"0", {{"mode", "digitalOut"}, {"value", 1}}}}}}); };
    const struct {
        const char* name;
        uint32_t uptime, bootSeconds;
        int rebootMs;
        uint32_t file;
        uint16_t flags;
        std::function<void()> before, after;
        ErrorCode result;
        int reboots;
        const char* served;
        bool putBack = true; // a pass ran: pin 0 as configured, pin 1 pulled down again
    } rows[] = {
        {"up 2 s, boots in 5 s", 2, 5, kRebootMs, 124, kIgnoreVtable, nullptr, nullptr, ErrorCode::Ok, 1, "1.2.4"},
        {"back after the reset bound", 60, 0, 3000, 124, kIgnoreVtable, nullptr, nullptr, ErrorCode::Timeout, 1,
         "1.2.4"},
        {"staged by lost resets, installed by a later one", 60, 0, kRebootMs, 124, kIgnoreVtable, unheardResets,
         resetLater, ErrorCode::HardwareError, 1, "1.2.4"},
        {"each re-read's first try lost", 60, 0, kRebootMs, 124, kIgnoreVtable, loseFirstRereads, nullptr,
         ErrorCode::Ok, 1, "1.2.4"},
        {"configuration put back", 60, 0, kRebootMs, 124, kIgnoreVtable, pinHigh, nullptr, ErrorCode::Ok, 1,
         "1.2.4"},
        {"reinstall allowed", 60, 0, kRebootMs, 123, kIgnoreVtable | kAllowReinstall, nullptr, nullptr,
         ErrorCode::Ok, 1, "1.2.3"},
        {"reinstall forbidden, restarted", 60, 0, kRebootMs, 123, kIgnoreVtable, nullptr, nullptr,
         ErrorCode::HardwareError, 1, "1.2.3"},
        {"reinstall forbidden, up 2 s and boots in 5 s", 2, 5, kRebootMs, 123, kIgnoreVtable, nullptr, nullptr,
         ErrorCode::HardwareError, 2, "1.2.3", false},
    };
    resetAnswerMs = 2000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        legacyFile(row.file).writeTo(dir.file("mcu.bin"));
        open(BoardProfile{}, [&row](SimDeviceState& s) {
            s.resets = 0;
            s.uptimeSeconds = row.uptime;
            s.bootSeconds = row.bootSeconds;
            s.rebootMs = row.rebootMs;
            s.bootFlags = row.flags;
        });
        manager->setConfig({{"statusPeriod", 200}});
        if (row.before)
            row.before();
        EXPECT_EQ(manager->firmwareUpdate(dir.file("mcu.bin")), row.result);
        if (row.after)
            row.after();
        std::string version;
        EXPECT_TRUE(waitUntil([&] { return manager->firmwareVersionGet(version) == ErrorCode::Ok &&
                                           version == row.served; },
                              6000))
            << version;
        EXPECT_EQ(boardState([](SimDeviceState& s) { return s.resets; }), row.reboots);
        std::string hardware;
        EXPECT_EQ(manager->hardwareVersionGet(hardware), ErrorCode::Ok);
        EXPECT_EQ(hardware, "Velmor7-R4");
        const bool pinOutput = manager->getConfig()["gpio"]["0"]["mode"] == "digitalOut";
        EXPECT_EQ(waitUntil(
                      [&] {
                          return boardState([&](SimDeviceState& s) {
                              return s.pins[1].pull == 2 && (s.pins[0].mode == 0) == pinOutput &&
                                     s.pins[0].output == (pinOutput ? 1 : 0);
                          });
                      },
                      row.putBack ? 3000 : 0),
                  row.putBack);
        manager.reset();
        board.hearRequests(1, 9, true);
    }
}
