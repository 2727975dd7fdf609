/*
 * Wraps one asynchronous MQTT library client per broker address and client id. The client is held
 * in a shared Connection that mMutex guards together with the settings. Setters only store values,
 * and connect builds the library options from them. It reuses the current Connection when address
 * and id match; otherwise it swaps in a new one and keeps the old one on a retired list until it
 * can be freed. Subscribe, unsubscribe and disconnect run through start, which keeps the last
 * token for wait, and settle stops new subscribes and unsubscribes and waits for those already
 * started. The library's callbacks arrive in connected, connection_lost, message_arrived and
 * delivery_complete, which forward to mListener.
 */
#include "messaging/MQTTClient.h"

#include <chrono>
#include <cstdarg>
#include <thread>
#include <utility>

#include "foundation/JsonText.h"
#include "foundation/String.h"
#include "messaging/MQTTActionListeners.h"
#include "messaging/MQTTClientConnection.h"
#include "messaging/PasswordMask.h"
#include "messaging/TopicText.h"

namespace {
// These values go into the connect options in the constructor, before any setter runs.
const int kDefaultKeepAliveSec = 20;
const int kConnectTimeoutSec = 5;

const char* yesNo(bool value)
{
    return value ? "yes" : "no";
}

// True when the topic may go to the library; otherwise logs why not. The
// library would write a topic's length in 16 bits, wrapped, and the broker
// drops a client whose packet it cannot read.
bool carriable(const char* operation, const std::string& topic, bool publication)
{
    if (MQTT::isCarriableTopic(topic, publication))
        return true;
    Log::error("[MQTTClient] Not %s '%s': MQTT cannot carry this topic", operation, JsonText::cut(topic).c_str());
    return false;
}
} // namespace

// Starts from a clean session on MQTT 3.1.1 with a 20-second keep-alive and a 5-second connect
// timeout. Setters change these under the lock, and the changes take effect at the next connect,
// when optionsForConnect copies them.
MQTTClient::MQTTClient(MQTTClientListener* listener) : mListener(listener)
{
    mConnectOptions.set_keep_alive_interval(kDefaultKeepAliveSec);
    mConnectOptions.set_clean_session(true);
    mConnectOptions.set_connect_timeout(kConnectTimeoutSec);
    mConnectOptions.set_mqtt_version(MQTTVERSION_3_1_1);
}

MQTTClient::~MQTTClient()
{
    // The current client first, as it is the one the library is busy with.
    mConnection.reset();
    mRetired.clear();
}

void MQTTClient::setLogEnabled(bool on)
{
    mLogEnabled = on;
}

void MQTTClient::setClientId(const std::string& clientId)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mClientId = clientId;
}

const std::string& MQTTClient::clientId() const
{
    return mClientId;
}

void MQTTClient::setUrl(const std::string& url)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mUrl = url;
}

const std::string& MQTTClient::url() const
{
    return mUrl;
}

void MQTTClient::setKeepAlive(int seconds)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mConnectOptions.set_keep_alive_interval(seconds);
}

void MQTTClient::setCleanSession(bool clean)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mConnectOptions.set_clean_session(clean);
}

void MQTTClient::setUsername(const std::string& username)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // An unchanged value keeps mPasswordWarned, so optionsForConnect warns about a lone password
    // once per distinct credential pair rather than at each connect.
    if (username != mUsername) {
        mUsername = username;
        mPasswordWarned = false;
    }
}

void MQTTClient::setPassword(const std::string& password)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (password != mPassword) {
        mPassword = password;
        mPasswordWarned = false;
    }
}

std::string MQTTClient::username() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mUsername;
}

std::string MQTTClient::password() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mPassword;
}

