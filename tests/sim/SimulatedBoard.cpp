/*
 * Runs the board's side of the link: each frame the line delivers is decoded, possibly missed,
 * answered, logged, and its reply handed back to the line. onFrame drives that path: it first
 * carries out a delayed reset's reboot, then asks misses whether the board hears the request, then
 * lets answer build the reply from a forced reply, a refusal or the device, which may arm a
 * reboot. The public controls only set state under mMutex, which onFrame, misses and answer read
 * on the line's thread; the lock is released around each call into the device and the line.
 * requestTimes and waitForRequests read the log that onFrame appends after the device has acted.
 */
#include "sim/SimulatedBoard.h"

#include "sim/SimWire.h"

#include <chrono>
#include <algorithm>
#include <set>
#include <utility>

namespace {

// Values for the Type field: replies carry kTypeResponse, unasked messages kTypeIndication.
constexpr int kTypeResponse = 1;
constexpr int kTypeIndication = 2;

API_Message_t makeMessage(uint8_t id, int type, int error, uint16_t seqNo, const std::vector<uint8_t>& data)
{
    API_Message_t message{};
    message.ID = id;
    message.Type = type;
    message.Error = error;
    message.SeqNo = seqNo;
    // Data longer than the message's buffer is cut to sizeof Data, so Size never exceeds it.
    message.Size = static_cast<uint16_t>(std::min(data.size(), sizeof message.Data));
    std::copy(data.begin(), data.begin() + message.Size, message.Data);
    return message;
}

} // namespace

SimulatedBoard::SimulatedBoard()
    : mLine([this](const std::vector<uint8_t>& payload, double receivedMs, bool lost) {
          onFrame(payload, receivedMs, lost);
      })
{
}

std::vector<uint8_t> SimulatedBoard::encode(const API_Message_t& message)
{
    std::vector<uint8_t> payload(API_HEADER_SIZE + message.Size);
    API_message_serialise(&message, payload.data());
    return payload;
}

void SimulatedBoard::onFrame(const std::vector<uint8_t>& payload, double receivedMs, bool lost)
{
    // Only frames that hold exactly one message; the host's link layer never
    // sends others.
    API_Message_t request{};
    // A frame that does not decode to exactly its own length is dropped before logging, so it is
    // neither logged nor answered.
    if (API_message_deserialise(&request, payload.data(), static_cast<uint16_t>(payload.size())) !=
        static_cast<int>(payload.size()))
        return;
    bool rebootDue = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // A delayed reset fires on the first request at or after its time, and the deaf window
        // counts from mRebootAtMs. For example, with a reset at 1000, a delay of 200 and a reboot
        // of 500, a request at 1300 triggers the reboot and is itself missed, since the board
        // stays deaf until 1700.
        if (mRebootAtMs > 0 && receivedMs >= mRebootAtMs) {
            rebootDue = true;
            mRebootEndsMs = mRebootAtMs + mPendingRebootMs;
            mRebootAtMs = 0;
        }
    }
    if (rebootDue)
        mDevice.access([](SimDeviceState& s) { return sim::reboot(s), 0; });
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // A request the line already lost skips misses by short-circuit, so no loss count is spent
        // on it.
        lost = lost || misses(request, receivedMs);
    }
    // The device acts before the request is logged and the reply goes out
    // after: whoever sees the request in the log sees its effect, and whoever
    // got the reply finds the request in the log.
    std::vector<uint8_t> reply;
    if (!lost)
        reply = answer(request, receivedMs);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mLogging)
            mLog.push_back(LoggedRequest{receivedMs, request, lost});
    }
    mLogged.notify_all();
    // An empty reply means the request was lost or the board went deaf instead of answering.
    if (!reply.empty())
        mLine.sendReply(reply, receivedMs);
}

