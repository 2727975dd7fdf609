#include "board/StressTest.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <csignal>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "board/Manager.h"
#include "foundation/FileIo.h"
#include "foundation/Log.h"
#include "foundation/Variant.h"

namespace tavo::Board {

namespace {

// Writes text whole with SIGPIPE held back, so that a FIFO's reader that
// goes away is a failed write (EPIPE) rather than the end of the process.
bool writeWhole(int fd, const std::string& text)
{
    sigset_t pipe;
    sigset_t old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const bool written = FileIo::writeAll(fd, text.data(), text.size()) == text.size();
    const int error = errno;
    const timespec none{0, 0};
    while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return written;
}

// Opened without waiting: a FIFO nobody reads fails at once instead of
// holding the run; the writes then wait for a reader that is there. created
// tells whether this open made the file, so that a report that fails leaves
// no empty file where there was none.
int openReport(const std::string& file, bool& created)
{
    constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(file.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        fd = ::open(file.c_str(), kFlags | O_CREAT | O_TRUNC, 0666);
    }
    return fd;
}

// Unlinks file while it is still the regular file that was opened, so
// that what someone else put at the path meanwhile stays.
void removeIfSame(const std::string& file, const struct stat& opened)
{
    struct stat named;
    if (::lstat(file.c_str(), &named) == 0 && S_ISREG(named.st_mode) && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
        ::unlink(file.c_str());
    }
}

} // namespace

StressTest::StressTest(std::shared_ptr<Manager> manager) : mManager(std::move(manager))
{
    // Pins, ports and jacks are fixed at 0; every result is dropped: what
    // the test measures is what the driver counts.
    mTests = {
        {"audioChannelSelectedGet", [this] { int channel; mManager->audioChannelSelectedGet(channel); }},
        {"audioJackConnectedGet", [this] { bool connected; mManager->audioJackConnectedGet(0, connected); }},
        {"audioMutedGet", [this] { bool muted; mManager->audioMutedGet(muted); }},
        {"bootloaderFlagsGet", [this] { mManager->bootloaderFlagsGet(); }},
        {"bootloaderStatusGet", [this] { mManager->bootloaderStatusGet(); }},
        {"caseHeaterEnabledGet", [this] { bool enabled; mManager->caseHeaterEnabledGet(enabled); }},
        {"caseTemperatureGet", [this] { double temperature; mManager->caseTemperatureGet(temperature); }},
        {"displayBrightnessGet", [this] { unsigned char level; mManager->displayBrightnessGet(level); }},
        {"displayBrightnessModeGet", [this] { bool automatic; mManager->displayBrightnessModeGet(automatic); }},
        {"displayBrightnessSensorGet", [this] { unsigned char level; mManager->displayBrightnessSensorGet(level); }},
        {"firmwareVersionGet", [this] { std::string text; mManager->firmwareVersionGet(text); }},
        {"getImuRawData", [this] { IMUData data; mManager->getImuRawData(data); }},
        {"getImuTotalAcceleration", [this] { double total; mManager->getImuTotalAcceleration(total); }},
        {"gpioModeGet", [this] {
             GPIO::Mode mode;
             GPIO::Encoding encoding;
             mManager->gpioModeGet(0, mode, encoding);
         }},
        {"gpioValueGet", [this] { unsigned short value; mManager->gpioValueGet(0, value); }},
        {"hardwareIDGet", [this] { std::string text; mManager->hardwareIDGet(text); }},
        {"hardwareStatusGet", [this] { Hardware::Status status; mManager->hardwareStatusGet(status); }},
        {"hardwareVersionGet", [this] { std::string text; mManager->hardwareVersionGet(text); }},
        {"lcdBacklightColorGet", [this] { Color color; mManager->lcdBacklightColorGet(color); }},
        {"lcdBacklightEnabledGet", [this] { bool enabled; mManager->lcdBacklightEnabledGet(enabled); }},
        {"lcdEnabledGet", [this] { bool enabled; mManager->lcdEnabledGet(enabled); }},
        {"lcdIdleGet", [this] { bool idle; mManager->lcdIdleGet(idle); }},
        {"parameter", [this] {
             Variant value;
             mManager->parametersGet(randomParameterName(), value);
         }},
        {"peripheral", [this] {
             bool powered;
             for (const auto& entry : stringToPeripherals)
                 mManager->peripheralPoweredGet(entry.second, powered);
         }},
        {"poleIDGet", [this] { std::string text; mManager->poleIDGet(text); }},
        {"serialDuplexGet", [this] { Serial::Duplex duplex; mManager->serialDuplexGet(0, duplex); }},
        {"serialProtocolGet", [this] { Serial::Protocol protocol; mManager->serialProtocolGet(0, protocol); }},
        {"systemUptimeGet", [this] { std::chrono::seconds uptime; mManager->systemUptimeGet(uptime); }},
        {"systemVoltageGet", [this] { double volts; mManager->systemVoltageGet(volts); }},
    };
}

std::string StressTest::randomParameterName()
{
    // '0' stands twice so that rand() % 64 indexes the whole text. Names
    // longer than the driver accepts are refused before anything is sent.
    static const char alphabet[] = "00123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
    static_assert(sizeof alphabet - 1 == 64, "the alphabet holds 64 characters");
    std::string name(static_cast<size_t>(std::rand() % 200), '\0');
    for (char& c : name)
        c = alphabet[std::rand() % 64];
    return name;
}

void StressTest::execute(std::chrono::seconds duration)
{
    const auto start = std::chrono::steady_clock::now();
    std::random_device device("default");
    std::mt19937 generator(device());
    std::uniform_int_distribution<int> pick(0, static_cast<int>(mTests.size()) - 1);

    while (std::chrono::steady_clock::now() - start < duration) {
        const auto test = std::next(mTests.begin(), pick(generator));
        Log::info("Executing: %s.. ", test->first.c_str());
        test->second();
    }
}

bool StressTest::report(Format format, std::string file) const
{
    const LpcStats stats = mManager->getStats();
    std::string text;
    switch (format) {
    case Format::ini:
        text = stats.toIni();
        break;
    case Format::json:
        text = stats.toJson().dump();
        break;
    }
    Log::info("Report:\n%s", text.c_str());

    bool created = false;
    const int fd = openReport(file, created);
    if (fd < 0) {
        Log::error("Could not open file '%s': %s", file.c_str(), std::strerror(errno));
        return false;
    }
    struct stat opened;
    const bool removable = created && ::fstat(fd, &opened) == 0;
    const int flags = ::fcntl(fd, F_GETFL);
    bool written = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && writeWhole(fd, text);
    int error = errno == 0 ? EIO : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        if (removable) {
            removeIfSame(file, opened);
        }
        Log::error("Could not write file '%s': %s", file.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

} // namespace tavo::Board
