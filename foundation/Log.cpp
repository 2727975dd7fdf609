/*
 * Builds each log line from a steady-clock stamp, an optional ANSI colour and the message, then
 * hands it either to syslog or to an installed test sink. The level helpers, print with a format
 * and Logger::log all go through vprint, which puts the stamp and colour codes into the format
 * string itself. print with a text passes the text as an argument instead, so it is never read as
 * a format. Shared state is the colour flag, the start tick count and the sink pointer with its
 * atomic flag. Each of them is read without blocking on the normal path.
 */
#include "foundation/Log.h"

#include "foundation/String.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include <syslog.h>

namespace {

// Written by open and read by every line, possibly on other threads, hence atomic.
std::atomic<bool> Log_colorEnable{false};
// The steady clock's reading at Log::open: a step of the wall clock (a time
// service setting a board without a battery-backed clock) leaves the stamp
// alone.
std::atomic<std::chrono::steady_clock::rep> time_start{std::chrono::steady_clock::now().time_since_epoch().count()};

// Default foreground, so a coloured line does not tint whatever follows it on a terminal.
const char* const colorReset = "\033[39m";

// The sink: sinkInstalled lets the normal path skip the mutex.
std::atomic<bool> sinkInstalled{false};
std::mutex sinkMutex; // guards sinkFunction
std::shared_ptr<const Log::Sink> sinkFunction;

// Hands back a shared_ptr copy, so the sink stays alive while it runs even if setSink replaces or
// clears it meanwhile.
std::shared_ptr<const Log::Sink> currentSink()
{
    // The acquire pairs with the release store in setSink; with no sink the mutex is never taken.
    if (!sinkInstalled.load(std::memory_order_acquire)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(sinkMutex);
    return sinkFunction;
}

int priorityOf(Log::Level level)
{
    switch (level) {
    case Log::Error:
        return LOG_ERR;
    case Log::Warning:
        return LOG_WARNING;
    case Log::Info:
        return LOG_INFO;
    default:
        return LOG_DEBUG;
    }
}

const char* colorOf(Log::Level level)
{
    switch (level) {
    case Log::Error:
        return "\033[31m";
    case Log::Warning:
        return "\033[33m";
    case Log::Info:
        return "\033[39m";
    case Log::Debug:
        return "\033[35m";
    default:
        return "";
    }
}

int maskOf(Log::Level level)
{
    switch (level) {
    case Log::Error:
        return LOG_UPTO(LOG_ERR);
    case Log::Warning:
        return LOG_UPTO(LOG_WARNING);
    case Log::Info:
        return LOG_UPTO(LOG_INFO);
    default:
        return LOG_UPTO(LOG_DEBUG);
    }
}

double secondsSinceOpen()
{
    // The stored tick count is rebuilt as a duration and subtracted. For example, on a nanosecond
    // clock, a start at 5000000000 and a reading of 6250000000 give 1.25 s, printed as "[
    // 1.250] ".
    const std::chrono::steady_clock::duration since =
        std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(time_start.load());
    return std::chrono::duration<double>(since).count();
}

std::string stamp()
{
    return String::format("[%9.03f] ", secondsSinceOpen());
}

std::string colored(Log::Level level, const std::string& text)
{
    if (!Log_colorEnable.load()) {
        return text;
    }
    // The reset code always follows, so a level colour never leaks into the next line.
    return colorOf(level) + text + colorReset;
}

// The system logger's own mask decides, so a sink sees what syslog would.
bool passesMask(int priority)
{
    // setlogmask(0) reads the current mask without changing it.
    return (LOG_MASK(priority) & setlogmask(0)) != 0;
}

} // namespace

bool Log::open(const char* ident, bool toStderr, bool color)
{
    if (!sinkInstalled.load()) {
        // LOG_NDELAY connects at once. LOG_CONS falls back to the console when the logger cannot
        // be reached. LOG_PERROR adds the stderr copy.
        openlog(ident, LOG_CONS | LOG_NDELAY | (toStderr ? LOG_PERROR : 0), LOG_LOCAL1);
    }
    Log_colorEnable.store(color);
    // Lines logged before the first open are stamped from static initialisation.
    time_start.store(std::chrono::steady_clock::now().time_since_epoch().count());
    return true;
}

bool Log::close()
{
    if (!sinkInstalled.load()) {
        closelog();
    }
    return true;
}

void Log::setLevel(Level level)
{
    // LOG_UPTO sets every priority bit up to and including its argument, so Warning also passes
    // LOG_ERR and the more severe system priorities.
    setlogmask(maskOf(level));
}

bool Log::enabled(Level level)
{
    return passesMask(priorityOf(level));
}

void Log::vprint(Level level, const char* fmt, va_list args)
{
    const int priority = priorityOf(level);
    // The colour codes and the stamp digits contain no '%', so the caller's arguments still line
    // up with fmt's conversions.
    const std::string format = stamp() + colored(level, fmt);
    if (const auto sink = currentSink()) {
        // The mask is checked here because vsyslog's own filtering is bypassed. args are consumed
        // only when the line passes.
        if (passesMask(priority)) {
            (*sink)(priority, String::vformat(format.c_str(), args));
        }
        return;
    }
    vsyslog(priority, format.c_str(), args);
}

void Log::print(Level level, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vprint(level, fmt, args);
    va_end(args);
}

void Log::print(Level level, const std::string& text)
{
    const int priority = priorityOf(level);
    const double seconds = secondsSinceOpen();
    const std::string body = colored(level, text);
    // The text goes through "%s" in both paths, so a '%' in it is never read as a conversion.
    if (const auto sink = currentSink()) {
        if (passesMask(priority)) {
            (*sink)(priority, String::format("[%9.03f] %s", seconds, body.c_str()));
        }
        return;
    }
    syslog(priority, "[%9.03f] %s", seconds, body.c_str());
}

void Log::error(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vprint(Error, fmt, args);
    va_end(args);
}

void Log::warning(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vprint(Warning, fmt, args);
    va_end(args);
}

void Log::info(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vprint(Info, fmt, args);
    va_end(args);
}

void Log::debug(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vprint(Debug, fmt, args);
    va_end(args);
}

void Log::setSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (sink) {
        // Callers that already copied the previous pointer keep that older sink alive until their
        // line is done.
        sinkFunction = std::make_shared<const Sink>(std::move(sink));
        sinkInstalled.store(true, std::memory_order_release);
    } else {
        // A reader that saw the flag still true then finds a null pointer under the mutex and
        // falls back to syslog.
        sinkInstalled.store(false, std::memory_order_release);
        sinkFunction.reset();
    }
}

Logger::Logger(const std::string& name) : mName(name)
{
}

Logger::~Logger() = default;

void Logger::log(Log::Level level, const char* fmt, ...) const
{
    // The name becomes part of the format string, ahead of the caller's conversions.
    const std::string format = "[" + mName + "] " + fmt;
    va_list args;
    va_start(args, fmt);
    Log::vprint(level, format.c_str(), args);
    va_end(args);
}
