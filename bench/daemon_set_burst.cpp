// Daemon set burst benchmark: the Release daemon on an unpaced simulated
// board and a private mosquitto (harness/DaemonRun.h). Run it through the
// tests' quiet-console launcher on a host without a system logger, so the
// daemon's log stays off the console as on a board with one. Sends a burst of 500 RPC
// sets of "config", 2-5 ms apart (QoS 0), first of "tcp" (each restarts the
// TCP service), then of the display brightness (each asks the board), and
// prints for each: the sets answered per second (from the first set sent
// to the last reply), the share answered (target: 100 %), and the time
// from the last set sent until a new subscriber's retained "config" equals
// the file.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "harness/DaemonRun.h"
#include "harness/Figures.h"

namespace {

constexpr int kStartMs = 30000;
constexpr int kSets = 500;
constexpr int kAnswerMs = 30000;
constexpr int kConvergeMs = 30000;

// Counts the replies to the burst as they arrive.
class ReplyCounter {
public:
    explicit ReplyCounter(const std::string& url) : mClient(url, "bench-replies")
    {
        mClient.set_message_callback([this](mqtt::const_message_ptr message) {
            if (message->get_payload_str().find("\"completed\":true") == std::string::npos)
                return;
            std::lock_guard<std::mutex> lock(mMutex);
            ++mAnswered;
            mLast = BenchClock::now();
        });
        mqtt::connect_options options;
        options.set_clean_session(true);
        mClient.connect(options)->wait();
        mClient.subscribe(DaemonRun::topic("config/set/response/bench/+"), 0)->wait();
    }
    ~ReplyCounter()
    {
        try {
            mClient.disconnect()->wait();
        } catch (const mqtt::exception&) {
        }
    }
    // Waits until count replies came or timeoutMs passed without a new one.
    void await(int count, int timeoutMs)
    {
        int seen = -1;
        for (auto quietSince = BenchClock::now(); msBetween(quietSince, BenchClock::now()) < timeoutMs;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::lock_guard<std::mutex> lock(mMutex);
            if (mAnswered >= count)
                return;
            if (mAnswered != seen) {
                seen = mAnswered;
                quietSince = BenchClock::now();
            }
        }
    }
    int answered()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mAnswered;
    }
    BenchClock::time_point last()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLast;
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mAnswered = 0;
    }

private:
    mqtt::async_client mClient;
    std::mutex mMutex;
    int mAnswered = 0;
    BenchClock::time_point mLast;
};

nlohmann::json fileOf(DaemonRun& run)
{
    std::ifstream file(run.daemon.dir().file("lumacore.json"));
    return nlohmann::json::parse(file, nullptr, false);
}

// Milliseconds from since until a new subscriber's retained "config"
// equals the file; -1 when it did not within kConvergeMs.
double convergedMs(DaemonRun& run, BenchClock::time_point since)
{
    while (msBetween(since, BenchClock::now()) < kConvergeMs) {
        MqttRecorder late(run.broker.url(), "bench-late");
        late.subscribe(DaemonRun::topic("config"));
        const auto retained = late.waitFor(DaemonRun::topic("config"), nullptr, 2000);
        if (retained && nlohmann::json::parse(retained->payload, nullptr, false) == fileOf(run))
            return msBetween(since, BenchClock::now());
    }
    return -1;
}

void measureBurst(DaemonRun& run, MqttRecorder& sender, ReplyCounter& replies, const char* name,
                  const std::function<nlohmann::json(int)>& makeSet)
{
    replies.reset();
    std::minstd_rand pace(90);
    std::uniform_int_distribution<int> gapUs(2000, 5000);
    const auto first = BenchClock::now();
    auto due = first;
    for (int n = 1; n <= kSets; ++n) {
        std::this_thread::sleep_until(due);
        sender.publish(DaemonRun::topic("config/set/request/bench/" + std::to_string(n)), makeSet(n).dump());
        due += std::chrono::microseconds(gapUs(pace));
    }
    const auto lastSent = BenchClock::now();
    replies.await(kSets, kAnswerMs);
    const int answered = replies.answered();
    const double seconds = msBetween(first, answered > 0 ? replies.last() : lastSent) / 1000.0;
    const double converged = convergedMs(run, lastSent);
    char text[320];
    std::snprintf(text, sizeof text,
                  "%s set burst, %d sets in %.2f s: %.0f sets answered per second, %.1f %% answered (target 100 %%), "
                  "retained \"config\" equal to the file %s",
                  name, kSets, msBetween(first, lastSent) / 1000.0, answered / seconds, 100.0 * answered / kSets,
                  converged < 0 ? "not within 30 s of the last set"
                                : (std::to_string(static_cast<long>(converged)) + " ms after the last set").c_str());
    printFigure(text);
}

} // namespace

int main()
{
    return runDaemonBenchmark("bench_daemon_set_burst", kStartMs, [](DaemonRun& run, MqttRecorder& sender) {
        ReplyCounter replies(run.broker.url());
        measureBurst(run, sender, replies, "\"tcp\"", [](int n) { return nlohmann::json{{"tcp", {{"x", n}}}}; });
        measureBurst(run, sender, replies, "display", [](int n) {
            return nlohmann::json{{"device", {{"display", {{"brightness", n % 101}}}}}};
        });
    });
}