bool MQTTClient::setWill(const std::string& topic, const std::string& payload, int qos, bool retained)
{
    // The broker refuses every CONNECT whose will it cannot take.
    const bool valid = carriable("registering the will on", topic, true);
    std::lock_guard<std::mutex> lock(mMutex);
    // An invalid topic clears mWillSet, so an earlier valid will is no longer sent either,
    // although mWillOptions still holds it.
    mWillSet = valid;
    if (valid) {
        mWillOptions.set_topic(topic);
        mWillOptions.set_payload(payload);
        mWillOptions.set_retained(retained);
        mWillOptions.set_qos(qos);
    }
    return valid;
}

void MQTTClient::setTrustStore(const std::string& path)
{
    changeSsl([&path](mqtt::ssl_options& ssl) { ssl.set_trust_store(path); });
}

void MQTTClient::setKeyStore(const std::string& path)
{
    changeSsl([&path](mqtt::ssl_options& ssl) { ssl.set_key_store(path); });
}

void MQTTClient::setPrivateKey(const std::string& path)
{
    changeSsl([&path](mqtt::ssl_options& ssl) { ssl.set_private_key(path); });
}

void MQTTClient::setPrivateKeyPassword(const std::string& password)
{
    changeSsl([&password](mqtt::ssl_options& ssl) { ssl.set_private_key_password(password); });
}

void MQTTClient::setEnabledCipherSuites(const std::string& suites)
{
    changeSsl([&suites](mqtt::ssl_options& ssl) { ssl.set_enabled_cipher_suites(suites); });
}

void MQTTClient::setEnableServerCertAuth(bool on)
{
    changeSsl([on](mqtt::ssl_options& ssl) { ssl.set_enable_server_cert_auth(on); });
}

void MQTTClient::changeSsl(const std::function<void(mqtt::ssl_options&)>& change)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Edits the kept mSslOptions and copies all of it into the connect options, so successive SSL
    // setters add up instead of replacing one another.
    change(mSslOptions);
    mConnectOptions.set_ssl(mSslOptions);
}

bool MQTTClient::connect()
{
    log(Log::Debug, "Connecting to '%s'", copyUrl().c_str());
    // Clears the stop set by settle, so counted operations can start again after a reconnect.
    mSettling = false;
    const bool libraryThread = MQTTLibraryThread::current();
    // Nothing is released on a library thread, and connectionForConnect builds no new client there
    // either, so a connect from a callback can only reuse a matching connection.
    if (!libraryThread) {
        releaseRetired();
    }
    try {
        const std::shared_ptr<Connection> connection = connectionForConnect(libraryThread);
        if (!connection) {
            Log::error("[MQTTClient] A new broker address or client id is not taken on the library's thread.");
            return false;
        }
        // The connect token becomes the one that wait() waits on.
        keepToken(connection->client->connect(optionsForConnect(), nullptr, connection->connectListener));
        return true;
    } catch (const mqtt::exception& e) {
        log(Log::Error, "[ERROR] %s", e.what());
        return false;
    }
}

bool MQTTClient::disconnect(int timeoutMs)
{
    log(Log::Debug, "Disconnecting from '%s'", copyUrl().c_str());
    mRepeats.flush();
    return start([timeoutMs](Connection& c) {
        return c.client->disconnect(timeoutMs, nullptr, c.disconnectListener);
    });
}

bool MQTTClient::subscribe(const std::string& topic, int qos)
{
    if (!carriable("subscribing to", topic, false))
        return false;
    if (logs(Log::Debug))
        log(Log::Debug, "Subscribing to '%s' (qos=%d)", JsonText::cut(topic).c_str(), qos);
    return start([&](Connection& c) {
        // A null token from counted, returned while settling, makes start return false.
        return counted(c.subscribeListener,
                       [&] { return c.client->subscribe(topic, qos, nullptr, c.subscribeListener); });
    });
}

bool MQTTClient::unsubscribe(const std::string& topic)
{
    if (!carriable("unsubscribing from", topic, false))
        return false;
    if (logs(Log::Debug))
        log(Log::Debug, "Unsubscribing from '%s'", JsonText::cut(topic).c_str());
    return start([&](Connection& c) {
        return counted(c.unsubscribeListener,
                       [&] { return c.client->unsubscribe(topic, nullptr, c.unsubscribeListener); });
    });
}

