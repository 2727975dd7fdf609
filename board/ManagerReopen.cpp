// The device opened again after it went away (a USB adapter unplugged and
// plugged in again, its path followed anew each time): on a timer of its
// own, since the status poll may be off, at the start's rates and with its
// handshakes. A device that answers is a board that restarted: it gets the
// restart pass. The capabilities found at the start stay.

#include "board/Manager.h"

#include <cerrno>
#include <utility>

#include "foundation/String.h"

namespace tavo::Board {

namespace {

const char* const kReopenKey = "reopen";

} // namespace

int Manager::deviceOpen(int baud, bool reopening)
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    if (deviceClosed) {
        return ECANCELED;
    }
    const LPCDriver::ErrorCode result =
        reopening ? driver.reopen(devicePath.c_str(), baud) : driver.open(devicePath.c_str(), baud);
    return result == LPCDriver::NoError ? 0 : errno;
}

void Manager::deviceClose()
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    driver.close();
}

void Manager::reopenFunction(void* manager)
{
    static_cast<Manager*>(manager)->reopenDevice();
}

void Manager::reopenDevice()
{
    if (!driver.deviceGone() || stopBegun) {
        return;
    }
    if (isActive.exchange(false)) {
        log(Log::Info, "Current device status: inactive");
        notifyObservers("onStatusChanged", [](Observer& observer) { observer.onStatusChanged(); });
    }
    std::string failure;
    if (!openAtSomeRate(true, failure)) {
        if (!failure.empty()) {
            reopenFailed = true;
            reopenLog.report(Log::Warning, kReopenKey,
                             String::format("Could not open the device %s again: %s", devicePath.c_str(),
                                            failure.c_str()));
        }
        return;
    }
    const std::string back = String::format("The device %s is back", devicePath.c_str());
    if (std::exchange(reopenFailed, false)) {
        reopenLog.end(kReopenKey, Log::Info, [&back](uint64_t, LogRepeat::Clock::duration) { return back; });
    } else {
        log(Log::Info, "%s", back.c_str());
    }
    // Other callers keep the gone answer until the pass has put the board
    // back as the configuration says.
    isActive = true;
    unsigned uptime = 0;
    driver.getSystemUptime(uptime);
    restartPass(uptime);
    // A port gone again meanwhile stays gone: the next round takes it.
    driver.deviceBack();
}

} // namespace tavo::Board
