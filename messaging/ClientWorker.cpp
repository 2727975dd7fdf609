// The client's own threads: every delayed or deferred piece of work runs on
// the worker or the connector, so the library's callback threads never
// sleep, never wait for the library and never restart the client
// themselves. Only the worker's job queue is bounded; the work that must
// happen is held in flags and coalesced sets.
#include "messaging/Client.h"

#include <algorithm>

#include "foundation/JsonText.h"

namespace MQTT {

// Returns false when stopping or when kMaxWorkerJobs jobs are waiting, and logs a warning, outside
// the lock, only for the full queue.
bool Client::schedule(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(workerMutex);
        if (workerStopping)
            return false;
        if (jobs.size() < kMaxWorkerJobs) {
            jobs.push_back(std::move(job));
            workerWake.notify_one();
            return true;
        }
    }
    log(Log::Warning, "Too many pending jobs (%zu); dropping one.", kMaxWorkerJobs);
    return false;
}

// Tree topic changes come first, then planned refreshes one at a time, then jobs, and the lock is
// released around each so producers never wait on the work itself.
void Client::workerLoop()
{
    std::unique_lock<std::mutex> lock(workerMutex);
    while (!workerStopping) {
        if (!treeTopicChanges.empty()) {
            lock.unlock();
            applyTreeTopicChanges();
            lock.lock();
            continue;
        }
        if (!refreshesPlanned.empty()) {
            // refreshesPlanned is a set, so a path planned twice before it runs is refreshed once.
            const std::string path = *refreshesPlanned.begin();
            refreshesPlanned.erase(refreshesPlanned.begin());
            lock.unlock();
            updateLambdaTreeSubscriptions(path, true);
            lock.lock();
            continue;
        }
        if (jobs.empty()) {
            // There is no predicate, but the loop checks all three sources again on waking, so a
            // spurious wake does nothing.
            workerWake.wait(lock);
            continue;
        }
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            log(Log::Error, "Deferred work failed: %s", e.what());
        }
        lock.lock();
    }
}

// Restart comes before stray disconnect, then reconnect, then retries, and when nothing is due the
// loop sleeps until the earliest deadline.
void Client::connectorLoop()
{
    std::unique_lock<std::mutex> lock(workerMutex);
    while (!workerStopping) {
        const auto now = std::chrono::steady_clock::now();
        if (restartPlanned) {
            restartPlanned = false;
            lock.unlock();
            // A handler planned it: its reply must leave on the connection,
            // and under the root, that its request came in on.
            if (const int others = awaitHandlers(now + std::chrono::milliseconds(kHandlerWaitMs)); others > 0)
                log(Log::Warning, "Restarting while %d received message(s) are still handled; their replies may "
                    "miss the old root.", others);
            restart();
        } else if (strayDisconnectPlanned) {
            strayDisconnectPlanned = false;
            lock.unlock();
            // workerMutex is already released here, and reconnect takes lifecycleMutex the same
            // way, so the two locks are never taken in opposite orders.
            std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
            if (!running.load() && connection->isConnected())
                connection->disconnect(0);
        } else if (reconnectAt && *reconnectAt <= now) {
            reconnectAt.reset();
            lock.unlock();
            reconnect();
        } else if (retryAt && *retryAt <= now) {
            retryAt.reset();
            // The whole batch is taken, so plans that arrive while it runs start a new batch with
            // its own retryAt.
            const std::map<std::string, bool> due = std::exchange(retries, {});
            lock.unlock();
            logRefusals(due);
            for (const auto& [topic, subscribe] : due)
                subscribe ? connection->subscribe(topic, 0) : connection->unsubscribe(topic);
        } else {
            // The earliest deadline set, or an untimed wait when neither is set.
            const std::optional<TimePoint> next = !reconnectAt ? retryAt
                                                  : !retryAt   ? reconnectAt
                                                               : std::min(*reconnectAt, *retryAt);
            if (next)
                connectorWake.wait_until(lock, *next);
            else
                connectorWake.wait(lock);
            continue;
        }
        // Every branch that unlocked relocks before the loop condition is read.
        lock.lock();
    }
}

