/*
 * Tests SerialPort against a pseudo-terminal pair: each test opens the slave end of a PtyPair,
 * then either reads the terminal settings back with tcgetattr or moves octets through the master
 * end and checks what the port reports. The cases cover how open maps timeout, framing and baud to
 * termios, restoring the prior settings on close, recording errno on failure, line reading with
 * its one held-back octet, hang-up detection and the API_serial free functions. The fixture's
 * openPort may be called again on an already open port, which reopens it with the new settings.
 */
#include "lpc/SerialPort.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <termios.h>

#include "OpenRecorder.h"
#include "lpc/PtyPair.h"

namespace {

termios settingsOf(const SerialPort& port)
{
    termios t;
    // Filling the struct first means a failed tcgetattr hands back defined bytes rather than
    // uninitialised ones; the EXPECT records that failure without stopping the caller.
    std::memset(&t, 0xA5, sizeof t);
    EXPECT_EQ(tcgetattr(port.getUnderlying(), &t), 0);
    return t;
}

speed_t outSpeed(const SerialPort& port)
{
    // Only the output speed is read here; the input speed is checked separately where it matters.
    const termios t = settingsOf(port);
    return cfgetospeed(&t);
}

class SerialPortTest : public ::testing::Test
{
protected:
    // The defaults are 115200 baud, 8 data bits, 1 stop bit, parity code 0 and a 100 ms read
    // timeout.
    bool openPort(int timeoutMs = 100, int baud = 115200, int dataBits = 8, int stopBits = 1, int parity = 0)
    {
        // SerialPort::open takes the timeout third, after the baud rate, unlike this helper's
        // parameter order.
        return port.open(pty.slaveName(), baud, timeoutMs, dataBits, stopBits, parity);
    }

    // Declared before port, so port is destroyed first and closes while the pseudo-terminal still
    // exists.
    PtyPair pty;
    SerialPort port;
};

// The device opens without waiting for a carrier and stays out of child
// processes; once set up, reads wait as the timeout says, as before.
TEST_F(SerialPortTest, OpensWithoutWaitingForCarrierAndClosesOnExec)
{
    // The recorder must exist before the open so it sees that call; exactly one open of the path
    // is expected, made with O_NONBLOCK, which the port then clears again.
    OpenRecorder recorder(pty.slaveName());
    ASSERT_TRUE(openPort());
    ASSERT_EQ(recorder.flags().size(), 1u);
    EXPECT_NE(recorder.flags()[0] & O_NONBLOCK, 0);
    EXPECT_EQ(fcntl(port.getUnderlying(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(port.getUnderlying(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(SerialPortTest, ReadTimeoutMapsToVminVtime)
{
    struct Row
    {
        int timeoutMs;
        int vmin;
        int vtime;
    };
    // Milliseconds become VTIME tenths: 1000 gives 10, 250 truncates to 2, 99 still gives 1, 30000
    // is capped at 255, 0 gives a non-waiting read, and -1 blocks for one octet with VMIN 1. Each
    // row reopens the same port.
    const Row rows[] = {{1000, 0, 10}, {99, 0, 1},  {250, 0, 2}, {30000, 0, 255},
                        {-5, 0, 1},    {0, 0, 0},   {-1, 1, 0},  {100, 0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.timeoutMs);
        ASSERT_TRUE(openPort(row.timeoutMs));
        const termios t = settingsOf(port);
        EXPECT_EQ(t.c_cc[VMIN], row.vmin);
        EXPECT_EQ(t.c_cc[VTIME], row.vtime);
    }
}

TEST_F(SerialPortTest, ReadTimeoutReadsBackInTenths)
{
    ASSERT_TRUE(openPort(250));
    int timeout = 12345;
    ASSERT_TRUE(port.getReadTimeout(&timeout));
    // 250 ms was stored as VTIME 2, so it reads back as 200 ms; the last 50 ms are lost to the
    // tenths.
    EXPECT_EQ(timeout, 200);

    ASSERT_TRUE(port.setReadTimeout(-1));
    ASSERT_TRUE(port.getReadTimeout(&timeout));
    EXPECT_EQ(timeout, -1);

    ASSERT_TRUE(port.setReadTimeout(0));
    ASSERT_TRUE(port.getReadTimeout(&timeout));
    EXPECT_EQ(timeout, 0);

    // VMIN 2 stands for no timeout of this port: the output stays as it was.
    termios t = settingsOf(port);
    t.c_cc[VMIN] = 2;
    ASSERT_EQ(tcsetattr(port.getUnderlying(), TCSANOW, &t), 0);
    timeout = 777;
    EXPECT_TRUE(port.getReadTimeout(&timeout));
    EXPECT_EQ(timeout, 777);
}

TEST_F(SerialPortTest, CharacterFormatIsRawWithRequestedFraming)
{
    ASSERT_TRUE(openPort(100, 115200, 8, 1, 0));
    termios t = settingsOf(port);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB | PARODD | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    // Raw input: IGNPAR is the only input flag left set.
    EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNPAR));
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

    // A pseudo-terminal forces CS8 and clears PARENB whatever is asked, so
    // only the stop bits and the odd-parity flag show here.
    ASSERT_TRUE(openPort(100, 115200, 7, 2, 2));
    t = settingsOf(port);
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD), static_cast<tcflag_t>(CSTOPB | PARODD));

    ASSERT_TRUE(openPort(100, 115200, 5, 1, 1));
    t = settingsOf(port);
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD), 0u);

    ASSERT_TRUE(openPort(100, 115200, 9, 0, 3));
    t = settingsOf(port);
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD), 0u);
}

