// Dispatch of every received message to a waiting command(), an internal or
// external command, an RPC handler or a waiting rpc().
#include "messaging/Client.h"

#include <algorithm>

#include "foundation/JsonText.h"
#include "foundation/String.h"
#include "foundation/Utils.h"
#include "messaging/PasswordMask.h"

namespace MQTT {

namespace {
// Received messages this thread is handling (a handler may stop the client).
thread_local int handlerDepth = 0;

// The answer to a message whose payload was too large to be taken.
const char* const kPayloadTooLarge = "Payload too large";

const std::string& keyOf(const std::string& key) { return key; }
template <typename Value>
const std::string& keyOf(const std::pair<const std::string, Value>& entry)
{
    return entry.first;
}

// The first entry (in key order) whose key, as a pattern, matches topic.
template <typename Table>
typename Table::const_iterator firstMatch(const Table& table, const std::string& topic)
{
    // Keys are patterns, so this scans in the table's order rather than looking up, and the first
    // pattern that matches wins even when several would; the received topic is passed to
    // topicMatch first and the pattern second.
    return std::find_if(table.begin(), table.end(),
                        [&topic](const auto& entry) { return Client::topicMatch(topic, keyOf(entry)); });
}
} // namespace

// A handler is counted only while messages are accepted. When they are refused, the post-increment
// gives FirstRefused for the first drop after refuseMessages reset the counter and Refused for
// each later one. handlerDepth records how many handlers this thread is running.
Client::Entry Client::enterHandler()
{
    std::lock_guard<std::mutex> lock(handlersMutex);
    if (messagesRefused)
        return droppedMessages++ == 0 ? Entry::FirstRefused : Entry::Refused;
    ++activeHandlers;
    ++handlerDepth;
    return Entry::Taken;
}

// Must follow each Taken from enterHandler. notify_all wakes awaitHandlers so it rechecks its
// predicate.
void Client::leaveHandler()
{
    std::lock_guard<std::mutex> lock(handlersMutex);
    --activeHandlers;
    --handlerDepth;
    handlersDone.notify_all();
}

void Client::refuseMessages(bool refuse)
{
    std::lock_guard<std::mutex> lock(handlersMutex);
    messagesRefused = refuse;
    // Reset on both refusing and accepting, so each new refusal period logs its first drop again.
    droppedMessages = 0;
}

// Waits until every counted handler is one running on the calling thread, which could never end
// while that thread waits. Returns how many handlers on other threads were still running at the
// deadline; for example, activeHandlers 3 and handlerDepth 1 at timeout gives 2.
int Client::awaitHandlers(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(handlersMutex);
    handlersDone.wait_until(lock, deadline, [this] { return activeHandlers == handlerDepth; });
    return activeHandlers - handlerDepth;
}

void Client::onMessageReceived(const std::string& topic, const std::string& payload, int qos, bool retained)
{
    receive(Message(topic, payload, retained ? Retained::Yes : Retained::No, fromMqttQos(qos)));
}

void Client::onMessageTooLarge(const std::string& topic, size_t size, int qos, bool retained)
{
    // The payload stays empty and oversize keeps the announced size; the handlers check that
    // non-zero size through refusedOversize.
    Message message(topic, std::string(), retained ? Retained::Yes : Retained::No, fromMqttQos(qos));
    message.oversize = size;
    receive(message);
}

void Client::receive(const Message& message)
{
    const std::string& topic = message.topic;
    CallbackScope scope(*this);
    // A scope that is not live means the client is closing, so the message is ignored before it is
    // counted.
    if (!scope.live())
        return;
    const Entry entry = enterHandler();
    if (entry != Entry::Taken) {
        // Once per stop: a peer that keeps sending would flood the log.
        if (entry == Entry::FirstRefused)
            log(Log::Debug, "Stopping: dropped the message on '%s' and drop all that follow.",
                JsonText::cut(topic).c_str());
        return;
    }
    // Left however the handling ends.
    struct Leave {
        Client& client;
        ~Leave() { client.leaveHandler(); }
    } leave{*this};
    const Settings current = settings();
    if (current.logReceived && Log::enabled(Log::Info)) {
        // A payload is shown only when logPayload is set. An oversize message shows its size, for
        // example " : (70000 octets)", instead of its empty payload.
        const std::string shown = !current.logPayload ? std::string()
                                  : message.oversize  ? String::format(" : (%zu octets)", message.oversize)
                                                      : " : " + payloadForLog(topic, message.payload);
        log(Log::Info, "%s message received (qos=%d): %s%s", message.retained == Retained::Yes ? "Retained" : "New",
            toMqttQos(message.qos), JsonText::cut(topic).c_str(), shown.c_str());
    }
    try {
        // The first handler that claims the message ends the chain. Waiting command() responses
        // are tried before commands, and RPC requests before RPC responses.
        if (handleReceivedCommandResponse(message) || handleReceivedCommandInternal(message) ||
            handleReceivedCommandExternal(message) || handleReceivedRpcRequest(message) ||
            handleReceivedRpcResponse(message))
            return;
        // The topic is the peer's own: it names no condition of ours.
        publish(makeErrorMessage("Unknown topic", topic, "unknown topic"), true);
    } catch (const std::exception& e) {
        // Exceptions from the handlers and completions called here are answered with an error
        // naming the topic.
        publish(makeErrorMessage(e.what(), topic, "failed command"), true);
    }
}

bool Client::handleReceivedCommandResponse(const Message& message)
{
    // The completion is copied under the lock and called after the lock is released, so the
    // callback may take commandCallsMutex itself.
    Completion completion;
    {
        std::lock_guard<std::mutex> lock(commandCallsMutex);
        const auto entry = firstMatch(commandCalls, message.topic);
        if (entry == commandCalls.end())
            return false;
        log(Log::Debug, "Detected command response '%s'", JsonText::cut(entry->first).c_str());
        completion = entry->second;
    }
    // A matched response is claimed even when it is oversize, but then the waiter is not called
    // and only the error goes out.
    if (!refusedOversize(message, message.topic))
        (*completion)(message);
    return true;
}

// True when the payload was too large. The peer gets the kPayloadTooLarge error on the given
// topic, and the caller skips its handler but still reports the message as claimed.
bool Client::refusedOversize(const Message& message, const std::string& topic)
{
    if (message.oversize == 0)
        return false;
    // MQTTClient has logged the message's refusal.
    publish(errorMessage(kPayloadTooLarge, topic), true);
    return true;
}

// The handler is copied out under mapsMutex so that it runs unlocked. nullptr means that no
// pattern matched.
Client::CommandHandler Client::findCommand(const CommandTable& table, const std::string& topic, const char* what)
{
    std::lock_guard<std::mutex> lock(mapsMutex);
    const auto entry = firstMatch(table, topic);
    if (entry == table.end())
        return nullptr;
    log(Log::Debug, "Detected %s '%s'", what, JsonText::cut(entry->first).c_str());
    return entry->second;
}

bool Client::handleReceivedCommandInternal(const Message& message)
{
    // Internal commands are matched against the topic relative to the current root, and their
    // handler receives a Message carrying that relative topic.
    const std::string relative = removeTopicPart(message.topic, settings().root);
    const CommandHandler handler = findCommand(internalCommands, relative, "internal command");
    if (!handler)
        return false;
    if (!refusedOversize(message, relative))
        handler(Message(relative, message.payload, message.retained, message.qos));
    return true;
}

bool Client::handleReceivedCommandExternal(const Message& message)
{
    const CommandHandler handler = findCommand(externalCommands, message.topic, "command");
    if (!handler)
        return false;
    if (!refusedOversize(message, message.topic))
        handler(message);
    return true;
}

bool Client::handleReceivedRpcRequest(const Message& message)
{
    const RpcData request = parseRpcTopicRequest(message.topic);
    // An empty name means the topic is not an RPC request.
    if (request.name.empty())
        return false;
    RpcHandler handler;
    {
        std::lock_guard<std::mutex> lock(mapsMutex);
        const auto entry = firstMatch(rpcHandlers, request.name);
        if (entry == rpcHandlers.end())
            return false;
        handler = entry->second;
    }
    log(Log::Debug, "Detected RPC command '%s' with id '%s' from issuer '%s'", JsonText::cut(request.name).c_str(),
        JsonText::cut(request.id).c_str(), JsonText::cut(request.issuer).c_str());
    // The reply topic is the name joined with "/response/", then the issuer and a slash when there
    // is an issuer, then the id.
    const std::string replyTopic = Utils::combinePath(request.name, "/response/") +
                                   (request.issuer.empty() ? "" : request.issuer + "/") + request.id;
    std::string reply;
    try {
        // An oversize request gets an RPC failure without the handler being called. Handler
        // exceptions become a failure reply here, so receive's catch never sees them.
        reply = message.oversize ? makeRpcFailed({{"description", kPayloadTooLarge}}, nullptr)
                                 : handler(request.name, message.payload, request.id);
    } catch (const std::exception& e) {
        reply = makeRpcFailed({{"description", e.what()}}, nullptr);
    }
    // The reply is not retained and uses the request's QoS.
    publish(Message(replyTopic, reply, Retained::No, message.qos), true);
    return true;
}

bool Client::handleReceivedRpcResponse(const Message& message)
{
    const RpcData response = parseRpcTopicResponse(message.topic);
    // An empty id means the topic is not an RPC response.
    if (response.id.empty())
        return false;
    {
        std::lock_guard<std::mutex> lock(mapsMutex);
        // Only response names that match an expected pattern are claimed. The others fall through
        // to the unknown-topic error.
        if (firstMatch(expectedRpcs, response.name) == expectedRpcs.end())
            return false;
    }
    Completion completion;
    {
        std::lock_guard<std::mutex> lock(rpcCallsMutex);
        // The id is looked up exactly, not as a pattern.
        const auto entry = rpcCalls.find(response.id);
        if (entry != rpcCalls.end())
            completion = entry->second;
    }
    // A response with an expected name but no waiting call is still claimed, so it is dropped
    // without an error reply.
    if (!completion) {
        log(Log::Debug, "Detected RPC response '%s' with unexpected id '%s', ignoring...",
            JsonText::cut(response.name).c_str(), JsonText::cut(response.id).c_str());
        return true;
    }
    log(Log::Debug, "Detected RPC response '%s' with id '%s'", JsonText::cut(response.name).c_str(),
        JsonText::cut(response.id).c_str());
    if (!refusedOversize(message, message.topic))
        (*completion)(message);
    return true;
}

} // namespace MQTT
