// A board that restarts on its own (a watchdog, a brown-out, a reset asked
// over the link or by an update) comes back at its power-on defaults and
// may run another firmware. Its uptime is what tells: the status poll reads
// it after each answered heartbeat, and a reading well below what the last
// one lets expect starts a restart pass, which puts the configuration in
// force back on the board and reads its versions again.

#include "board/Manager.h"

namespace tavo::Board {

namespace {

using Clock = std::chrono::steady_clock;

template <typename Identity>
bool versionsDiffer(const Identity& a, const Identity& b)
{
    return a.firmwareVersion != b.firmwareVersion || a.firmwareVersionResult != b.firmwareVersionResult ||
           a.boardName != b.boardName || a.boardRevision != b.boardRevision ||
           a.hardwareVersionResult != b.hardwareVersionResult;
}

} // namespace

// The board's counter goes on in whole seconds, so a board that kept
// running reads at least the earlier value plus the whole seconds since.
bool Manager::restartedBetween(uint64_t before, Clock::time_point beforeAt, unsigned after,
                               Clock::time_point afterAt)
{
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(afterAt - beforeAt).count();
    const int64_t expected = static_cast<int64_t>(before) + elapsed;
    return static_cast<int64_t>(after) + static_cast<int64_t>(kRestartMarginSeconds) < expected;
}

bool Manager::restartedSince(unsigned seconds, Clock::time_point at) const
{
    std::lock_guard<std::mutex> lock(uptimeMutex);
    return lastUptime.taken && restartedBetween(lastUptime.seconds, lastUptime.at, seconds, at);
}

void Manager::uptimeStore(unsigned seconds, Clock::time_point at)
{
    std::lock_guard<std::mutex> lock(uptimeMutex);
    lastUptime = UptimeReading{true, seconds, at};
}

// An update holds firmwareMutex across its reset and the wait for the
// board: its own check then judges the uptime, and the poll must not wait
// for it on the timer's thread.
void Manager::pollRestart()
{
    std::unique_lock<std::mutex> update(firmwareMutex, std::try_to_lock);
    if (!update.owns_lock() || stopBegun) {
        return;
    }
    unsigned seconds = 0;
    if (driver.getSystemUptime(seconds) != LPCDriver::NoError) {
        return;
    }
    const Clock::time_point at = Clock::now();
    if (restartedSince(seconds, at)) {
        restartPassAt(seconds, at, true);
        return;
    }
    uptimeStore(seconds, at);
    if (identityCopy().firmwareVersionResult == LPCDriver::NoError) {
        return;
    }
    std::string text;
    {
        std::lock_guard<std::mutex> lock(restartMutex);
        if (driver.getFirmwareVersion(text) != LPCDriver::NoError) {
            return;
        }
        std::lock_guard<std::mutex> identityLock(identityMutex);
        identity.firmwareVersionResult = LPCDriver::NoError;
        takeFirmwareVersion(identity, text);
    }
    notifyObservers("onIdentityChanged", [](Observer& observer) { observer.onIdentityChanged(); });
}

void Manager::restartPass(unsigned uptimeSeconds)
{
    restartPassAt(uptimeSeconds, Clock::now(), false);
}

void Manager::restartPassAt(unsigned seconds, Clock::time_point at, bool recheck)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(restartMutex);
        if (recheck && !restartedSince(seconds, at)) {
            return;
        }
        uptimeStore(seconds, at);
        log(Log::Warning, "The board restarted (uptime %u s); applying the configuration again", seconds);
        try {
            changed = versionsReread();
            applyInForce();
        } catch (const std::exception& e) {
            log(Log::Error, "Could not apply the configuration again: %s", e.what());
        }
    }
    if (changed) {
        notifyObservers("onIdentityChanged", [](Observer& observer) { observer.onIdentityChanged(); });
    }
    notifyObservers("onStatusChanged", [](Observer& observer) { observer.onStatusChanged(); });
}

bool Manager::versionsReread()
{
    int budget = kStartRetries;
    std::string firmware;
    const LPCDriver::ErrorCode firmwareResult =
        retriedRead([&] { return driver.getFirmwareVersion(firmware); }, budget, "the firmware version");
    std::string hardware;
    const LPCDriver::ErrorCode hardwareResult =
        retriedRead([&] { return driver.getHardwareVersion(hardware); }, budget, "the hardware version");
    const Identity before = identityCopy();
    Identity reread = before;
    reread.firmwareVersionResult = firmwareResult;
    if (firmwareResult == LPCDriver::NoError) {
        takeFirmwareVersion(reread, firmware);
    }
    if (hardwareResult == LPCDriver::NoError) {
        reread.hardwareVersionResult = hardwareResult;
        takeHardwareVersion(reread, hardware);
    }
    std::lock_guard<std::mutex> lock(identityMutex);
    identity = reread;
    return versionsDiffer(before, reread);
}

// In setConfig's order, over every entry the configuration holds; the
// status period runs on and nobody is told of a set.
void Manager::applyInForce()
{
    nlohmann::json inForce;
    {
        std::lock_guard<std::mutex> lock(configMutex);
        inForce = config.toJson();
    }
    applyDisplay();
    applyImu();
    applyPower();
    unsigned long applied = 0;
    if (!gpios.empty()) {
        applyGpio(inForce.value("gpio", nlohmann::json::object()), applied);
    }
    if (serialPortCount != 0) {
        applySerial(inForce.value("serial", nlohmann::json::object()));
    }
}

bool Manager::corvidDetected() const
{
    std::lock_guard<std::mutex> lock(identityMutex);
    return identity.corvidDetected;
}

} // namespace tavo::Board
