// Raw terminal access for the microcontroller link. One octet per system
// call in the link's use; nothing is buffered in user space except the one
// octet that getline() looks at beyond a line end and must not lose.
#include "lpc/SerialPort.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The most octets one readBytes(buffer) call asks the device for; the buffer is sized to this
// first and then cut to what arrived.
constexpr size_t kReadChunk = 250;
// The read timeout the API layer's open uses; applyTimeout turns it into VTIME 10, so each read
// waits up to one second for its first octet.
constexpr int kApiReadTimeoutMs = 1000;

// Pairs a numeric baud rate with the termios constant that selects it.
struct Speed
{
    unsigned int rate;
    speed_t code;
};

// The rates both lookups know; 9600 is not listed, because it is their common fallback.
constexpr Speed kSpeeds[] = {
    {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Linear search; an unlisted rate such as 14400 yields B9600 with no error, so the port opens at
// 9600.
speed_t speedCode(unsigned int rate)
{
    for (const Speed& s : kSpeeds) {
        if (s.rate == rate) {
            return s.code;
        }
    }
    return B9600;
}

// The inverse lookup; a code that is not in the table reads as 9600.
unsigned int speedRate(speed_t code)
{
    for (const Speed& s : kSpeeds) {
        if (s.code == code) {
            return s.rate;
        }
    }
    return 9600;
}

// Maps milliseconds to VMIN/VTIME: -1 blocks for one octet, 0 returns at once with whatever waits,
// and anything else waits up to VTIME tenths for the first octet. Examples: 150 becomes 1 (100 ms,
// truncated), 50 is raised to 1, 30000 is capped at 255 (25.5 s), and -5 also ends as 1.
void applyTimeout(termios& t, int timeoutMs)
{
    if (timeoutMs == -1) {
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
    } else if (timeoutMs == 0) {
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
    } else {
        int tenths = timeoutMs / 100;
        if (tenths < 1) {
            tenths = 1;
        } else if (tenths > 255) {
            tenths = 255;
        }
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = static_cast<cc_t>(tenths);
    }
}

// What a read or write of a device that went away fails with.
bool vanishedError(int err)
{
    return err == EIO || err == ENXIO || err == ENODEV;
}

// Static text, so it outlives the call (unlike a strerror buffer).
const char* errorText(int err)
{
    // strerrordesc_np gives null for a number it does not know, hence the fallback text.
    const char* text = strerrordesc_np(err);
    return text ? text : "Unknown error";
}

} // namespace

// Holds the descriptor, the settings found at open, the last errno and the pushback octet;
// SerialPort forwards every call here.
class SerialPort::impl
{
public:
    // Closing here also restores the terminal settings saved at open.
    ~impl() { close(); }

    bool open(const std::string& device, int baud, int timeoutMs, int dataBits, int stopBits, int parity)
    {
        close();
        // Cleared here as well as in close, because close returns early when nothing is open, and
        // a failed earlier open can have set the flag through fail.
        vanished = false;
        // Non-blocking until configure has set CLOCAL: a UART whose carrier
        // is down would otherwise hold the open for ever. Child processes
        // (host commands) must not inherit the link.
        descriptor = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) {
            return fail();
        }
        // The device's own settings are saved before configure replaces them, so close can put
        // them back; if tcgetattr fails, configure is skipped and errno is recorded.
        const bool configured =
            tcgetattr(descriptor, &saved) == 0 ? configure(baud, timeoutMs, dataBits, stopBits, parity) : fail();
        // O_NONBLOCK is cleared on every path once the descriptor exists; otherwise reads would
        // return EAGAIN at once instead of following VMIN/VTIME.
        const int flags = fcntl(descriptor, F_GETFL);
        if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            return fail();
        }
        // configure's result is reported only after the blocking mode has been restored.
        return configured;
    }

    bool close()
    {
        if (descriptor < 0) {
            return true;
        }
        // The result of the restore is ignored, so a device that went away is still closed.
        tcsetattr(descriptor, TCSANOW, &saved);
        pushback = -1;
        vanished = false;
        const int result = ::close(descriptor);
        // The descriptor is forgotten even when close fails, so it is never closed twice.
        descriptor = -1;
        return result == 0 || fail();
    }

    // Builds the settings from zero rather than editing the current ones; local and output flags
    // stay 0, so the port is raw, with no echo, line editing or output processing. Data bits other
    // than 5 to 7 give 8, and any stopBits but 2 gives one.
    bool configure(int baud, int timeoutMs, int dataBits, int stopBits, int parity)
    {
        termios t;
        std::memset(&t, 0, sizeof t);
        switch (dataBits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
        }
        if (stopBits == 2) {
            t.c_cflag |= CSTOPB;
        }
        // 1 selects even parity, 2 odd; any other value means none.
        if (parity == 1) {
            t.c_cflag |= PARENB;
        } else if (parity == 2) {
            t.c_cflag |= PARENB | PARODD;
        }
        // CLOCAL makes the port ignore the modem lines, so reads and writes do not wait for
        // carrier; CREAD switches the receiver on.
        t.c_cflag |= CREAD | CLOCAL;
        const speed_t code = speedCode(static_cast<unsigned int>(baud));
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        // IGNPAR drops octets with framing or parity errors; every other input flag is off, so
        // there is no CR/LF translation and no XON/XOFF.
        t.c_iflag = IGNPAR;
        applyTimeout(t, timeoutMs);

        // Octets queued before the new settings, and any read-ahead octet, are discarded so they
        // cannot start the new session.
        pushback = -1;
        if (tcflush(descriptor, TCIFLUSH) != 0 || tcsetattr(descriptor, TCSANOW, &t) != 0) {
            return fail();
        }
        return true;
    }

    // True only when the octet went out; a write of 0 octets returns false without recording an
    // error.
    bool write(uint8_t octet)
    {
        const ssize_t n = ::write(descriptor, &octet, 1);
        return n == 1 || (n < 0 && fail());
    }

    // One write call: the result may be fewer than size, and 0 on an error, which is then recorded
    // in error.
    int writeBytes(const void* data, size_t size)
    {
        const ssize_t n = ::write(descriptor, data, size);
        if (n < 0) {
            fail();
            return 0;
        }
        return static_cast<int>(n);
    }

    // Hands out the pushback octet first; otherwise returns 0 to 255, or -1 on timeout or error.
    int read()
    {
        if (pushback >= 0) {
            return takePushback();
        }
        uint8_t octet;
        const ssize_t n = ::read(descriptor, &octet, 1);
        // Only errors of a vanished device are noted; others such as EINTR just give -1 and leave
        // error unchanged.
        if (n < 0 && vanishedError(errno)) {
            vanished = true;
        }
        return n == 1 ? octet : -1;
    }

    // Once set, vanished stays set until close or the next open.
    bool gone()
    {
        if (vanished) {
            return true;
        }
        pollfd device{descriptor, POLLIN, 0};
        // A poll with zero timeout never blocks; hang-up, error and invalid-descriptor are
        // reported whatever events were asked for.
        if (::poll(&device, 1, 0) == 1 && (device.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            vanished = true;
        }
        return vanished;
    }

    // One read of up to 250 octets; a pending pushback octet is returned alone as a one-octet
    // chunk. The result is the count: 0 on timeout or error.
    template <typename Buffer> int readChunk(Buffer& buffer)
    {
        buffer.assign(kReadChunk, 0);
        if (pushback >= 0) {
            buffer[0] = static_cast<typename Buffer::value_type>(takePushback());
            buffer.resize(1);
            return 1;
        }
        const ssize_t n = ::read(descriptor, &buffer[0], kReadChunk);
        if (n < 0) {
            fail();
            return 0;
        }
        buffer.resize(static_cast<size_t>(n));
        return static_cast<int>(n);
    }

    // Reads until n octets arrive or a read times out with 0. For example, n = 10 with 4 arrived
    // before the timeout gives 4 octets. An error discards what was read and returns empty.
    std::vector<uint8_t> readBytes(size_t n)
    {
        std::vector<uint8_t> out;
        if (n > 0 && pushback >= 0) {
            out.push_back(static_cast<uint8_t>(takePushback()));
        }
        while (out.size() < n) {
            const size_t have = out.size();
            // Room is made before each read, then the vector is cut back to what arrived.
            out.resize(n);
            const ssize_t got = ::read(descriptor, out.data() + have, n - have);
            if (got < 0) {
                fail();
                return {};
            }
            out.resize(have + static_cast<size_t>(got));
            if (got == 0) {
                break;
            }
        }
        return out;
    }

    // Appends to line without clearing it. The delimiter is tested first, so a CR or LF delimiter
    // still ends the line while the other is dropped. On timeout it returns false, with the
    // partial text kept in line.
    bool getline(std::string& line, char delim)
    {
        for (;;) {
            const int c = read();
            if (c < 0) {
                return false;
            }
            if (c == static_cast<uint8_t>(delim)) {
                return true;
            }
            if (c != '\r' && c != '\n') {
                line.push_back(static_cast<char>(c));
            }
        }
    }

    // Ends at the first CR or LF, or at a timeout, so an empty result can mean either. For
    // example, "ab\r\n" gives "ab" with the LF consumed.
    std::string getline()
    {
        std::string line;
        int c;
        while ((c = read()) >= 0) {
            if (c == '\r' || c == '\n') {
                swallowPairHalf(c);
                break;
            }
            line.push_back(static_cast<char>(c));
        }
        return line;
    }

    // Counts the octets the kernel holds plus the pushback octet; if the ioctl fails, only the
    // pushback counts.
    int available()
    {
        int waiting = 0;
        if (ioctl(descriptor, FIONREAD, &waiting) != 0) {
            fail();
            waiting = 0;
        }
        return waiting + (pushback >= 0 ? 1 : 0);
    }

    // Reads VMIN/VTIME back in whole tenths, so a 150 ms setting reads as 100. For VMIN above 1,
    // or VMIN 1 with a nonzero VTIME, it returns true and leaves *timeoutMs as it was.
    bool getReadTimeout(int* timeoutMs)
    {
        termios t;
        if (tcgetattr(descriptor, &t) != 0) {
            return fail();
        }
        if (t.c_cc[VMIN] == 1 && t.c_cc[VTIME] == 0) {
            *timeoutMs = -1;
        } else if (t.c_cc[VMIN] == 0) {
            *timeoutMs = t.c_cc[VTIME] * 100;
        }
        return true;
    }

    // Changes only VMIN/VTIME and keeps every other current setting.
    bool setReadTimeout(int timeoutMs)
    {
        termios t;
        if (tcgetattr(descriptor, &t) != 0) {
            return fail();
        }
        applyTimeout(t, timeoutMs);
        return tcsetattr(descriptor, TCSANOW, &t) == 0 || fail();
    }

    bool getLowLatency(bool& on)
    {
        serial_struct info;
        if (ioctl(descriptor, TIOCGSERIAL, &info) != 0) {
            return fail();
        }
        on = (info.flags & ASYNC_LOW_LATENCY) != 0;
        return true;
    }

    // Read-modify-write of the driver's serial info, so only the low-latency flag changes.
    bool setLowLatency(bool on)
    {
        serial_struct info;
        if (ioctl(descriptor, TIOCGSERIAL, &info) != 0) {
            return fail();
        }
        if (on) {
            info.flags |= ASYNC_LOW_LATENCY;
        } else {
            info.flags &= ~ASYNC_LOW_LATENCY;
        }
        return ioctl(descriptor, TIOCSSERIAL, &info) == 0 || fail();
    }

    // Reports the output speed; a code outside the table reads as 9600.
    bool getBaudrate(unsigned int& baud)
    {
        termios t;
        if (tcgetattr(descriptor, &t) != 0) {
            return fail();
        }
        baud = speedRate(cfgetospeed(&t));
        return true;
    }

    // As in configure, an unlisted rate sets 9600; other settings are kept.
    bool setBaudrate(unsigned int baud)
    {
        termios t;
        if (tcgetattr(descriptor, &t) != 0) {
            return fail();
        }
        const speed_t code = speedCode(baud);
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        return tcsetattr(descriptor, TCSANOW, &t) == 0 || fail();
    }

    // Discards both kernel queues and the pushback octet, so no stale input survives.
    bool flush()
    {
        pushback = -1;
        return tcflush(descriptor, TCIOFLUSH) == 0 || fail();
    }

    // Blocks until all written output has left the port.
    bool drain() { return tcdrain(descriptor) == 0 || fail(); }

    void setError(int err) { error = err; }

    int descriptor = -1;
    termios saved{};
    // A read or write failed as it does once the device went away; set by
    // the reading or writing thread, cleared by close.
    std::atomic<bool> vanished{false};
    // The errno of the last failure; a later success never clears it, so error() can report an old
    // failure.
    int error = 0;
    // An octet read ahead by getline(), handed out before the device's own.
    int pushback = -1;

private:
    // Returns false so callers can write `ok || fail()` and both record errno and fail in one
    // expression.
    bool fail()
    {
        setError(errno);
        if (vanishedError(errno)) {
            vanished = true;
        }
        return false;
    }

    int takePushback()
    {
        const int octet = pushback;
        pushback = -1;
        return octet;
    }

    // After a line end, consumes the other half of a CR LF or LF CR pair if
    // it is already waiting; any other waiting octet is kept for later.
    void swallowPairHalf(int lineEnd)
    {
        // Checks what is waiting first, so it never sits through the read timeout for a second
        // half that has not arrived. A lone "\r" returns at once; an LF arriving later then ends
        // the next getline as an empty line.
        int waiting = 0;
        if (ioctl(descriptor, FIONREAD, &waiting) != 0) {
            fail();
            return;
        }
        if (waiting <= 0) {
            return;
        }
        // The pushback is empty here, since getline's own read has just taken it, so this reads
        // the device.
        const int next = read();
        const int otherHalf = lineEnd == '\r' ? '\n' : '\r';
        // Any other octet is kept. For "\r\r", the second CR stays and ends the next line empty.
        if (next >= 0 && next != otherHalf) {
            pushback = next;
        }
    }
};

