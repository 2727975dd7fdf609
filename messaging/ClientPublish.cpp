/*
 * Turns messages into queued publications, hands each publication to the connection, and logs
 * refusals so that a run of them on one topic class becomes a single report. publish takes one
 * snapshot of the settings, prefixes the root when asked, and queues the message in the outbox.
 * offer is the point where a queued publication meets the connection: an accepted offer closes the
 * refusal run that dropped opened for that topic class. The subscription thread gathers topics
 * from the handler maps under mapsMutex and subscribes them after releasing it. It then signals
 * completion through subscriptionThreads under workerMutex. log and logRepeated put the client's
 * log name in front of every line.
 */
#include "messaging/Client.h"

#include <cstdarg>
#include <vector>

#include "foundation/JsonText.h"
#include "foundation/String.h"
#include "foundation/Utils.h"
#include "messaging/PasswordMask.h"

namespace MQTT {

// Any value other than AtLeastOnce or ExactlyOnce, AtMostOnce included, maps to MQTT level 0.
int Client::toMqttQos(QoS qos)
{
    switch (qos) {
    case QoS::AtLeastOnce:
        return 1;
    case QoS::ExactlyOnce:
        return 2;
    default:
        return 0;
    }
}

// Any integer other than 1 or 2 maps to AtMostOnce; for example, 7 and -1 both give AtMostOnce.
QoS Client::fromMqttQos(int qos)
{
    if (qos == 1)
        return QoS::AtLeastOnce;
    if (qos == 2)
        return QoS::ExactlyOnce;
    return QoS::AtMostOnce;
}

bool Client::publish(const Message& message, bool prefixBase)
{
    // A local copy, so the root and both log flags come from one snapshot even if the settings
    // change meanwhile.
    const Settings current = settings();
    // With root "site/a" and topic "x", the topic becomes "site/a/x"; with prefixBase false the
    // topic is used as given.
    const std::string topic = prefixBase ? Utils::combinePath(current.root, message.topic) : message.topic;
    const int qos = toMqttQos(message.qos);
    const bool retain = message.retained == Retained::Yes;
    seams.beforePublish();
    // The message is only queued here, and delivery happens later through offer, so the true
    // returned below says nothing about whether it reached the broker.
    outbox.publish(Outbox::Publication{topic, message.payload, qos, retain});
    if (current.logPublished && Log::enabled(Log::Info)) {
        // The payload is added only when logPayload is set, and its text comes from payloadForLog
        // rather than the raw bytes.
        const std::string payload = current.logPayload ? " : " + payloadForLog(topic, message.payload) : std::string();
        log(Log::Info, "Publishing%s message (qos=%d): %s%s", retain ? " retained" : "", qos,
            JsonText::cut(topic).c_str(), payload.c_str());
    }
    return true;
}

MQTTClient::PublishResult Client::offer(const Outbox::Publication& publication)
{
    // When the hook returns a value, that value is returned and the connection is never called for
    // this publication.
    if (seams.connectionAnswer) {
        if (std::optional<MQTTClient::PublishResult> answer = seams.connectionAnswer(publication.topic))
            return *answer;
    }
    const MQTTClient::PublishResult result =
        connection->offer(publication.topic, publication.payload, publication.qos, publication.retained);
    // refusalsLogged is set only by dropped, so the run lookup is skipped until some refusal has
    // been reported.
    if (result.kind == MQTTClient::PublishResult::Accepted && refusalsLogged.load()) {
        const std::string topicClassName = topicClass(publication.topic);
        // The key must equal the one dropped reports under, so the closing line gives the refused
        // count and elapsed seconds for that class.
        publishLog.end("refused " + topicClassName, Log::Info, [&](uint64_t reports, LogRepeat::Clock::duration since) {
            return String::format("Publications on '%s' go out again after %llu refused in %lld s",
                                  topicClassName.c_str(), static_cast<unsigned long long>(reports),
                                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(since).count()));
        });
    }
    return result;
}

// Only a refusal of some other kind opens a repeated error run; a disconnected client gets a debug
// line only, and an uncarriable message gets nothing here.
void Client::dropped(const Outbox::Publication& publication, const MQTTClient::PublishResult& result)
{
    const std::string topic = JsonText::cut(publication.topic);
    switch (result.kind) {
    case MQTTClient::PublishResult::Disconnected:
        log(Log::Debug, "Not published on '%s': not connected.", topic.c_str());
        break;
    case MQTTClient::PublishResult::Uncarriable:
        // The connection has logged it.
        break;
    default:
        // Set before the report, so the next accepted offer looks for the run to close.
        refusalsLogged.store(true);
        publishLog.report(Log::Error, "refused " + topicClass(publication.topic),
                          String::format("Publication on '%s' refused: %s", topic.c_str(), result.reason.c_str()));
    }
}

