/*
 * Direct offers from publish() and the thread's re-offers of the queue front both go through
 * mOffer without mMutex held. run() pops the front only once the library has answered something
 * other than Full, reports other refusals through mRefused, and wakes drain() whenever it finds
 * the queue empty. stop() raises mStopping and wakes both condition variables so that run() and
 * drain() return.
 */
#include "messaging/Outbox.h"

#include <utility>

namespace MQTT {

namespace {

size_t octetsOf(const Outbox::Publication& publication)
{
    return publication.topic.size() + publication.payload.size();
}

// Kind Refused, not Full, so a caller never offers this publication again.
MQTTClient::PublishResult queueFull(size_t count, size_t octets)
{
    return {MQTTClient::PublishResult::Refused,
            "the outbox is full (" + std::to_string(count) + " publications, " + std::to_string(octets) +
                " octets waiting)"};
}

} // namespace

Outbox::Outbox(Offer offer, Refused refused, size_t maxCount, size_t maxOctets)
    : mOffer(std::move(offer)), mRefused(std::move(refused)), mMaxCount(maxCount), mMaxOctets(maxOctets)
{
    mThread = std::thread(&Outbox::run, this);
}

Outbox::~Outbox()
{
    stop();
}

void Outbox::publish(Publication publication)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (mStopping)
        return;
    // Only an empty queue allows a direct offer, so a new publication never overtakes one that
    // waits.
    if (mQueue.empty()) {
        lock.unlock();
        const MQTTClient::PublishResult result = mOffer(publication);
        if (result.kind != MQTTClient::PublishResult::Full) {
            if (result.kind != MQTTClient::PublishResult::Accepted)
                mRefused(publication, result);
            return;
        }
        lock.lock();
        // stop() may have begun while the lock was released; the publication is then dropped
        // without a word.
        if (mStopping)
            return;
    }
    if (queueLocked(publication))
        return;
    const MQTTClient::PublishResult full = queueFull(mQueue.size(), mOctets);
    lock.unlock();
    mRefused(publication, full);
}

bool Outbox::queueLocked(Publication& publication)
{
    // The front may be on its way to the library: it is never replaced.
    auto replaced = mQueue.end();
    if (publication.retained && !mQueue.empty()) {
        for (auto waiting = std::next(mQueue.begin()); waiting != mQueue.end(); ++waiting) {
            if (waiting->retained && waiting->topic == publication.topic) {
                replaced = waiting;
                break;
            }
        }
    }
    const bool replacing = replaced != mQueue.end();
    const size_t freed = replacing ? octetsOf(*replaced) : 0;
    const size_t octets = octetsOf(publication);
    // mOctets never exceeds mMaxOctets, so this subtraction cannot wrap. Example: max 100, 90
    // waiting, a replaced 30 freed: a 35-octet publication fits (35 ≤ 40). A replacement needs no
    // free slot.
    if ((!replacing && mQueue.size() >= mMaxCount) || octets > mMaxOctets - (mOctets - freed))
        return false;
    if (replacing)
        mQueue.erase(replaced);
    mOctets = mOctets - freed + octets;
    mQueue.push_back(std::move(publication));
    mWake.notify_one();
    return true;
}

bool Outbox::drain(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate also ends on stopping, so the trailing check returns false when stop() leaves
    // publications waiting.
    return mEmptied.wait_until(lock, deadline, [this] { return mQueue.empty() || mStopping; }) && mQueue.empty();
}

void Outbox::roomMade()
{
    mWake.notify_one();
}

void Outbox::stop()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    mEmptied.notify_all();
    // A thread cannot join itself, for example when mRefused stops the outbox from this thread.
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
        mThread.join();
}

void Outbox::run()
{
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStopping) {
        if (mQueue.empty()) {
            mEmptied.notify_all();
            mWake.wait(lock);
            continue;
        }
        // Only this thread removes the front, so the reference holds while
        // the lock is released.
        const Publication& front = mQueue.front();
        lock.unlock();
        const MQTTClient::PublishResult result = mOffer(front);
        lock.lock();
        if (result.kind == MQTTClient::PublishResult::Full) {
            // roomMade() or publish() can wake this wait early; the loop then offers the same
            // front again.
            mWake.wait_for(lock, kRetryWait);
            continue;
        }
        // The front stays queued until the library answers, so publications that arrive meanwhile
        // line up behind it.
        Publication done = std::move(mQueue.front());
        mOctets -= octetsOf(done);
        mQueue.pop_front();
        if (result.kind != MQTTClient::PublishResult::Accepted) {
            lock.unlock();
            mRefused(done, result);
            lock.lock();
        }
    }
}

} // namespace MQTT