// The destructor is defaulted here, where impl is complete; destroying impl closes the port.
SerialPort::SerialPort() : mImpl(std::make_unique<impl>()) {}
SerialPort::~SerialPort() = default;

bool SerialPort::open(const std::string& device, int baud, int timeoutMs, int dataBits, int stopBits, int parity)
{
    return mImpl->open(device, baud, timeoutMs, dataBits, stopBits, parity);
}
bool SerialPort::close() { return mImpl->close(); }
bool SerialPort::configure(int baud, int timeoutMs, int dataBits, int stopBits, int parity)
{
    return mImpl->configure(baud, timeoutMs, dataBits, stopBits, parity);
}
bool SerialPort::write(uint8_t octet) { return mImpl->write(octet); }
int SerialPort::writeBytes(const std::string& data) { return mImpl->writeBytes(data.data(), data.size()); }
int SerialPort::writeBytes(const std::vector<uint8_t>& data) { return mImpl->writeBytes(data.data(), data.size()); }
int SerialPort::read() { return mImpl->read(); }
int SerialPort::readBytes(std::string& buffer) { return mImpl->readChunk(buffer); }
int SerialPort::readBytes(std::vector<uint8_t>& buffer) { return mImpl->readChunk(buffer); }
std::vector<uint8_t> SerialPort::readBytes(size_t n) { return mImpl->readBytes(n); }
bool SerialPort::getline(std::string& line, char delim) { return mImpl->getline(line, delim); }
std::string SerialPort::getline() { return mImpl->getline(); }
int SerialPort::available() { return mImpl->available(); }
bool SerialPort::getReadTimeout(int* timeoutMs) { return mImpl->getReadTimeout(timeoutMs); }
bool SerialPort::setReadTimeout(int timeoutMs) { return mImpl->setReadTimeout(timeoutMs); }
bool SerialPort::getLowLatency(bool& on) { return mImpl->getLowLatency(on); }
bool SerialPort::setLowLatency(bool on) { return mImpl->setLowLatency(on); }
bool SerialPort::getBaudrate(unsigned int& baud) { return mImpl->getBaudrate(baud); }
bool SerialPort::setBaudrate(unsigned int baud) { return mImpl->setBaudrate(baud); }
bool SerialPort::flush() { return mImpl->flush(); }
bool SerialPort::drain() { return mImpl->drain(); }
bool SerialPort::gone() { return mImpl->gone(); }
int SerialPort::error() const { return mImpl->error; }
std::string SerialPort::errorStr() const { return errorText(mImpl->error); }
// The raw descriptor, or -1 while closed.
int SerialPort::getUnderlying() const { return mImpl->descriptor; }

// Hooks for the API layer: port must point to a SerialPort, and open always uses the one-second
// read timeout.
bool API_serial_open(void* port, const char* device, uint32_t baud, uint8_t dataBits, uint8_t stopBits,
                     uint8_t parity)
{
    return static_cast<SerialPort*>(port)->open(device, static_cast<int>(baud), kApiReadTimeoutMs, dataBits,
                                                stopBits, parity);
}

bool API_serial_close(void* port) { return static_cast<SerialPort*>(port)->close(); }

bool API_serial_write(void* port, uint8_t octet) { return static_cast<SerialPort*>(port)->write(octet); }

// -1 when no octet came within the read timeout or the read failed.
int API_serial_read(void* port) { return static_cast<SerialPort*>(port)->read(); }

bool API_serial_flush(void* port) { return static_cast<SerialPort*>(port)->flush(); }

bool API_serial_gone(void* port) { return static_cast<SerialPort*>(port)->gone(); }

// The text of the last recorded errno, static so the API layer may keep the pointer.
const char* API_serial_errorStr(void* port) { return errorText(static_cast<SerialPort*>(port)->error()); }