TEST_F(SerialPortTest, BaudRatesOutsideTheTableSelect9600)
{
    // 12345 and 4800 are both absent from the port's baud table, so open falls back to 9600 for
    // them.
    for (int baud : {9600, 12345, 4800}) {
        SCOPED_TRACE(baud);
        ASSERT_TRUE(openPort(100, baud));
        EXPECT_EQ(outSpeed(port), static_cast<speed_t>(B9600));
    }
    ASSERT_TRUE(openPort(100, 57600));
    EXPECT_EQ(outSpeed(port), static_cast<speed_t>(B57600));
    const termios t57600 = settingsOf(port);
    EXPECT_EQ(cfgetispeed(&t57600), static_cast<speed_t>(B57600));

    unsigned int baud = 0;
    // A rate this high is accepted by setBaudrate and read back exactly.
    ASSERT_TRUE(port.setBaudrate(4000000));
    ASSERT_TRUE(port.getBaudrate(baud));
    EXPECT_EQ(baud, 4000000u);

    // A speed the table does not know reads back as 9600.
    termios t = settingsOf(port);
    cfsetospeed(&t, B4800);
    cfsetispeed(&t, B4800);
    ASSERT_EQ(tcsetattr(port.getUnderlying(), TCSANOW, &t), 0);
    ASSERT_TRUE(port.getBaudrate(baud));
    EXPECT_EQ(baud, 9600u);
}

TEST_F(SerialPortTest, CloseRestoresTheSettingsFoundAtOpen)
{
    termios before;
    ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
    // Non-default line flags, VMIN and speed make it visible whether close puts back what open
    // found.
    before.c_lflag |= ICANON | ECHO;
    before.c_cc[VMIN] = 4;
    cfsetospeed(&before, B38400);
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &before), 0);

    {
        // Scoped so its destructor runs before the checks below, showing that destruction restores
        // the settings.
        SerialPort scoped;
        ASSERT_TRUE(scoped.open(pty.slaveName(), 115200, 1000, 8, 1, 0));
        termios during;
        ASSERT_EQ(tcgetattr(pty.slave(), &during), 0);
        EXPECT_EQ(during.c_lflag & ICANON, 0u);
    }
    termios after;
    ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
    EXPECT_EQ(after.c_cc[VMIN], 4);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B38400));

    ASSERT_TRUE(openPort());
    ASSERT_TRUE(port.close());
    EXPECT_EQ(port.getUnderlying(), -1);
    // Closing an already closed port still reports success.
    EXPECT_TRUE(port.close());
}

