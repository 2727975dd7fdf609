/*
 * Tracks repeated conditions per key under mMutex, collecting the lines to write in a local vector
 * and writing them only after the lock is released. report gets its entry from entryFor and then
 * either starts it, writes every repeat at debug level, or counts the repeat as pending until a
 * window has passed. entryFor may evict the least recently reported key after summarising it.
 * summarise turns pending counts into one line and restarts the window. end forgets a key with a
 * caller-built line, and flush summarises everything. The clock is injected, so tests can move
 * time.
 */
#include "foundation/LogRepeat.h"

#include "foundation/String.h"

#include <algorithm>

LogRepeat::LogRepeat(std::string prefix, Now now) : mPrefix(std::move(prefix)), mNow(std::move(now))
{
}

void LogRepeat::report(Log::Level level, const std::string& key, const std::string& text)
{
    // Decided once per report, before the lock is taken.
    const bool everyLine = Log::enabled(Log::Debug);
    const Clock::time_point now = mNow();
    Lines lines;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // When a key is evicted to make room, its summary is appended to lines here.
        Entry* entry = entryFor(key, now, lines);
        if (!entry) {
            entry = &mOverflow;
        }
        // reports is 0 for a fresh entry or the unused overflow entry, so the whole entry is reset
        // and the text is written as a start.
        if (entry->reports == 0) {
            *entry = Entry{level, text, now, now, now, 1, 0};
            lines.emplace_back(level, text);
        } else {
            ++entry->reports;
            entry->lastAt = now;
            // The latest level and text replace the earlier ones, so a summary repeats the most
            // recent wording.
            entry->level = level;
            entry->text = text;
            if (everyLine) {
                // Repeats counted before the level was raised keep their count.
                summarise(*entry, now, lines);
                entry->windowAt = now;
                lines.emplace_back(level, text);
            } else {
                ++entry->pending;
                // For example, a start at 0:00 and repeats at 0:03 and 0:11 give, at 0:11, two
                // pending repeats eleven minutes after windowAt. That writes "(repeated 2 times in
                // the last 11 minutes)" and restarts the window.
                if (now - entry->windowAt >= kWindow) {
                    summarise(*entry, now, lines);
                }
            }
        }
    }
    write(lines);
}

void LogRepeat::end(const std::string& key, Log::Level level, const EndText& endText)
{
    Lines lines;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto found = mEntries.find(key);
        if (found == mEntries.end()) {
            return;
        }
        // Copied, because erase destroys the map's entry before endText uses it.
        const Entry entry = found->second;
        mEntries.erase(found);
        lines.emplace_back(level, endText(entry.reports, mNow() - entry.firstAt));
    }
    write(lines);
}

void LogRepeat::flush()
{
    const Clock::time_point now = mNow();
    Lines lines;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto& [key, entry] : mEntries) {
            summarise(entry, now, lines);
        }
        summarise(mOverflow, now, lines);
    }
    write(lines);
}

LogRepeat::Entry* LogRepeat::entryFor(const std::string& key, Clock::time_point now, Lines& lines)
{
    const auto found = mEntries.find(key);
    if (found != mEntries.end()) {
        return &found->second;
    }
    if (mEntries.size() >= kMaxKeys) {
        // Linear scan of at most kMaxKeys entries for the oldest lastAt.
        const auto quietest = std::min_element(mEntries.begin(), mEntries.end(), [](const auto& a, const auto& b) {
            return a.second.lastAt < b.second.lastAt;
        });
        // Even the quietest key was reported within a window, so nothing is evicted and the caller
        // counts the new key as overflow.
        if (now - quietest->second.lastAt < kWindow) {
            return nullptr;
        }
        // The evicted key's pending repeats are written rather than lost.
        summarise(quietest->second, now, lines);
        mEntries.erase(quietest);
    }
    Entry& entry = mEntries[key];
    // A reports of 0 makes report treat this key as a start.
    entry.reports = 0;
    return &entry;
}

void LogRepeat::summarise(Entry& entry, Clock::time_point now, Lines& lines) const
{
    if (entry.pending == 0) {
        return;
    }
    // Whole minutes, rounded down but never below 1: 30 s gives 1 and 11 min 40 s gives 11.
    const long long minutes =
        std::max<long long>(std::chrono::duration_cast<std::chrono::minutes>(now - entry.windowAt).count(), 1);
    const auto count = static_cast<unsigned long long>(entry.pending);
    // The overflow entry counts many conditions: its last text names only one.
    lines.emplace_back(entry.level, &entry == &mOverflow
                                        ? String::format("%llu more lines of other repeated conditions in the last %lld minutes", count, minutes)
                                        : String::format("%s (repeated %llu times in the last %lld minutes)",
                                                         entry.text.c_str(), count, minutes));
    entry.pending = 0;
    entry.windowAt = now;
}

void LogRepeat::write(const Lines& lines) const
{
    for (const auto& [level, text] : lines) {
        // Uses the text overload, so a '%' in the prefix or the text is printed as it stands.
        Log::print(level, mPrefix + text);
    }
}
