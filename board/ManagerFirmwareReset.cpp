// What the board did with a downloaded image. The reset is one frame that
// gets no reply, so it may be lost, and a board may answer for a moment
// after it before it reboots. The version the board then runs tells first:
// a new one means the image took, whatever the uptime says (a board up
// 2 s that boots in 5 s reads no smaller uptime afterwards). Otherwise
// only its uptime tells whether it restarted.

#include "board/Manager.h"

#include <algorithm>

namespace tavo::Board {

namespace {

// Between two heartbeats while the board reboots.
constexpr std::chrono::milliseconds kResetPollPause{100};
// A lost reset is sent once more.
constexpr int kResets = 2;

} // namespace

ErrorCode Manager::resetOnto(const Firmware& file, const BootloaderFlags::Interface& flags, unsigned before,
                             std::chrono::steady_clock::time_point readAt)
{
    // Empty when it was not read: then no version counts as a reinstall.
    std::string formerVersion;
    firmwareVersionGet(formerVersion);
    for (int reset = 1; reset <= kResets; ++reset) {
        driver.resetSystem();
        unsigned after = 0;
        std::chrono::steady_clock::time_point afterAt;
        const ErrorCode answered = awaitAnswerAfterReset(after, afterAt);
        if (answered != ErrorCode::Ok) {
            return answered;
        }
        if (restartedBetween(before, readAt, after, afterAt) || runsNewImage(file, formerVersion)) {
            restartPassAt(after, afterAt, false);
            return judgeInstalledFirmware(file, flags, formerVersion);
        }
        uptimeStore(after, afterAt);
        before = after;
        readAt = afterAt;
        if (reset < kResets) {
            log(Log::Warning, "The board did not reset after the firmware download; resetting it again");
        }
    }
    log(Log::Error, "The board did not reset after the firmware download");
    return ErrorCode::HardwareError;
}

// The uptime read with the heartbeat: a board that answers one but not the
// other is still coming up.
ErrorCode Manager::awaitAnswerAfterReset(unsigned& uptime, std::chrono::steady_clock::time_point& readAt)
{
    const int boundMs = host.resetAnswerMs.value_or(kResetAnswerMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    bool waiting = updatePause(std::chrono::milliseconds(kResetSettleMs));
    while (waiting && std::chrono::steady_clock::now() < deadline) {
        if (driver.heartbeat() == LPCDriver::NoError && driver.getSystemUptime(uptime) == LPCDriver::NoError) {
            readAt = std::chrono::steady_clock::now();
            return ErrorCode::Ok;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        waiting = updatePause(std::clamp(left, std::chrono::milliseconds(0), kResetPollPause));
    }
    if (!waiting) {
        log(Log::Warning, "Stopped waiting for the board after the firmware download's reset");
    } else {
        log(Log::Error, "The board did not answer within %d s after the reset", boundMs / 1000);
    }
    return ErrorCode::Timeout;
}

bool Manager::runsNewImage(const Firmware& file, const std::string& formerVersion)
{
    int budget = kStartRetries;
    std::string version;
    if (retriedRead([&] { return driver.getFirmwareVersion(version); }, budget, std::string()) !=
        LPCDriver::NoError) {
        return false;
    }
    const uint8_t offered = file.version();
    return Firmware::strToVersion(version) == offered &&
           (formerVersion.empty() || Firmware::strToVersion(formerVersion) != offered);
}

// The pass has read the versions again: a version it could not read is
// left for the status poll to ask.
ErrorCode Manager::judgeInstalledFirmware(const Firmware& file, const BootloaderFlags::Interface& flags,
                                          const std::string& formerVersion)
{
    std::string version;
    if (firmwareVersionGet(version) != ErrorCode::Ok) {
        log(Log::Error, "Could not read the firmware version after the reset");
        return ErrorCode::Timeout;
    }
    const uint8_t offered = file.version();
    const bool runsFile = Firmware::strToVersion(version) == offered;
    const bool reinstalled = !formerVersion.empty() && Firmware::strToVersion(formerVersion) == offered;
    if (runsFile && (!reinstalled || flags.allowReinstall())) {
        log(Log::Info, "The board runs firmware %s", version.c_str());
        return ErrorCode::Ok;
    }
    const auto status = bootloaderStatusGet().second;
    log(Log::Error, "The board did not take the new firmware (bootloader status 0x%08X)",
        static_cast<unsigned>(status->toBitset().to_ulong()));
    return ErrorCode::HardwareError;
}

bool Manager::updatePause(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(updateWaitMutex);
    return !updateWaitWake.wait_for(lock, duration, [this] { return updateWaitsEnded; });
}

void Manager::endUpdateWaits()
{
    {
        std::lock_guard<std::mutex> lock(updateWaitMutex);
        updateWaitsEnded = true;
    }
    updateWaitWake.notify_all();
}

} // namespace tavo::Board