// Counts the operation as due before it starts, and undoes that count when the operation is not
// started or throws. As a result due() reaches zero only once every started call has been answered
// by its listener. For example, two subscribes started and one answered leave due() at 1, and
// settle keeps waiting.
mqtt::token_ptr MQTTClient::counted(MQTTActionListener& listener, const std::function<mqtt::token_ptr()>& operation)
{
    listener.expect();
    // Read after counting: settle() either sees the count or is seen here.
    if (mSettling.load()) {
        listener.answered();
        log(Log::Debug, "Not started: disconnecting");
        return nullptr;
    }
    try {
        return operation();
    } catch (...) {
        listener.answered();
        throw;
    }
}

MQTTClient::PublishResult MQTTClient::offer(const std::string& topic, const std::string& payload, int qos,
                                            bool retained)
{
    if (!carriable("publishing on", topic, true))
        return {PublishResult::Uncarriable, "MQTT cannot carry this topic"};
    if (logs(Log::Debug)) {
        log(Log::Debug, "Publishing message.");
        log(Log::Debug, "Topic     = %s", JsonText::cut(topic).c_str());
        log(Log::Debug, "QoS       = %d", qos);
        log(Log::Debug, "Retained  = %s", yesNo(retained));
        log(Log::Debug, "Data      = '%s'", MQTT::payloadForLog(topic, payload).c_str());
    }
    // Publishing bypasses start and counted: settle does not wait for publications, and a token is
    // kept only when publish returns one.
    const std::shared_ptr<Connection> connection = current();
    if (!connection) {
        log(Log::Error, "Client not connected.");
        return {PublishResult::Disconnected, "Client not connected."};
    }
    try {
        const mqtt::delivery_token_ptr token = connection->client->publish(
            mqtt::make_message(topic, payload, qos, retained), nullptr, connection->publishListener);
        log(Log::Debug, "ID        = '%d'", token->get_message_id());
        keepToken(token);
        return {PublishResult::Accepted, std::string()};
    } catch (const mqtt::exception& e) {
        const int code = e.get_return_code();
        // These three codes mean the library has no room yet and are returned as Full. A
        // disconnected client gives Disconnected, and any other code gives Refused.
        if (code == MQTTASYNC_MAX_BUFFERED_MESSAGES || code == MQTTASYNC_MAX_MESSAGES_INFLIGHT ||
            code == MQTTASYNC_NO_MORE_MSGIDS) {
            // The outbox offers it again as room is made: no error, and no
            // line at each offer.
            log(Log::Debug, "Not taken yet: %s", e.what());
            return {PublishResult::Full, e.what()};
        }
        log(Log::Error, "[ERROR] %s", e.what());
        return {code == MQTTASYNC_DISCONNECTED ? PublishResult::Disconnected : PublishResult::Refused, e.what()};
    }
}

bool MQTTClient::publish(const std::string& topic, const std::string& payload, int qos, bool retained)
{
    // Every outcome except Accepted, including Full, reads as false.
    return offer(topic, payload, qos, retained).kind == PublishResult::Accepted;
}