// Per-request topics collapse into one class: "site/dev/response/42" gives "site/dev/response",
// because the substring stops one character before the form's trailing slash; any other topic is
// its own class.
std::string Client::topicClass(const std::string& topic)
{
    for (const char* form : {"/response/", "/request/"}) {
        const size_t at = topic.find(form);
        if (at != std::string::npos)
            return JsonText::cut(topic.substr(0, at + std::char_traits<char>::length(form) - 1));
    }
    return JsonText::cut(topic);
}

// Runs on its own thread for each connection, and it reaches the end and emits connected even when
// subscriptionFunction gave up early.
void Client::subscriptionsThreadBody()
{
    log(Log::Info, "Subscriptions thread started!");
    // The tree's subscriptions are added below only on the first run ever, because alreadyUpdated
    // stays true from then on.
    subscriptionFunction();
    // Later connections find the tree's topics in the tables.
    if (!alreadyUpdated.exchange(true))
        updateLambdaTreeSubscriptions("", false);
    log(Log::Info, "Subscriptions thread ended!");
    connected.emit();
    // Notified under the lock: once it is released the destructor may run.
    std::lock_guard<std::mutex> lock(workerMutex);
    // Done under workerMutex so a waiter on subscriptionThreadsDone sees the count and the
    // notification together.
    --subscriptionThreads;
    subscriptionThreadsDone.notify_all();
}

// Topics are collected under mapsMutex but subscribed only after it is released, so slow
// connection calls never hold the handler maps.
void Client::subscriptionFunction()
{
    const Settings current = settings();
    std::vector<std::string> topics;
    {
        std::lock_guard<std::mutex> lock(mapsMutex);
        // Gives up as soon as the client is found stopped.
        auto add = [&](const char* what, const std::string& shown, const std::string& topic) {
            if (current.logSubscriptions)
                log(Log::Debug, "Subscribing to %s '%s'...", what, JsonText::cut(shown).c_str());
            topics.push_back(topic);
            return running.load();
        };
        // A stopped client subscribes nothing at all.
        if (!running.load())
            return;
        for (const auto& entry : externalCommands) {
            // External commands are subscribed exactly as stored, without the root.
            if (!add("external command", entry.first, entry.first))
                return;
        }
        for (const auto& entry : internalCommands) {
            const std::string full = Utils::combinePath(current.root, entry.first);
            if (!add("command", full, full))
                return;
        }
        for (const auto& entry : rpcHandlers) {
            const std::string root = Utils::combinePath(current.root, entry.first);
            // Each handler needs two patterns, one for the plain id form and one for the issuer/id
            // form; root "r" and handler "sum" give "r/sum/request/+" and "r/sum/request/+/+".
            for (const char* form : {"request/+", "request/+/+"}) {
                const std::string full = Utils::combinePath(root, form);
                if (!add("rpc", full, full))
                    return;
            }
        }
        for (const auto& target : expectedRpcs) {
            // The target is shown in the log, but the subscribed topic is the target with
            // "/response/+" joined to it.
            if (!add("expected rpc", target, Utils::combinePath(target, "/response/+")))
                return;
        }
        for (const auto& topic : expectedResponses) {
            if (!add("expected response", topic, topic))
                return;
        }
    }
    // A connection lost meanwhile refuses every topic left: the next one's
    // subscriptions thread subscribes them all again.
    for (const auto& topic : topics) {
        // A refused subscription on a live connection is skipped and the loop moves on; it stops
        // only when the connection is down too.
        if (!connection->subscribe(topic, 0) && !connection->isConnected())
            return;
    }
}

void Client::log(Log::Level level, const char* fmt, ...) const
{
    // The prefix is joined to the format string itself, so the caller's arguments still match
    // fmt's conversions.
    const std::string format = String::format("[%s::Client] %s", getLogName().c_str(), fmt);
    va_list args;
    va_start(args, fmt);
    Log::vprint(level, format.c_str(), args);
    va_end(args);
}

void Client::logRepeated(Log::Level level, const std::string& key, const char* fmt, ...) const
{
    va_list args;
    va_start(args, fmt);
    // The text is formatted before reporting, so repeats.report sees a finished line, and equal
    // keys are grouped whatever the arguments were.
    const std::string text = String::vformat(fmt, args);
    va_end(args);
    repeats.report(level, key, String::format("[%s::Client] %s", getLogName().c_str(), text.c_str()));
}

} // namespace MQTT
