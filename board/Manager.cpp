// Opening the device: the baud-rate attempts with their handshakes, the
// capability probes, the order of the construction steps, and stopping.

#include "board/Manager.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "board/Helpers.h"
#include "board/HostCommand.h"
#include "foundation/String.h"
#include "foundation/Variant.h"

namespace tavo::Board {

namespace {

// Each rate twice: a board that is still booting misses the first attempt.
constexpr int kBaudRates[] = {115200, 115200, 57600, 57600};
// Handshakes tried per opened rate. Across the four rate entries, each attempt waits 500 ms before
// opening and 100 ms after each failed handshake.
constexpr size_t kHandshakes = 3;
constexpr int kAttemptPauseMs = 500;
constexpr int kHandshakePauseMs = 100;
constexpr int kAutoFirmwareUpdateDelayMs = 100;
// Red, green and blue 100 each: a colour backlight accepts it, a
// single-colour one refuses it.
const Color kProbeBacklight(100, 100, 100);

} // namespace

Manager::Manager(const std::string& device, Host hostAccess)
    : Logger("Manager"), devicePath(device), config(false, false), host(std::move(hostAccess)),
      statusTimer(Timer::Periodic, &Manager::statusFunction, this),
      autoFirmwareUpdateTimer(Timer::SingleShot, &Manager::autoFirmwareUpdate, this)
{
    // When the caller supplies no command runner, the library's runHostCommand is used.
    if (!host.runCommand) {
        host.runCommand = runHostCommand;
    }
    // The opening timeout applies to every probe below. openedMs replaces it only after the
    // constructor has fully succeeded.
    if (host.receiveTimeouts) {
        driver.setReceiveTimeout(host.receiveTimeouts->openingMs);
    }
    // If no rate answers, construction throws and no Manager exists.
    if (!deviceFactory()) {
        throw std::runtime_error(String::format("Could not open device %s .", devicePath.c_str()));
    }
    isActive = true;
    driver.registerEventHandler(&Manager::lpcEventHandler, this);

    // From here on the reader thread calls into this object: should a step
    // throw, it must be gone before the members are.
    try {
        Variant maxShutdownDelay;
        // Delayed shutdown counts as supported only when the parameter is read without error.
        // unread keeps whether the failure counted as lostOnLine.
        const LPCDriver::ErrorCode delayResult = startRead(
            [&] { return driver.getFirmwareParameter("MAX_SHUTDOWN_DELAY", maxShutdownDelay); },
            "the delayed shutdown's support");
        const bool delayedShutdown = delayResult == LPCDriver::NoError;
        unread.delayedShutdown = lostOnLine(delayResult);
        unsigned char level = 0;
        const LPCDriver::ErrorCode displayResult =
            startRead([&] { return driver.getDisplayBacklightLevel(level); }, "the driver's display's support");
        driversDisplaySupported = displayResult == LPCDriver::NoError;
        unread.driversDisplay = lostOnLine(displayResult);
        // This probe actually sets the backlight to 100, 100, 100. Only a colour backlight accepts
        // it without error.
        colorBacklightSupported = startRead([&] { return driver.screenSetBacklight(kProbeBacklight.pack()); },
                                            "the colour backlight's support") == LPCDriver::NoError;
        // The ignition handler reads the flag and the configuration on the
        // reader thread from the moment it is registered.
        {
            // The flag is written under configMutex because the ignition handler reads it on the
            // reader thread.
            std::lock_guard<std::mutex> lock(configMutex);
            delayedShutdownSupported = delayedShutdown;
        }
        logSupport();
        {
            std::lock_guard<std::mutex> lock(configMutex);
            // This replaces the Config built with both support flags false by one that matches the
            // probed support.
            config = Config(delayedShutdownSupported, driversDisplaySupported);
        }
        cacheLpcInfo();
        gpioInitialize();
        serialInitialize();
        powerInitialize();
        // The first reading the status poll compares with.
        unsigned uptime = 0;
        // The first uptime is stored only when it was read; otherwise the status poll has no
        // earlier reading to compare with.
        if (startRead([&] { return driver.getSystemUptime(uptime); }) == LPCDriver::NoError) {
            uptimeStore(uptime, std::chrono::steady_clock::now());
        }
        autoFirmwareUpdateTimer.start(kAutoFirmwareUpdateDelayMs);
        reopenTimer.start(kReopenPeriodMs);
    } catch (...) {
        // The handler is unregistered before the driver closes, so the reader thread stops calling
        // into this half-built object before the exception unwinds the members.
        driver.registerEventHandler(nullptr, nullptr);
        driver.close();
        throw;
    }
    if (host.receiveTimeouts) {
        driver.setReceiveTimeout(host.receiveTimeouts->openedMs);
    }
}

Manager::~Manager()
{
    // quiesce runs before stop tears down the timers and the device.
    quiesce();
    stop();
}

void Manager::stop()
{
    log(Log::Debug, "Stopping...");
    endUpdateWaits();
    statusTimer.stop();
    reopenTimer.stop();
    {
        // deviceClosed and the driver's close change together under deviceMutex.
        std::lock_guard<std::mutex> lock(deviceMutex);
        deviceClosed = true;
        driver.close();
    }
    reopenLog.flush();
    log(Log::Debug, "Stopped");
}

void Manager::beginStop()
{
    // Unlike stop, this leaves the device open and only makes the driver refuse further requests.
    stopBegun = true;
    endUpdateWaits();
    driver.refuseRequests();
}

void Manager::beginLastStatus()
{
    // This runs only after beginStop, and only once: exchange returns true for every later call.
    if (!stopBegun || lastStatusBegun.exchange(true)) {
        return;
    }
    // admitUntil lets requests through again for lastStatusMs from now, despite refuseRequests.
    // The one heartbeat then decides isActive.
    driver.admitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(lastStatusMs.load()));
    isActive = driver.heartbeat() == LPCDriver::NoError;
}

