/*
 * Provides the harness shared by the daemon benchmarks. DaemonRun writes a config file giving the
 * daemon its own broker URL, the base topic and a free TCP port, then starts it on its board's
 * device path. The benchmarks talk to it through LineSocket, which carries CRLF-terminated lines
 * over loopback TCP, and MqttRecorder, which queues time-stamped messages filled in by the MQTT
 * callback. runDaemonBenchmark starts a run, waits for the retained status, then hands the run and
 * a peer to the measurement; fail throws with the daemon's log appended, and any exception makes
 * the program return 1.
 */
#include "DaemonRun.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "lpc/LPCDriver.h"

namespace {

const std::string kBase = "tavo/lumacore";
constexpr int kBaud = 115200;
// A reply line longer than this is no reply of the daemon's.
constexpr size_t kMaxLine = 64 * 1024;

} // namespace

double msBetween(BenchClock::time_point start, BenchClock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

LineSocket::~LineSocket()
{
    if (mFd >= 0)
        close(mFd);
}

// The moved-from socket keeps -1, so only one destructor closes the descriptor.
LineSocket::LineSocket(LineSocket&& other) noexcept : mFd(other.mFd), mBuffered(std::move(other.mBuffered))
{
    other.mFd = -1;
}

// Swapping hands this socket's old descriptor to other, which closes it when it is destroyed.
LineSocket& LineSocket::operator=(LineSocket&& other) noexcept
{
    std::swap(mFd, other.mFd);
    std::swap(mBuffered, other.mBuffered);
    return *this;
}

bool LineSocket::connect(unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    const int on = 1;
    // Without TCP_NODELAY a short request could be held back to be merged with later data, which
    // would inflate the measured round trips.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    *this = LineSocket();
    mFd = fd;
    return true;
}

bool LineSocket::send(const std::string& line)
{
    const std::string wire = line + "\r\n";
    // MSG_NOSIGNAL turns a write to a closed peer into a failed send instead of SIGPIPE; a partial
    // send also counts as failure.
    return mFd >= 0 && ::send(mFd, wire.data(), wire.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(wire.size());
}

std::optional<std::string> LineSocket::next(int timeoutMs)
{
    const auto deadline = BenchClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Lines already buffered are handed out first, so one recv that brought "a\r\nb\r\n"
        // serves two calls before the socket is polled again.
        const size_t end = mBuffered.find('\n');
        if (end != std::string::npos) {
            std::string line = mBuffered.substr(0, end);
            mBuffered.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BenchClock::now()).count();
        pollfd readable{mFd, POLLIN, 0};
        // Gives up with no socket, more than kMaxLine octets buffered without a newline, a
        // deadline already passed, or a poll that timed out or failed.
        if (mFd < 0 || mBuffered.size() > kMaxLine || left < 0 || poll(&readable, 1, static_cast<int>(left)) <= 0)
            return std::nullopt;
        char chunk[4096];
        const ssize_t got = recv(mFd, chunk, sizeof chunk, 0);
        // Zero means the peer closed the connection; any text left after the last newline is never
        // returned.
        if (got <= 0)
            return std::nullopt;
        mBuffered.append(chunk, static_cast<size_t>(got));
    }
}

MqttRecorder::MqttRecorder(const std::string& url, const std::string& clientId) : mClient(url, clientId)
{
    // The callback runs on the MQTT client's thread, so the queue it fills is guarded by mMutex,
    // which waitFor also holds.
    mClient.set_message_callback([this](mqtt::const_message_ptr message) {
        Message stamped{message->get_topic(), message->get_payload_str(), BenchClock::now()};
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mMessages.push_back(std::move(stamped));
        }
        mArrived.notify_one();
    });
    mqtt::connect_options options;
    options.set_clean_session(true);
    mClient.connect(options)->wait();
}

MqttRecorder::~MqttRecorder()
{
    try {
        mClient.disconnect()->wait();
    } catch (const mqtt::exception&) {
    }
}

void MqttRecorder::subscribe(const std::string& topic)
{
    // Waiting for the subscription ensures a retained message on the topic will be queued before
    // any later waitFor runs.
    mClient.subscribe(topic, 1)->wait();
}

void MqttRecorder::publish(const std::string& topic, const std::string& payload)
{
    mClient.publish(topic, payload.data(), payload.size(), 0, false);
}

