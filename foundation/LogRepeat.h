#pragma once
// A condition that repeats (a board that does not answer, a broker that is
// away, a peer that keeps sending malformed messages) is logged when it
// starts, summarised at most once a window while it lasts, and logged once
// when it ends, so that a daemon left alone for months keeps a small log.
// At debug level every report is written as it comes, after the count of
// its key's repeats not yet written.
//
// A key names one condition: a kind plus a node or request name, never a
// request id or a payload, so that a peer cannot make keys at will. The
// table holds kMaxKeys; a new key beyond that takes the place of the key
// reported least recently when that one has been quiet a whole window, and
// is otherwise counted under one overflow entry, whose first line is
// written and whose later ones are summarised like any key's.
//
// Threading: any thread may call any member. mMutex guards the table and is
// never held while a line is written, so a slow logger holds up only the
// thread that writes.

#include "foundation/Log.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class LogRepeat
{
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    // The end line from how many reports the condition had and how long
    // ago its first one came.
    using EndText = std::function<std::string(std::uint64_t reports, Clock::duration since)>;

    static constexpr std::chrono::minutes kWindow{10};
    static constexpr std::size_t kMaxKeys = 64;

    // prefix goes in front of every line written (a component's "[Name] ").
    explicit LogRepeat(std::string prefix = std::string(), Now now = Clock::now);

    // Writes text at level when key's condition starts (its first report,
    // or the first since it ended); counts a repeat, and writes
    // "<text> (repeated N times in the last M minutes)" at the first repeat
    // a window or more after the previous line of key.
    void report(Log::Level level, const std::string& key, const std::string& text);
    // Ends key's condition: when it was reported, writes endText's line at
    // level and forgets key; otherwise writes nothing.
    void end(const std::string& key, Log::Level level, const EndText& endText);
    // Writes the summary of every key with repeats not yet written (at the
    // stop) and starts their windows anew.
    void flush();

private:
    struct Entry {
        Log::Level level;
        std::string text;
        Clock::time_point firstAt;
        Clock::time_point windowAt; // when key's last line was written
        Clock::time_point lastAt;
        std::uint64_t reports;
        std::uint64_t pending; // repeats since key's last line
    };
    using Lines = std::vector<std::pair<Log::Level, std::string>>;

    // The entry key is counted under, made room for when new; null when
    // key is new and the table has room for it only as overflow.
    Entry* entryFor(const std::string& key, Clock::time_point now, Lines& lines);
    void summarise(Entry& entry, Clock::time_point now, Lines& lines) const;
    void write(const Lines& lines) const;

    const std::string mPrefix;
    const Now mNow;
    std::mutex mMutex;
    std::map<std::string, Entry> mEntries; // guarded by mMutex
    Entry mOverflow{};                     // guarded by mMutex; reports 0 while unused
};