// Logs why the last attempt failed when none succeeded.
bool Manager::deviceFactory()
{
    std::string failure;
    if (openAtSomeRate(false, failure)) {
        return true;
    }
    log(Log::Error, "Opening %s failed: %s", devicePath.c_str(), failure.c_str());
    return false;
}

bool Manager::openAtSomeRate(bool reopening, std::string& failure)
{
    // Answered ends with success and Stopped ends with failure. NotOpened ends the loop only when
    // reopening, and Silent always moves on. On a first open of a missing path, all four attempts
    // return NotOpened, and failure keeps the last error's text.
    for (const int baud : kBaudRates) {
        switch (openAttempt(baud, reopening, failure)) {
        case Attempt::Answered:
            return true;
        case Attempt::Stopped:
            return false;
        case Attempt::NotOpened:
            if (reopening) {
                return false;
            }
            break;
        case Attempt::Silent:
            break;
        }
    }
    return false;
}

// The pauses end at once when the stop begins (the start's never do: no
// stop can reach the manager before it is made).
Manager::Attempt Manager::openAttempt(int baud, bool reopening, std::string& failure)
{
    // While reopening, progress is logged at Debug so repeated retries stay quiet.
    const Log::Level progress = reopening ? Log::Debug : Log::Info;
    if (!updatePause(std::chrono::milliseconds(kAttemptPauseMs))) {
        return Attempt::Stopped;
    }
    log(progress, "Attempting to open device (baud=%zu)", static_cast<size_t>(baud));
    const int error = deviceOpen(baud, reopening);
    // ECANCELED from deviceOpen is taken as the stop, not as an open failure.
    if (error == ECANCELED) {
        return Attempt::Stopped;
    }
    if (error != 0) {
        // For example, ENOENT gives "No such file or directory".
        failure = std::error_code(error, std::generic_category()).message();
        return Attempt::NotOpened;
    }
    for (size_t attempt = 0; attempt < kHandshakes; ++attempt) {
        // The attempt number is logged from zero, so the first attempt shows "0/3".
        log(progress, "Trying handshake (%zu/%zu)...", attempt, kHandshakes);
        if (driver.heartbeat() == LPCDriver::NoError) {
            log(progress, "Handshake: success");
            return Attempt::Answered;
        }
        log(reopening ? Log::Debug : Log::Warning, "Handshake: failed");
        // A stop during this pause breaks out, but the device is still closed and Silent is
        // returned.
        if (!updatePause(std::chrono::milliseconds(kHandshakePauseMs))) {
            break;
        }
    }
    // This overwrites any earlier error text; the last rate's outcome is the one reported.
    deviceClose();
    failure = "no answer at any speed";
    return Attempt::Silent;
}

void Manager::logSupport()
{
    const auto text = [](bool supported) { return supported ? "true" : "false"; };
    log(Log::Info, "Device %s supports:", devicePath.c_str());
    log(Log::Info, "  - Delayed shutdown: %s", text(delayedShutdownSupported));
    log(Log::Info, "  - Color LCD backlight: %s", text(colorBacklightSupported));
    log(Log::Info, "  - Driver's display: %s", text(driversDisplaySupported));
}

void Manager::observerAttach(std::shared_ptr<Observer> observer)
{
    if (!observer) {
        return;
    }
    std::lock_guard<std::mutex> lock(observersMutex);
    // The set holds shared pointers, so attaching the same observer twice stores it once.
    observers.insert(std::move(observer));
}

void Manager::notifyObservers(const char* what, const std::function<void(Observer&)>& notification)
{
    // The set is copied under the lock and the observers are called without it, so a callback can
    // attach observers without deadlocking.
    std::set<std::shared_ptr<Observer>> current;
    {
        std::lock_guard<std::mutex> lock(observersMutex);
        current = observers;
    }
    for (const auto& observer : current) {
        // Each observer's exception is caught and logged, so one failing observer does not keep
        // the rest from being notified.
        try {
            notification(*observer);
        } catch (const std::exception& e) {
            log(Log::Error, "An observer failed in %s: %s", what, e.what());
        } catch (...) {
            log(Log::Error, "An observer failed in %s", what);
        }
    }
}

ErrorCode Manager::translate(LPCDriver::ErrorCode result)
{
    return Helpers::translateMcuErrorCode(result);
}

ErrorCode Manager::flagResult(LPCDriver::ErrorCode result, const int& state, bool& flag)
{
    // The flag changes only on success, with any nonzero state meaning true; on failure it is left
    // as it was.
    if (result == LPCDriver::NoError) {
        flag = state != 0;
    }
    return translate(result);
}

bool Manager::getIsActive() const
{
    return isActive;
}

LpcStats Manager::getStats() const
{
    return driver.getStats();
}

ErrorCode Manager::debugEnabledSet(bool on)
{
    // This switches both the driver's debug output and the process-wide log level.
    driver.setDebugEnable(on);
    Log::setLevel(on ? Log::Debug : Log::Info);
    Log::info("Debug is %s", on ? "ON" : "OFF");
    return ErrorCode::Ok;
}

} // namespace tavo::Board