std::optional<MqttRecorder::Message> MqttRecorder::waitFor(const std::string& topic,
                                                           const std::function<bool(const nlohmann::json&)>& accept,
                                                           int timeoutMs)
{
    const auto deadline = BenchClock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        // Messages are consumed as they are examined: those on other topics or rejected by accept
        // are dropped, so a later call cannot see them.
        if (!mArrived.wait_until(lock, deadline, [this] { return !mMessages.empty(); }))
            return std::nullopt;
        Message message = std::move(mMessages.front());
        mMessages.pop_front();
        if (message.topic != topic)
            continue;
        // An unparsable payload reaches accept as a discarded JSON value rather than an exception.
        if (!accept || accept(nlohmann::json::parse(message.payload, nullptr, false)))
            return message;
    }
}

DaemonRun::DaemonRun(const nlohmann::json& device) : tcpPort(static_cast<unsigned short>(MosquittoBroker::freePort()))
{
    board.setLogging(false);
    nlohmann::json config = {
        {"mqtt", {{"url", broker.url()}, {"base", kBase}, {"clientId", "lumacore-under-bench"}}},
        {"tcp", {{"port", tcpPort}}}};
    if (!device.is_null())
        config["device"] = device;
    // The file must exist before start, which names it with -f.
    std::ofstream(daemon.dir().file("lumacore.json")) << config.dump(4);
}

void DaemonRun::start()
{
    daemon.start({"-d", board.devicePath(), "-e", "-f", daemon.dir().file("lumacore.json")});
}

LineSocket DaemonRun::connect(int timeoutMs)
{
    const auto deadline = BenchClock::now() + std::chrono::milliseconds(timeoutMs);
    LineSocket socket;
    // Retries every millisecond until the service listens, then requires a greeting starting with
    // "Lumacore ".
    while (!socket.connect(tcpPort)) {
        if (BenchClock::now() >= deadline)
            fail("the TCP service did not listen");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto greeting = socket.next(timeoutMs);
    if (!greeting || greeting->rfind("Lumacore ", 0) != 0)
        fail("no greeting, but \"" + greeting.value_or("(nothing)") + "\"");
    return socket;
}

void DaemonRun::awaitStatus(MqttRecorder& peer, int timeoutMs) const
{
    peer.subscribe(topic("status"));
    if (!peer.waitFor(topic("status"), nullptr, timeoutMs))
        fail("no retained status");
}

int runDaemonBenchmark(const char* program, int startMs, const std::function<void(DaemonRun&, MqttRecorder&)>& measure)
{
    try {
        if (!loggerNote().empty())
            std::printf("%s\n", loggerNote().c_str());
        DaemonRun run;
        run.start();
        MqttRecorder peer(run.broker.url(), "bench-peer");
        // Measurement starts only once the daemon has published its status.
        run.awaitStatus(peer, startMs);
        measure(run, peer);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.what());
        return 1;
    }
    return 0;
}

std::string DaemonRun::topic(const std::string& relative)
{
    return kBase + "/" + relative;
}

void DaemonRun::fail(const std::string& what) const
{
    // The daemon's standard error is appended so a failed figure shows what the daemon logged.
    throw std::runtime_error(what + "; the daemon's log:\n" + daemon.err());
}

std::string loggerNote()
{
    // With /dev/log present the note is empty and callers print nothing.
    if (access("/dev/log", F_OK) == 0)
        return "";
    return "note: no system logger here (/dev/log): the daemon's log lines go to /dev/console, the TCP requests' "
           "\"Request:\" lines among them";
}

std::vector<double> bareHeartbeatMs(size_t count)
{
    SimulatedBoard board;
    board.setLogging(false);
    // The same baud rate is used here as in the daemon-less exchange, so this figure is the
    // baseline the daemon's heartbeat is compared with.
    LPCDriver driver;
    if (driver.open(board.devicePath().c_str(), kBaud) != LPCDriver::NoError)
        throw std::runtime_error("the simulated board does not open");
    std::vector<double> times;
    times.reserve(count);
    while (times.size() < count) {
        const auto start = BenchClock::now();
        if (driver.heartbeat() != LPCDriver::NoError)
            throw std::runtime_error("a bare heartbeat failed");
        times.push_back(msBetween(start, BenchClock::now()));
    }
    driver.close();
    return times;
}
