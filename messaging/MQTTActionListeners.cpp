/*
 * Receives the completion callbacks of the MQTT library's asynchronous operations and turns them
 * into MQTTClientListener calls. Every callback first marks its thread as a library thread, which
 * MQTTClient::connect reads to decide whether it may build or release connections. Subscribe and
 * unsubscribe callbacks call answered() to undo the count taken when the operation was started,
 * and MQTTClient::settle waits on that count. When target() gives null, nothing is forwarded.
 */
#include "messaging/MQTTActionListeners.h"

#include <mqtt/delivery_token.h>
#include <mqtt/exception.h>
#include <mqtt/token.h>

#include "foundation/Log.h"

namespace {
// A per-thread flag; once set it stays set for the thread's life, as nothing here clears it.
thread_local bool tLibraryThread = false;
} // namespace

void MQTTLibraryThread::mark()
{
    tLibraryThread = true;
}

bool MQTTLibraryThread::current()
{
    return tLibraryThread;
}

std::string MQTTActionListener::firstTopic(const mqtt::token& token)
{
    const mqtt::const_string_collection_ptr topics = token.get_topics();
    // Only the first topic is reported; a missing or empty collection gives an empty string.
    return topics && !topics->empty() ? (*topics)[0] : std::string();
}

// Any unlisted code, including any other negative value, gives "Unknown reason".
std::string MQTTConnectListener::reason(int returnCode)
{
    switch (returnCode) {
    case 0: return "Connection accepted";
    case 1: return "Unacceptable protocol version";
    case 2: return "Identifier rejected";
    case 3: return "Service unavailable";
    case 4: return "Bad user name or password";
    case 5: return "Not authorized";
    case -1: return "Connection timeout";
    default: return "Unknown reason";
    }
}

void MQTTConnectListener::on_failure(const mqtt::token& token)
{
    MQTTLibraryThread::mark();
    if (MQTTClientListener* listener = target()) {
        listener->onConnectFailed(reason(token.get_return_code()));
    }
}

// Success forwards nothing; the onConnected call comes from MQTTClient::connected.
void MQTTConnectListener::on_success(const mqtt::token&)
{
    MQTTLibraryThread::mark();
}

void MQTTDisconnectListener::on_failure(const mqtt::token&)
{
    MQTTLibraryThread::mark();
    // Once this listener is retired, a failed disconnect is no longer logged.
    if (!retired()) {
        Log::error("[MQTTClient] Disconnect failed.");
    }
}

void MQTTDisconnectListener::on_success(const mqtt::token&)
{
    MQTTLibraryThread::mark();
    if (MQTTClientListener* listener = target()) {
        listener->onDisconnected();
    }
}

void MQTTSubscribeListener::on_failure(const mqtt::token& token)
{
    MQTTLibraryThread::mark();
    // The count drops before the listener runs, so settle sees the operation answered even if the
    // listener code takes long.
    answered();
    if (MQTTClientListener* listener = target()) {
        listener->onSubscribeFailed(firstTopic(token));
    }
}

void MQTTSubscribeListener::on_success(const mqtt::token& token)
{
    MQTTLibraryThread::mark();
    answered();
    if (MQTTClientListener* listener = target()) {
        listener->onSubscribed(firstTopic(token));
    }
}

void MQTTUnSubscribeListener::on_failure(const mqtt::token& token)
{
    MQTTLibraryThread::mark();
    answered();
    if (MQTTClientListener* listener = target()) {
        listener->onUnsubscribeFailed(firstTopic(token));
    }
}

void MQTTUnSubscribeListener::on_success(const mqtt::token& token)
{
    MQTTLibraryThread::mark();
    answered();
    if (MQTTClientListener* listener = target()) {
        listener->onUnsubscribed(firstTopic(token));
    }
}

void MQTTPublishListener::on_failure(const mqtt::token& token)
{
    MQTTLibraryThread::mark();
    if (MQTTClientListener* listener = target()) {
        // The failure callback gets the base token. Only a delivery token carries the message, so
        // any other token reports an empty topic.
        const auto* delivery = dynamic_cast<const mqtt::delivery_token*>(&token);
        const mqtt::const_message_ptr message = delivery ? delivery->get_message() : nullptr;
        listener->onPublishFailed(token.get_message_id(), message ? message->get_topic() : std::string(),
                                  mqtt::exception::error_str(token.get_return_code()));
    }
}

void MQTTPublishListener::on_success(const mqtt::token& token)
{
    MQTTLibraryThread::mark();
    if (MQTTClientListener* listener = target()) {
        listener->onMessageSent(token.get_message_id());
    }
}