bool MQTTClient::settle(int timeoutMs)
{
    // This stays set until the next connect, so subscribe and unsubscribe remain refused after
    // settle returns.
    mSettling = true;
    const std::shared_ptr<Connection> connection = current();
    if (!connection) {
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Without a connection, settle returned true above. Otherwise it polls every millisecond until
    // no subscribe or unsubscribe is due. For example, a timeoutMs of 100 with one subscription
    // never answered returns false after about 100 ms.
    while (connection->subscribeListener.due() + connection->unsubscribeListener.due() > 0) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool MQTTClient::wait(int timeoutMs)
{
    mqtt::token_ptr token;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The token is copied under the lock and waited on without it, so other calls that take
        // the lock are not blocked during the wait.
        token = mLastToken;
    }
    // Returns false when no operation has started yet. A timeout of -1 waits without limit, 0 only
    // checks, and any other value waits that many milliseconds.
    if (!token) {
        return false;
    }
    if (timeoutMs == -1) {
        token->wait();
        return true;
    }
    if (timeoutMs == 0) {
        return token->try_wait();
    }
    return token->wait_for(static_cast<long>(timeoutMs));
}

bool MQTTClient::isConnected() const
{
    const std::shared_ptr<Connection> connection = current();
    return connection && connection->client->is_connected();
}

bool MQTTClient::logs(Log::Level level) const
{
    // Lets callers skip building debug text, such as cut topics, when it would not be printed.
    return mLogEnabled && Log::enabled(level);
}

void MQTTClient::log(Log::Level level, const char* format, ...) const
{
    if (!mLogEnabled) {
        return;
    }
    // The prefix is joined to the format text itself, so the caller's directives still take the
    // variadic arguments.
    const std::string prefixed = std::string("[MQTTClient] ") + format;
    va_list args;
    va_start(args, format);
    Log::vprint(level, prefixed.c_str(), args);
    va_end(args);
}

void MQTTClient::connected(const std::string& cause)
{
    // Each callback marks its thread before forwarding, so a listener that calls connect from here
    // is treated as being on the library's thread.
    MQTTLibraryThread::mark();
    log(Log::Debug, "Connected (cause=%s).", cause.c_str());
    if (mListener != nullptr) {
        mListener->onConnected();
    }
}

void MQTTClient::connection_lost(const std::string& cause)
{
    MQTTLibraryThread::mark();
    log(Log::Debug, "Disconnected (cause=%s)!", cause.c_str());
    if (mListener != nullptr) {
        mListener->onDisconnected();
    }
}

void MQTTClient::message_arrived(mqtt::const_message_ptr message)
{
    MQTTLibraryThread::mark();
    const std::string& topic = message->get_topic();
    // Judged on the library's own buffer, before anything copies it.
    const mqtt::binary_ref& body = message->get_payload_ref();
    // A null payload reference counts as size zero.
    const size_t size = body ? body.size() : 0;
    // An oversize message is never copied into a string or given to onMessageReceived. The
    // listener hears of it only through onMessageTooLarge, with its size, QoS and retained flag.
    if (size > kMaxPayloadSize) {
        // The topic is the peer's own: it names no condition of ours.
        mRepeats.report(Log::Warning, "oversize",
                        String::format("Refused a message of %zu octets on '%s': more than %zu", size,
                                       JsonText::cut(topic).c_str(), kMaxPayloadSize));
        if (mListener != nullptr)
            mListener->onMessageTooLarge(topic, size, message->get_qos(), message->is_retained());
        return;
    }
    const std::string payload = message->to_string();
    if (logs(Log::Debug)) {
        log(Log::Debug, "New message received.");
        log(Log::Debug, "Topic     = %s", JsonText::cut(topic).c_str());
        log(Log::Debug, "QoS       = %d", message->get_qos());
        log(Log::Debug, "Retained  = %s", yesNo(message->is_retained()));
        log(Log::Debug, "Duplicate = %s", yesNo(message->is_duplicate()));
        log(Log::Debug, "Data      = '%s'", MQTT::payloadForLog(topic, payload).c_str());
    }
    if (mListener != nullptr) {
        mListener->onMessageReceived(topic, payload, message->get_qos(), message->is_retained());
    }
}

void MQTTClient::delivery_complete(mqtt::delivery_token_ptr token)
{
    MQTTLibraryThread::mark();
    // A null token reports id 0.
    const int id = token ? token->get_message_id() : 0;
    log(Log::Debug, "Message delivered (id=%d)", id);
    if (mListener != nullptr) {
        mListener->onMessageDelivered(id);
    }
}

std::shared_ptr<MQTTClient::Connection> MQTTClient::current() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Returns a copy of the pointer, so the caller's use keeps the Connection alive after the lock
    // is released; the copy also raises the use count that releaseRetired checks.
    return mConnection;
}

