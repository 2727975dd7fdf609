// Daemon log-growth benchmark: the Release daemon at its default log level
// (harness/DaemonRun.h) left alone in four states at once, each with a board
// and a broker of its own, for the chosen time (25 minutes unless
// --minutes M or --seconds S say otherwise):
// - idle: a healthy board, the broker up, no peer;
// - board silent: the board answers nothing from the start of the time on;
// - broker down: the broker stopped from the start of the time on;
// - malformed gpio/set: a peer sends "{" on gpio/set once a second.
// Prints, per state, the lines and octets the daemon wrote after the first
// 10-minute window (a repeated line's summaries come once a window) as
// lines per hour and octets per day, with the load average beside them.
// A time of one window or less is measured over its second half, which
// then holds no summary: a first look, not the figure.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/DaemonRun.h"
#include "harness/Figures.h"

namespace {

constexpr int kStartMs = 30000;
constexpr auto kWindow = std::chrono::minutes(10);
constexpr auto kDefaultTime = std::chrono::minutes(25);

enum class State { Idle, BoardSilent, BrokerDown, MalformedSet };

const char* nameOf(State state)
{
    switch (state) {
    case State::Idle:
        return "idle, healthy board";
    case State::BoardSilent:
        return "board silent";
    case State::BrokerDown:
        return "broker down";
    default:
        return "a peer's malformed gpio/set each second";
    }
}

struct Growth {
    size_t firstLines = 0; // from the state's start to the measure's
    size_t lines = 0;
    size_t octets = 0;
    std::string error;
};

size_t linesIn(const std::string& text)
{
    size_t count = 0;
    for (const char c : text)
        count += c == '\n';
    return count;
}

// Held while a daemon is copied and started: a copy still open for writing
// when another thread starts its child would be inherited, and the child of
// the copy could not run ("Text file busy").
std::mutex startMutex;

// Runs one state for total, measuring the log written after settle.
Growth runState(State state, std::chrono::seconds total, std::chrono::seconds settle)
{
    Growth growth;
    try {
        std::unique_lock<std::mutex> starting(startMutex);
        // The status poll at its default period, named so a changed default
        // does not change the figures.
        DaemonRun run(nlohmann::json{{"statusPeriod", 5000}});
        MqttRecorder peer(run.broker.url(), "bench-peer");
        peer.subscribe(DaemonRun::topic("status"));
        run.start();
        if (!peer.waitFor(DaemonRun::topic("status"), nullptr, kStartMs))
            run.fail("no retained status");
        starting.unlock();
        if (state == State::BoardSilent)
            run.board.setSilent(true);
        if (state == State::BrokerDown)
            run.broker.stop();
        const size_t begun = run.daemon.err().size();
        const auto start = BenchClock::now();
        size_t settled = std::string::npos;
        while (BenchClock::now() - start < total) {
            if (state == State::MalformedSet)
                peer.publish(DaemonRun::topic("gpio/set"), "{");
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (settled == std::string::npos && BenchClock::now() - start >= settle)
                settled = run.daemon.err().size();
        }
        const std::string log = run.daemon.err();
        if (settled == std::string::npos)
            settled = log.size();
        growth.firstLines = linesIn(log.substr(begun, settled - begun));
        const std::string measured = log.substr(settled);
        growth.lines = linesIn(measured);
        growth.octets = measured.size();
    } catch (const std::exception& error) {
        growth.error = error.what();
    }
    return growth;
}

// The time from --minutes M or --seconds S; the default without either.
std::chrono::seconds chosenTime(int argc, char** argv)
{
    if (argc == 1)
        return kDefaultTime;
    const long value = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (value > 0 && std::string(argv[1]) == "--minutes")
        return std::chrono::minutes(value);
    if (value > 0 && std::string(argv[1]) == "--seconds")
        return std::chrono::seconds(value);
    throw std::invalid_argument("usage: bench_daemon_log [--minutes M | --seconds S]");
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::chrono::seconds total = chosenTime(argc, argv);
        const std::chrono::seconds settle = total > kWindow ? std::chrono::seconds(kWindow) : total / 2;
        const double hours = std::chrono::duration<double, std::ratio<3600>>(total - settle).count();
        const std::vector<State> states = {State::Idle, State::BoardSilent, State::BrokerDown, State::MalformedSet};
        std::vector<Growth> growths(states.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < states.size(); ++i)
            threads.emplace_back([&, i] { growths[i] = runState(states[i], total, settle); });
        for (std::thread& thread : threads)
            thread.join();
        if (const std::string note = loggerNote(); !note.empty())
            std::printf("%s\n", note.c_str());
        char text[512];
        for (size_t i = 0; i < states.size(); ++i) {
            if (!growths[i].error.empty())
                throw std::runtime_error(std::string(nameOf(states[i])) + ": " + growths[i].error);
            std::snprintf(text, sizeof text,
                          "%s: %.1f lines per hour, %.0f octets per day (%zu lines before %lld s, %zu from then "
                          "to %lld s; target <= 12.5 lines per hour)",
                          nameOf(states[i]), growths[i].lines / hours, growths[i].octets / hours * 24,
                          growths[i].firstLines, static_cast<long long>(settle.count()), growths[i].lines,
                          static_cast<long long>(total.count()));
            printFigure(text);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_daemon_log: %s\n", error.what());
        return 1;
    }
    return 0;
}
