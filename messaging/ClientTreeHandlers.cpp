// Get, set and monitor requests for LambdaTree nodes, in their plain and
// RPC forms, and the throttled publication of monitored changes.
#include "messaging/Client.h"

#include <limits>

#include "foundation/JsonText.h"
#include "messaging/JsonNesting.h"
#include "messaging/PasswordMask.h"

namespace MQTT {

namespace {
// These texts are both the error sent back and the start of the repeat key that follows them.
const char* const kMalformedJson = "Malformed json";
const char* const kActiveNotBoolean = "'active' must be boolean";
// Its members would not all become nodes, or its node's own bound refuses
// it, so the value is not taken.
const char* const kValueTooWide = "Value too wide";
// The process stop has begun: a set now could be acknowledged and then lost.
const char* const kStopping = "Stopping";
} // namespace

// Nesting depth is checked before parsing, and parsing runs without exceptions, so bad input only
// yields false; an empty payload also fails.
bool Client::parsePayload(const std::string& payload, nlohmann::json& value)
{
    if (jsonNestingExceeds(payload))
        return false;
    value = nlohmann::json::parse(payload, nullptr, false);
    return !value.is_discarded();
}

// One member per entry, keyed by the entry's key, holding its error.
nlohmann::json Client::errorsObject(const LambdaTree::ErrorMap& errors)
{
    nlohmann::json object = nlohmann::json::object();
    for (const auto& entry : errors)
        object[entry.first] = entry.second;
    return object;
}

// The node is updated before it is read, and errors go out as a separate message, but the value is
// published anyway.
void Client::handleLambdaTreeGet(const std::string& path, const Message&)
{
    TreeLock lock(*this);
    const LambdaTree::ErrorMap errors = tree.update(path);
    if (!errors.empty())
        publish(makeErrorMessage(errorsObject(errors), path, "get " + path), true);
    publish(Message(path, toText(tree.get(path)), Retained::No, QoS::AtMostOnce), true);
}

void Client::handleLambdaTreeSet(const std::string& path, const Message& message)
{
    // An empty payload only asks for the current value, and nothing is set.
    if (message.payload.empty()) {
        publishLambdaTreeNode(path, Retained::No, QoS::AtMostOnce);
        return;
    }
    nlohmann::json value;
    if (!parsePayload(message.payload, value)) {
        publish(makeErrorMessage(kMalformedJson, message.topic, kMalformedJson + (" " + message.topic)), true);
        return;
    }
    // Parsing happens before the tree lock, so a malformed payload never holds it; the stop check
    // runs under the lock so no set can start after it.
    TreeLock lock(*this);
    if (processStopping.load()) {
        publish(makeErrorMessage(kStopping, message.topic, kStopping + (" " + message.topic)), true);
        return;
    }
    // setFits is checked first so that a value that would be refused leaves the tree untouched.
    if (!tree.setFits(path, value)) {
        publish(makeErrorMessage(kValueTooWide, message.topic, kValueTooWide + (" " + message.topic)), true);
        return;
    }
    const LambdaTree::ErrorMap errors = tree.set(path, value);
    // Even when parts are refused, the node is published afterwards so the sender sees what the
    // tree actually holds.
    if (!errors.empty())
        publish(makeErrorMessage(errorsObject(errors), message.topic, "refused " + message.topic), true);
    log(Log::Debug, "Publishing node '%s'", JsonText::cut(path).c_str());
    publishLambdaTreeNode(path, Retained::No, QoS::AtMostOnce);
}

void Client::handleLambdaTreeMonitor(const std::string& path, const Message& message)
{
    const MonitorRequest request = parseMonitorRequest(message.payload);
    if (request.outcome != MonitorRequest::Valid) {
        const char* error = request.outcome == MonitorRequest::MalformedJson ? kMalformedJson : kActiveNotBoolean;
        publish(makeErrorMessage(error, message.topic, error + (" " + message.topic)), true);
        return;
    }
    applyMonitor(path, request, PlainMonitor);
}

std::string Client::handleLambdaTreeRpcGet(const std::string& path, const std::string&, const std::string& payload,
                                           const std::string&)
{
    if (Log::enabled(Log::Debug))
        log(Log::Debug, "Handling LambdaTree RPC '%s' '%s'", JsonText::cut(path).c_str(),
            payloadForLog(path, payload).c_str());
    TreeLock lock(*this);
    const LambdaTree::ErrorMap errors = tree.update(path);
    const nlohmann::json value = tree.get(path);
    // On errors the reply is still built with the value read after the update, under "data".
    return errors.empty() ? makeRpcCompleted(value) : makeRpcFailed(errorsObject(errors), value);
}

std::string Client::handleLambdaTreeRpcSet(const std::string& path, const std::string&, const std::string& payload,
                                           const std::string&)
{
    if (Log::enabled(Log::Debug))
        log(Log::Debug, "Handling LambdaTree RPC '%s' '%s'", JsonText::cut(path).c_str(),
            payloadForLog(path, payload).c_str());
    nlohmann::json value;
    // With an empty payload value stays null, but it is never used, because every set step below
    // is skipped.
    if (!payload.empty() && !parsePayload(payload, value))
        return makeRpcFailed({{"description", kMalformedJson}}, nullptr);
    TreeLock lock(*this);
    // An empty payload asks for the value, as the plain form does.
    if (!payload.empty() && processStopping.load())
        return makeRpcFailed({{"description", kStopping}}, nullptr);
    if (!payload.empty() && !tree.setFits(path, value))
        return makeRpcFailed({{"description", kValueTooWide}}, nullptr);
    const LambdaTree::ErrorMap errors = payload.empty() ? LambdaTree::ErrorMap() : tree.set(path, value);
    // The RPC form also publishes the node on its plain topic, so monitors and other subscribers
    // see the outcome.
    publishLambdaTreeNode(path, Retained::No, QoS::AtMostOnce);
    const nlohmann::json current = tree.get(path);
    return errors.empty() ? makeRpcCompleted(current) : makeRpcFailed(errorsObject(errors), current);
}

std::string Client::handleLambdaTreeRpcMonitor(const std::string& path, const std::string&,
                                               const std::string& payload, const std::string&)
{
    const MonitorRequest request = parseMonitorRequest(payload);
    if (request.outcome != MonitorRequest::Valid) {
        const char* error = request.outcome == MonitorRequest::MalformedJson ? kMalformedJson : kActiveNotBoolean;
        return makeRpcFailed({{"description", error}}, nullptr);
    }
    applyMonitor(path, request, RpcMonitor);
    if (!request.active)
        return makeRpcCompleted({{"active", false}});
    // The reply echoes the throttle that took effect, which is 0 when skipChangesForMs is absent
    // or not unsigned.
    return makeRpcCompleted({{"active", true}, {"skipChangesForMs", request.skipChangesForMs}});
}

// An empty payload enables the monitor with no throttle. {"active":1} and any non-object give
// ActiveNotBoolean, while {"active":true,"skipChangesForMs":-5} is valid with skip 0.
Client::MonitorRequest Client::parseMonitorRequest(const std::string& payload)
{
    if (payload.empty())
        return {MonitorRequest::Valid, true, 0};
    nlohmann::json value;
    if (!parsePayload(payload, value))
        return {MonitorRequest::MalformedJson, false, 0};
    const auto active = value.is_object() ? value.find("active") : value.end();
    if (!value.is_object() || active == value.end() || !active->is_boolean())
        return {MonitorRequest::ActiveNotBoolean, false, 0};
    const auto skip = value.find("skipChangesForMs");
    const bool skipValid = skip != value.end() && skip->is_number_unsigned();
    return {MonitorRequest::Valid, active->get<bool>(), skipValid ? skip->get<size_t>() : 0};
}

void Client::applyMonitor(const std::string& path, const MonitorRequest& request, MonitorForm form)
{
    log(Log::Info, "Requested monitor %s '%s' (skipChangesForMs=%zums)", request.active ? "enable" : "disable",
        JsonText::cut(path).c_str(), request.skipChangesForMs);
    TreeLock lock(*this);
    const auto existing = monitors.find(path);
    if (!request.active)
        log(Log::Info, "Stopping monitor '%s'", JsonText::cut(path).c_str());
    else if (existing != monitors.end())
        log(Log::Warning, "Monitor '%s' already enabled. Disabling", JsonText::cut(path).c_str());
    // Any existing monitor is disconnected and removed first, so enabling twice replaces the
    // earlier monitor, and disabling an absent one only logs.
    if (existing != monitors.end()) {
        if (tree.topicExists(path))
            tree.disconnect(path, static_cast<int>(existing->second));
        monitors.erase(existing);
    }
    if (!request.active)
        return;
    log(Log::Info, "Activating monitor for '%s'", JsonText::cut(path).c_str());
    const size_t skip = request.skipChangesForMs;
    // path, skip and form are captured by value, and the connection id is stored so a later
    // request can disconnect it.
    monitors[path] = tree.connect(path, [this, path, skip, form] { nodeChanged(path, skip, form); });
}

void Client::nodeChanged(const std::string& path, size_t skipChangesForMs, MonitorForm form)
{
    using namespace std::chrono;
    // One throttle per form is shared by every path, so a change on one path can suppress a change
    // on another within the window.
    Throttle& throttle = throttles[form];
    {
        std::lock_guard<std::mutex> lock(throttle.mutex);
        if (!throttle.started) {
            throttle.started = true;
            throttle.previous = steady_clock::now();
        }
        const auto now = steady_clock::now();
        const uint64_t elapsed = static_cast<uint64_t>(duration_cast<nanoseconds>(now - throttle.previous).count());
        // Milliseconds become nanoseconds and saturate on overflow; 5 ms gives 5,000,000 ns.
        const uint64_t window = skipChangesForMs > std::numeric_limits<uint64_t>::max() / 1000000
                                    ? std::numeric_limits<uint64_t>::max()
                                    : static_cast<uint64_t>(skipChangesForMs) * 1000000;
        // A change within the window is dropped, not delayed, and is published only if a later
        // change falls outside the window.
        if (elapsed <= window)
            return;
        throttle.previous = now;
    }
    // previous has already moved on, so if schedule refuses this job the change is lost until the
    // next one.
    schedule([this, path] {
        log(Log::Debug, "Notified of change under %s. Notifying!", JsonText::cut(path).c_str());
        publishLambdaTreeNode(path, Retained::No, QoS::AtMostOnce);
    });
}

} // namespace MQTT