std::string MQTTClient::copyUrl() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mUrl;
}

bool MQTTClient::start(const std::function<mqtt::token_ptr(Connection&)>& operation)
{
    const std::shared_ptr<Connection> connection = current();
    if (!connection) {
        log(Log::Error, "Client not connected.");
        return false;
    }
    try {
        const mqtt::token_ptr token = operation(*connection);
        if (!token) {
            return false;
        }
        keepToken(token);
        return true;
    } catch (const mqtt::exception& e) {
        log(Log::Error, "[ERROR] %s", e.what());
        return false;
    }
}

// Returns the current connection while the address and client id still match it. Otherwise it
// returns null on a library thread. On any other thread it builds a new Connection, makes it
// current and moves the old one to mRetired before calling its retire().
std::shared_ptr<MQTTClient::Connection> MQTTClient::connectionForConnect(bool libraryThread)
{
    std::string url;
    std::string clientId;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mConnection && mConnection->url == mUrl && mConnection->clientId == mClientId) {
            return mConnection;
        }
        if (libraryThread) {
            return nullptr;
        }
        url = mUrl;
        clientId = mClientId;
    }
    // Made without our lock: the library takes its own lock here, and its
    // threads hold that one while they call us.
    const auto connection = std::make_shared<Connection>(mListener, url, clientId, *this);
    // The replaced connection stays in mRetired, so it is not destroyed here even when no one else
    // holds it.
    std::shared_ptr<Connection> replaced;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        replaced = std::exchange(mConnection, connection);
        if (replaced) {
            mRetired.push_back(replaced);
        }
    }
    if (replaced) {
        replaced->retire();
    }
    return connection;
}

// Frees the retired connections that only this list owns and that are no longer connected, and
// puts the rest back into mRetired for a later connect. For example, of two retired connections,
// one still held by another thread's copy from current() has a use count of 2 and is kept. The
// other is destroyed when retired is cleared, outside the lock.
void MQTTClient::releaseRetired()
{
    std::vector<std::shared_ptr<Connection>> retired;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        retired.swap(mRetired);
    }
    // No new references to a retired client can be taken, so a count of one
    // means no other thread is in one of its operations.
    std::vector<std::shared_ptr<Connection>> busy;
    for (auto& connection : retired) {
        if (connection.use_count() > 1 || connection->client->is_connected()) {
            busy.push_back(std::move(connection));
        }
    }
    retired.clear();
    // mRetired may have gained entries in the meantime, so the busy ones are appended rather than
    // swapped back.
    std::lock_guard<std::mutex> lock(mMutex);
    mRetired.insert(mRetired.end(), busy.begin(), busy.end());
}

mqtt::connect_options MQTTClient::optionsForConnect()
{
    std::unique_lock<std::mutex> lock(mMutex);
    // This is a copy, so the will and credentials are added for each connect without changing the
    // kept options.
    mqtt::connect_options options = mConnectOptions;
    if (mWillSet)
        options.set_will(mWillOptions);
    // A password is sent only together with a user name; a lone password is dropped and warned
    // about once.
    if (!mUsername.empty()) {
        options.set_user_name(mUsername);
        if (!mPassword.empty()) {
            options.set_password(mPassword);
        }
    } else if (!mPassword.empty() && !mPasswordWarned) {
        mPasswordWarned = true;
        // The warning flag is set under the lock, and the log call runs after the lock is
        // released.
        lock.unlock();
        Log::error("[MQTTClient] A password without a user name is not sent.");
    }
    return options;
}

void MQTTClient::keepToken(const mqtt::token_ptr& token)
{
    // Because of destruction order, the old token is released outside the mutex. wait() only ever
    // sees the most recently started operation.
    mqtt::token_ptr previous; // released after the lock
    std::lock_guard<std::mutex> lock(mMutex);
    previous = std::exchange(mLastToken, token);
}