TEST_F(SerialPortTest, FailuresRecordTheSystemError)
{
    EXPECT_FALSE(port.open("/nonexistent/lpc", 115200, 100, 8, 1, 0));
    EXPECT_EQ(port.getUnderlying(), -1);
    EXPECT_EQ(port.error(), ENOENT);
    EXPECT_EQ(port.errorStr(), std::strerror(ENOENT));

    // Every operation on a closed port fails in its own shape: false, -1, 0 or an empty result.
    EXPECT_FALSE(port.write(0x41));
    EXPECT_EQ(port.error(), EBADF);
    EXPECT_EQ(port.read(), -1);
    EXPECT_EQ(port.available(), 0);
    EXPECT_FALSE(port.flush());
    EXPECT_FALSE(port.drain());
    std::string buffer;
    EXPECT_EQ(port.readBytes(buffer), 0);
    // The string is sized to 250 zero octets, the same 250-octet chunk that readBytes caps a read
    // at further down.
    EXPECT_EQ(buffer, std::string(250, '\0'));
    EXPECT_TRUE(port.readBytes(5).empty());
    EXPECT_EQ(port.error(), EBADF);

    // A later success leaves the recorded error in place.
    ASSERT_TRUE(openPort());
    // An open that succeeds leaves the recorded error unchanged.
    EXPECT_EQ(port.error(), EBADF);
}

TEST_F(SerialPortTest, LowLatencyFlagFailsOnAPseudoTerminal)
{
    ASSERT_TRUE(openPort());
    // Set beforehand so the check below shows that a failed getLowLatency leaves its output
    // untouched.
    bool on = true;
    EXPECT_FALSE(port.getLowLatency(on));
    EXPECT_EQ(port.error(), ENOTTY);
    EXPECT_TRUE(on);
    EXPECT_FALSE(port.setLowLatency(true));
    EXPECT_EQ(port.error(), ENOTTY);
}

TEST_F(SerialPortTest, MovesOctetsBothWays)
{
    ASSERT_TRUE(openPort(100));
    EXPECT_TRUE(port.write(0x7E));
    EXPECT_EQ(port.writeBytes(std::string("ab")), 2);
    EXPECT_EQ(port.writeBytes(std::vector<uint8_t>{0x00, 0xFF}), 2);
    EXPECT_TRUE(port.drain());
    EXPECT_EQ(pty.receive(5), (std::vector<uint8_t>{0x7E, 'a', 'b', 0x00, 0xFF}));

    pty.send({0xFF, 0x00, 0x10});
    // Waiting until all three octets are pending keeps available() from counting a partial
    // arrival.
    ASSERT_TRUE(pty.waitPending(3));
    EXPECT_EQ(port.available(), 3);
    EXPECT_EQ(port.read(), 0xFF);
    EXPECT_EQ(port.read(), 0x00);
    std::vector<uint8_t> buffer;
    EXPECT_EQ(port.readBytes(buffer), 1);
    EXPECT_EQ(buffer, std::vector<uint8_t>{0x10});

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.read(), -1);
    // With a 100 ms timeout the read waits one VTIME tenth before giving up; 80 ms leaves slack
    // for timer granularity. A timeout records no error.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
    EXPECT_EQ(port.error(), 0);
}