bool SimulatedBoard::misses(const API_Message_t& request, double receivedMs)
{
    // A request with no data counts as sub-identifier 0.
    const uint8_t subId = request.Size > 0 ? request.Data[0] : 0;
    if (receivedMs < mRebootEndsMs || mUnheard.count({request.ID, subId}) > 0)
        return true;
    const int argument = request.Size > 1 ? request.Data[1] : -1;
    // A loss armed for this request's first argument is used before one armed for any argument
    // (-1). With Size of 1 or less, argument is -1 and both passes look up the same key.
    for (const int wanted : {argument, -1}) {
        const auto it = mLoseNext.find({request.ID, subId, wanted});
        if (it != mLoseNext.end()) {
            if (--it->second == 0)
                mLoseNext.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> SimulatedBoard::answer(const API_Message_t& request, double receivedMs)
{
    const uint8_t subId = request.Size > 0 ? request.Data[0] : 0;
    std::vector<uint8_t> data;
    int error = 0;
    bool forced = false;
    uint8_t id = request.ID;
    uint16_t seqNo = request.SeqNo;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // A forced reply takes precedence over the refusal function, and both bypass the device,
        // so the request leaves the board's state unchanged.
        const auto it = mForced.find({request.ID, subId});
        if (it != mForced.end()) {
            forced = true;
            error = it->second.error;
            data = it->second.data;
        } else if (const int refused = mRefusal ? mRefusal(request) : 0; refused != 0) {
            forced = true;
            error = refused;
            data = {subId};
        }
        // Each counter mangles one reply per unit, whether the reply is forced or comes from the
        // device.
        if (mWrongSeqNo > 0) {
            --mWrongSeqNo;
            seqNo = static_cast<uint16_t>(seqNo + 1);
        }
        if (mWrongId > 0) {
            --mWrongId;
            // Flips the top bit: ID 11 becomes 139.
            id ^= 0x80;
        }
    }
    if (!forced) {
        const SimReply reply = mDevice.handle(request.ID, request.Type, request.Data, request.Size);
        error = reply.error;
        // The reply's data starts with the request's sub-identifier, except when the request
        // carried no data.
        if (request.Size > 0)
            data.push_back(subId);
        data.insert(data.end(), reply.values.begin(), reply.values.end());
        // A successful request (1, 9) is a reset; its reboot and delay times come from the
        // device's state.
        const bool reset = request.ID == 1 && subId == 9 && error == 0;
        const auto [rebootMs, delayMs] = reset ? mDevice.access([](SimDeviceState& s) {
            return std::make_pair(s.rebootMs, s.resetDelayMs);
        })
                                               : std::make_pair(0, 0);
        // With a delay, the reset is answered now and the reboot waits for onFrame. Without a
        // delay but with a reboot time, the board goes deaf at once and sends no reply.
        if (delayMs > 0) {
            std::lock_guard<std::mutex> lock(mMutex);
            mRebootAtMs = receivedMs + delayMs;
            mPendingRebootMs = rebootMs;
        } else if (rebootMs > 0) {
            std::lock_guard<std::mutex> lock(mMutex);
            mRebootEndsMs = receivedMs + rebootMs;
            return {};
        }
    }
    return encode(makeMessage(id, kTypeResponse, error, seqNo, data));
}

void SimulatedBoard::restart(int silentMs)
{
    mDevice.access([](SimDeviceState& s) { return sim::reboot(s), 0; });
    std::lock_guard<std::mutex> lock(mMutex);
    // max keeps a longer deaf window already in force from being shortened.
    mRebootEndsMs = std::max(mRebootEndsMs, SimLine::nowMs() + silentMs);
}

void SimulatedBoard::replyWithWrongSeqNo(int count)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mWrongSeqNo = count;
}

void SimulatedBoard::replyWithWrongId(int count)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mWrongId = count;
}

void SimulatedBoard::forceReply(uint8_t id, uint8_t subId, int error, const std::vector<uint8_t>& data)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mForced[{id, subId}] = Forced{error, data};
}

void SimulatedBoard::clearForcedReplies()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mForced.clear();
}

void SimulatedBoard::refuseRequests(std::function<int(const API_Message_t& request)> refusal)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRefusal = std::move(refusal);
}

void SimulatedBoard::sendIndication(uint8_t id, uint8_t subId, const std::vector<uint8_t>& values)
{
    std::vector<uint8_t> data{subId};
    data.insert(data.end(), values.begin(), values.end());
    mLine.sendFrame(encode(makeMessage(id, kTypeIndication, 0, 0, data)));
}

void SimulatedBoard::sendMessage(const API_Message_t& message)
{
    mLine.sendFrame(encode(message));
}

void SimulatedBoard::sendMessagesEvery(int periodMs, std::function<API_Message_t(int n)> make)
{
    SimLine::FrameSource source;
    if (make)
        source = [make = std::move(make)](int n) { return encode(make(n)); };
    mLine.sendEvery(periodMs, std::move(source));
}

void SimulatedBoard::hearRequests(uint8_t id, uint8_t subId, bool on)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (on)
        mUnheard.erase({id, subId});
    else
        mUnheard.insert({id, subId});
}

void SimulatedBoard::loseNextRequests(uint8_t id, uint8_t subId, int count, std::optional<uint8_t> firstArgument)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // -1 stands for any first argument; it is an entry separate from one for a given argument, so
    // both can be armed at once.
    const auto key = std::make_tuple(id, subId, firstArgument ? int{*firstArgument} : -1);
    if (count > 0)
        mLoseNext[key] = count;
    else
        mLoseNext.erase(key);
}

void SimulatedBoard::sendHighGAlarm(uint32_t milliG)
{
    // Indication (11, 2) with the value as four big-endian octets.
    sendIndication(11, 2, sim::be32(milliG));
}

std::vector<double> SimulatedBoard::requestTimes(uint8_t id, uint8_t subId) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<double> times;
    std::set<uint16_t> seen;
    for (const LoggedRequest& logged : mLog) {
        const API_Message_t& m = logged.message;
        // Lost requests and requests without data are skipped; seen keeps only the first arrival
        // of each sequence number among matching requests.
        if (!logged.lost && m.ID == id && m.Size > 0 && m.Data[0] == subId && seen.insert(m.SeqNo).second)
            times.push_back(logged.timeMs);
    }
    return times;
}

void SimulatedBoard::setLogging(bool on)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mLogging = on;
}

std::vector<SimulatedBoard::LoggedRequest> SimulatedBoard::requests() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mLog;
}

bool SimulatedBoard::waitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate is checked before waiting, so a log that already holds count entries returns
    // true at once; with logging off, the log no longer grows and the wait can only time out.
    return mLogged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return mLog.size() >= count; });
}