void Client::stopWorker()
{
    {
        std::lock_guard<std::mutex> lock(workerMutex);
        // Queued jobs and refreshes are discarded under the lock, and only then are both threads
        // woken and joined.
        workerStopping = true;
        jobs.clear();
        refreshesPlanned.clear();
    }
    workerWake.notify_all();
    connectorWake.notify_all();
    if (worker.joinable())
        worker.join();
    if (connector.joinable())
        connector.join();
}

void Client::beginConnect()
{
    {
        std::lock_guard<std::mutex> lock(workerMutex);
        // The library would report one outcome for two attempts.
        if (attemptInFlight)
            return;
        // attemptInFlight is cleared here only after an immediate refusal.
        attemptInFlight = true;
    }
    if (connection->connect())
        return;
    logRepeated(Log::Error, connectKey(), "Connection attempt refused; retrying in %d ms.", kRetryDelayMs);
    {
        std::lock_guard<std::mutex> lock(workerMutex);
        attemptInFlight = false;
    }
    scheduleReconnect();
}

// At most one reconnect is pending, and none is planned while an attempt is in flight.
void Client::scheduleReconnect()
{
    std::lock_guard<std::mutex> lock(workerMutex);
    if (reconnectAt || attemptInFlight)
        return;
    reconnectAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryDelayMs);
    connectorWake.notify_one();
}

void Client::reconnect()
{
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
    // Held under lifecycleMutex, so a client stopped or already connected by the time this runs
    // does nothing.
    if (running.load() && !connection->isConnected())
        beginConnect();
}

void Client::planRestart()
{
    std::lock_guard<std::mutex> lock(workerMutex);
    restartPlanned = true;
    connectorWake.notify_one();
}

void Client::planRetry(const std::string& topic, bool subscribe)
{
    std::lock_guard<std::mutex> lock(workerMutex);
    // Keyed by topic, so the last plan wins: subscribe then unsubscribe of one topic retries only
    // the unsubscribe.
    retries[topic] = subscribe;
    // Only the first plan of a batch sets the deadline, so all later plans go out at that first
    // plan plus kRetryDelayMs.
    if (!retryAt)
        retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryDelayMs);
    connectorWake.notify_one();
}

std::string Client::connectKey() const
{
    // Keyed by URL, so failed attempts against one broker collapse into one repeated error.
    return "connect " + settings().url;
}

void Client::logRefusals(const std::map<std::string, bool>& due) const
{
    // Gives at most one line per direction: three failed subscribes give "Failed to subscribe to 3
    // topics, 'a' among them", where 'a' comes first in map order.
    for (const bool subscribe : {true, false}) {
        const auto first = std::find_if(due.begin(), due.end(), [subscribe](const auto& entry) {
            return entry.second == subscribe;
        });
        if (first == due.end())
            continue;
        const auto count = static_cast<size_t>(std::count_if(due.begin(), due.end(), [subscribe](const auto& entry) {
            return entry.second == subscribe;
        }));
        const std::string topic = JsonText::cut(first->first);
        const char* const what = subscribe ? "subscribe to" : "unsubscribe from";
        if (count == 1)
            logRepeated(Log::Error, what, "Failed to %s topic '%s'", what, topic.c_str());
        else
            logRepeated(Log::Error, what, "Failed to %s %zu topics, '%s' among them; retrying them.", what, count,
                        topic.c_str());
    }
}

void Client::updateLambdaTreeSubscriptionsLater(const std::string& path)
{
    std::lock_guard<std::mutex> lock(workerMutex);
    // Coalesced by the set; the worker takes it up after any pending tree topic changes.
    refreshesPlanned.insert(path);
    workerWake.notify_one();
}

} // namespace MQTT