TEST_F(SerialPortTest, ReadBytesStopsAtCountOrSilence)
{
    ASSERT_TRUE(openPort(100));
    std::string text = "sentinel";
    // With nothing pending, the string is cleared and the count is zero.
    EXPECT_EQ(port.readBytes(text), 0);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(port.readBytes(0).empty());

    pty.send({1, 2, 3});
    ASSERT_TRUE(pty.waitPending(3));
    EXPECT_EQ(port.readBytes(2), (std::vector<uint8_t>{1, 2}));
    // Only one octet remains, so asking for five returns that one once the line falls silent.
    EXPECT_EQ(port.readBytes(5), (std::vector<uint8_t>{3}));

    // A gap well inside the silence bound, however long a loaded host
    // stretches the sender's sleep.
    ASSERT_TRUE(port.setReadTimeout(3000));
    std::thread late([this] {
        pty.send({4, 5});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty.send({6, 7});
    });
    // The 30 ms gap is far inside the 3000 ms silence bound, so a single call collects all four
    // octets.
    EXPECT_EQ(port.readBytes(4), (std::vector<uint8_t>{4, 5, 6, 7}));
    late.join();

    std::vector<uint8_t> big(600, 0x42);
    pty.send(big);
    ASSERT_TRUE(pty.waitPending(600));
    std::vector<uint8_t> chunk;
    // An empty vector receives at most 250 octets per call; the other 350 stay queued until the
    // flush.
    EXPECT_EQ(port.readBytes(chunk), 250);
    EXPECT_EQ(chunk.size(), 250u);
    port.flush();
}

TEST_F(SerialPortTest, GetlineWithDelimiterDropsLineEnds)
{
    ASSERT_TRUE(openPort(100));
    pty.send({'a', '\r', 'b', ';', 'c'});
    ASSERT_TRUE(pty.waitPending(5));
    std::string line = "x";
    EXPECT_TRUE(port.getline(line, ';'));
    // getline appends to what the string already held, drops '\r' and does not store the
    // delimiter.
    EXPECT_EQ(line, "xab");
    line.clear();
    // Silence before any delimiter returns false, with the partial line still handed back.
    EXPECT_FALSE(port.getline(line, ';'));
    EXPECT_EQ(line, "c");

    pty.send({'d', '\r', 'e', '\n'});
    ASSERT_TRUE(pty.waitPending(4));
    line.clear();
    EXPECT_TRUE(port.getline(line, '\n'));
    EXPECT_EQ(line, "de");
}

TEST_F(SerialPortTest, GetlineConsumesTheOtherHalfOfALineEndPair)
{
    ASSERT_TRUE(openPort(100));
    pty.send({'a', '\r', '\n', 'b'});
    ASSERT_TRUE(pty.waitPending(4));
    // "\r\n" counts as one line end, so 'b' is the next octet read.
    EXPECT_EQ(port.getline(), "a");
    EXPECT_EQ(port.read(), 'b');

    pty.send({'a', '\n', '\r', 'c', '\r'});
    ASSERT_TRUE(pty.waitPending(5));
    EXPECT_EQ(port.getline(), "a");
    // "\n\r" is also taken as one pair; "c\r" then ends at its lone '\r'.
    EXPECT_EQ(port.getline(), "c");

    pty.send({'t', 'a', 'i', 'l'});
    ASSERT_TRUE(pty.waitPending(4));
    // A trailing line with no line end is still returned once silence follows.
    EXPECT_EQ(port.getline(), "tail");
}

TEST_F(SerialPortTest, GetlineKeepsTheOctetItLookedAt)
{
    ASSERT_TRUE(openPort(100));
    // Each form of reading must see the octet after the line end.
    pty.send({'a', '\r', 'b', 'x', '\n', 'c', 'y', '\n', 'd', 'z', '\n', 'e'});
    ASSERT_TRUE(pty.waitPending(12));

    EXPECT_EQ(port.getline(), "a");
    // Of 12 octets, 'a' and '\r' are consumed; the 'b' getline looked at while checking for a pair
    // is kept, so available counts 10.
    EXPECT_EQ(port.available(), 10);
    EXPECT_EQ(port.read(), 'b');
    EXPECT_EQ(port.getline(), "x");

    std::vector<uint8_t> chunk;
    // readBytes returns the kept 'c' by itself.
    EXPECT_EQ(port.readBytes(chunk), 1);
    EXPECT_EQ(chunk, std::vector<uint8_t>{'c'});
    EXPECT_EQ(port.getline(), "y");

    // The kept 'd' comes first, followed by 'z' from the terminal.
    EXPECT_EQ(port.readBytes(2), (std::vector<uint8_t>{'d', 'z'}));
    EXPECT_EQ(port.read(), '\n');

    std::string line;
    // The kept 'e' reaches getline with a custom delimiter too.
    EXPECT_FALSE(port.getline(line, ';'));
    EXPECT_EQ(line, "e");
}

