#pragma once
// MQTT::Outbox: the publications the MQTT library could not take at once,
// handed to it again, in order, by a thread of the outbox's own. The
// library keeps at most 100 publications of its own waiting for its send
// thread, and it refuses the next one outright; its send thread shares a
// lock with the thread that delivers received messages, so a run of
// handlers (a burst of sets, each saving the file) can keep it from
// sending long enough to fill that buffer.
//
// A publication goes to the library at once while nothing waits here;
// otherwise, or when the library's buffer is full, it waits here behind
// the others. A retained publication replaces a retained one on the same
// topic that still waits (only the latest value of a retained topic
// matters to a peer), and takes the place at the end of the queue. The
// queue holds at most maxCount publications and maxOctets octets of topics
// and payloads: a publication beyond them is refused, with the reason, and
// the publications already waiting still go out.
//
// Threading: publish, drain, roomMade and stop may be called from any
// thread, the library's callback threads included: none of them waits for
// the library. The outbox's thread alone offers waiting publications, and
// only it calls the library for them; mMutex guards the queue and is never
// held while offer or refused run. The front of the queue stays there while
// it is offered, so a publication of another thread never overtakes one
// that waits: publications leave in order per publishing thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "messaging/MQTTClient.h"

namespace MQTT {

class Outbox
{
public:
    struct Publication
    {
        std::string topic;
        std::string payload;
        int qos;
        bool retained;
    };
    // Hands one publication to the library; its answer says whether to keep it.
    using Offer = std::function<MQTTClient::PublishResult(const Publication&)>;
    // Told of each publication dropped: its refusal, or the queue's.
    using Refused = std::function<void(const Publication&, const MQTTClient::PublishResult&)>;

    static constexpr size_t kMaxCount = 4096;
    static constexpr size_t kMaxOctets = 16 * 1024 * 1024;
    // How long the thread waits for the library to make room before it
    // offers the front again, should no delivery wake it earlier.
    static constexpr std::chrono::milliseconds kRetryWait{2};

    // Starts the thread.
    Outbox(Offer offer, Refused refused, size_t maxCount = kMaxCount, size_t maxOctets = kMaxOctets);
    // stop().
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Offers publication at once when nothing waits, else queues it; a
    // publication the library refuses for good, or that the queue has no
    // room for, goes to refused.
    void publish(Publication publication);
    // Waits until nothing waits or until deadline; true when nothing waits.
    bool drain(std::chrono::steady_clock::time_point deadline);
    // The library took a publication off its buffer: the front is offered
    // again at once.
    void roomMade();
    // Ends the thread; what still waits is dropped without a word.
    void stop();

private:
    void run();
    // Adds publication at the end, in place of a retained one of its topic
    // that waits behind the front; false when there is no room for it.
    bool queueLocked(Publication& publication);

    const Offer mOffer;
    const Refused mRefused;
    const size_t mMaxCount;
    const size_t mMaxOctets;

    std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mEmptied;
    std::list<Publication> mQueue;
    size_t mOctets = 0;
    bool mStopping = false;
    std::thread mThread;
};

} // namespace MQTT