TEST_F(SerialPortTest, FlushDiscardsWaitingInput)
{
    ASSERT_TRUE(openPort(100));
    pty.send({'a', '\n', 'b', 'c'});
    ASSERT_TRUE(pty.waitPending(4));
    EXPECT_EQ(port.getline(), "a");
    // The flush discards both the octets still queued and any octet getline held back.
    ASSERT_TRUE(port.flush());
    EXPECT_EQ(port.available(), 0);
    EXPECT_EQ(port.read(), -1);
}

TEST_F(SerialPortTest, ReopeningAnOpenPortAppliesTheNewSettings)
{
    ASSERT_TRUE(openPort(250));
    // Reopening with -1 switches to a blocking read, VMIN 1, at the new speed.
    ASSERT_TRUE(openPort(-1, 57600));
    const termios t = settingsOf(port);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
    EXPECT_TRUE(port.write(0x33));
    EXPECT_EQ(pty.receive(1), std::vector<uint8_t>{0x33});
}

// Silence is no going: a read that times out leaves the port present. Once
// the far end hangs up, the port is gone, a write fails with EIO, and the
// next open starts present again.
TEST(SerialPortGone, HangUpIsGoneAndSilenceIsNot)
{
    // The port outlives the inner PtyPair, so its master end closes while the port is still open.
    SerialPort port;
    {
        PtyPair pty;
        ASSERT_TRUE(port.open(pty.slaveName(), 115200, 100, 8, 1, 0));
        EXPECT_EQ(port.read(), -1);
        EXPECT_FALSE(port.gone());
        EXPECT_TRUE(port.write(0x7E));
    }
    // The read after the far end has closed is what marks the port gone.
    EXPECT_EQ(port.read(), -1);
    EXPECT_TRUE(port.gone());
    EXPECT_FALSE(port.write(0x7E));
    EXPECT_EQ(port.error(), EIO);
    PtyPair next;
    ASSERT_TRUE(port.open(next.slaveName(), 115200, 100, 8, 1, 0));
    EXPECT_FALSE(port.gone());
}

TEST(SerialPortFreeFunctions, OpenTheLinkAt8N1WithOneSecondTimeout)
{
    PtyPair pty;
    SerialPort port;
    // The free function takes no timeout; its fixed one second shows up as VTIME 10.
    ASSERT_TRUE(API_serial_open(&port, pty.slaveName().c_str(), 57600, 8, 1, 0));
    termios t;
    ASSERT_EQ(tcgetattr(port.getUnderlying(), &t), 0);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 10);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
    EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB), static_cast<tcflag_t>(CS8));

    EXPECT_TRUE(API_serial_write(&port, 0x5A));
    EXPECT_EQ(pty.receive(1), std::vector<uint8_t>{0x5A});
    pty.send({0xA5});
    EXPECT_EQ(API_serial_read(&port), 0xA5);
    EXPECT_TRUE(API_serial_flush(&port));
    EXPECT_TRUE(API_serial_close(&port));
    EXPECT_EQ(port.getUnderlying(), -1);

    EXPECT_FALSE(API_serial_open(&port, "/nonexistent/lpc", 115200, 8, 1, 0));
    // The pointer taken here still reads the ENOENT text after the write below records EBADF, so a
    // later error does not overwrite text already handed out.
    const char* text = API_serial_errorStr(&port);
    EXPECT_FALSE(API_serial_write(&port, 0));
    EXPECT_STREQ(text, std::strerror(ENOENT));
    EXPECT_STREQ(API_serial_errorStr(&port), std::strerror(EBADF));
}

} // namespace
