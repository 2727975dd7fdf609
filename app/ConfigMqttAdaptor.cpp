/*
 * Bridges the configuration file and the MQTT client. The constructor mounts a getter/setter node
 * named "config" on the client's tree and connects to its connected signal, and the destructor
 * undoes both. As an observer, onConfigSet and onConfigPreview both go through settingsAfter,
 * which builds a fresh MQTT::Config only when the "mqtt" section differs from the client's current
 * settings. A remote set is first checked by refusedSettings, then applied through the
 * configuration file; the node's subscriptions are then refreshed, and the merged configuration is
 * republished retained if it changed.
 */
#include "app/ConfigMqttAdaptor.h"

#include <cstring>
#include <optional>
#include <utility>

#include "foundation/JsonSetting.h"
#include "foundation/JsonText.h"
#include "messaging/TopicText.h"

namespace tavo::Config {

namespace {
// Both the node's name under the client's root and the topic the retained configuration is
// published to.
const char* const kNode = "config";
const char* const kStoppingNotSaved = "Stopping: applied, not saved";
const char* const kWriteFailedNotSaved = "Applied, not saved: the configuration file could not be written";
const std::string kInvalidTopicRoot = "Invalid topic root: ";
const std::string kInvalidClientId = "Invalid client id: ";
const std::string kInvalidUserName = "Invalid user name: ";
} // namespace

MqttAdaptor::MqttAdaptor(std::shared_ptr<Config> config, std::shared_ptr<MQTT::Client> client)
    : Logger("ConfigMqttAdaptor"), mConfig(std::move(config)), mClient(std::move(client))
{
    LambdaTree node(LambdaTree::bindGetter(&MqttAdaptor::lambdaTreeUpdate, this),
                    LambdaTree::bindSetter(&MqttAdaptor::lambdaTreeSet, this));
    // The bound gets the value together with the length of kNode, 6 octets for "config".
    node.setBound([this](const nlohmann::json& value) { return mConfig->admitsRemoteSet(value, std::strlen(kNode)); });
    // Mounted under the root path "", so the node sits at the top of the client's tree.
    mClient->subscribeLambdaTree(LambdaTree(LambdaTree::Children{{kNode, node}}), "");
    mConnectedSlot = mClient->connected.connect_member(this, &MqttAdaptor::onConnected);
}

MqttAdaptor::~MqttAdaptor()
{
    // The slot goes first, so onConnected cannot publish the node while or after it is removed.
    mClient->connected.disconnect(mConnectedSlot);
    mClient->unsubscribeLambdaTree(kNode);
}

std::optional<MQTT::Config> MqttAdaptor::settingsAfter(const nlohmann::json& config, bool preview) const
{
    // The comparison is between JSON values, so key order in the section does not matter, and an
    // unchanged section neither rebuilds nor restarts the client.
    if (!config.is_object() || !config.contains("mqtt") || config["mqtt"] == mClient->getConfig().toJson()) {
        return std::nullopt;
    }
    // Starts from defaults with an empty base, so keys the section leaves out take their default
    // values, not the client's current ones.
    MQTT::Config settings = preview ? MQTT::Config::quietDefaults("", "MQTT") : MQTT::Config("", "MQTT");
    try {
        settings.fromJson(config["mqtt"]);
    } catch (const SettingError& error) {
        // Rethrown with "mqtt" before the key path, so the caller sees where the bad key sits in
        // the whole configuration.
        throw error.inSection("mqtt");
    }
    return settings;
}

void MqttAdaptor::onConfigSet(const nlohmann::json& config)
{
    log(Log::Debug, "Notified of config set");
    if (!config.is_object() || !config.contains("mqtt")) {
        log(Log::Debug, "No `mqtt` field found. Ignoring.");
        return;
    }
    if (const std::optional<MQTT::Config> settings = settingsAfter(config, false)) {
        log(Log::Debug, "Difference in mqtt config detected");
        // Reached only when settingsAfter returned without throwing, so a refused section never
        // touches the client.
        mClient->setConfig(*settings);
    }
}

nlohmann::json MqttAdaptor::onConfigGet() const
{
    log(Log::Debug, "Notified of config get");
    return nlohmann::json{{"mqtt", mClient->getConfig().toJson()}};
}

nlohmann::json MqttAdaptor::onConfigPreview(const nlohmann::json& config) const
{
    std::optional<MQTT::Config> settings;
    try {
        settings = settingsAfter(config, true);
    } catch (const SettingError&) {
        // onConfigSet then leaves the client's settings as they are.
    }
    // For example, a preview whose "mqtt" equals the current settings gets no settings back and
    // reports the client's current ones.
    return nlohmann::json{{"mqtt", (settings ? *settings : mClient->getConfig()).toJson()}};
}

std::string MqttAdaptor::onConfigReplacedSection(const nlohmann::json& config) const
{
    return config.is_object() && config.contains("mqtt") ? "mqtt" : "";
}

LambdaTree::Result MqttAdaptor::lambdaTreeUpdate()
{
    // Always succeeds; the value is the file's merged view of every component, not only the mqtt
    // section.
    return {true, mConfig->configGet()};
}

std::optional<std::string> MqttAdaptor::refusedSettings(const nlohmann::json& value) const
{
    // A SettingError from parsing propagates to the tree with nothing applied.
    const std::optional<MQTT::Config> settings = settingsAfter(value, true);
    if (!settings)
        return std::nullopt;
    // A value the daemon holds already passes: what a get returned sets back.
    const MQTT::Config current = mClient->getConfig();
    // Each field is checked only when it differs from the client's current value, so a value the
    // client already runs with passes even if the check would refuse it.
    if (const std::string base = settings->getBase(); base != current.getBase() && !MQTT::isSettableBase(base))
        return kInvalidTopicRoot + JsonText::cut(base);
    // The broker closes every connection that carries such a text.
    if (const std::string id = settings->getClientId(); id != current.getClientId() && !MQTT::carriesCodePoints(id))
        return kInvalidClientId + JsonText::cut(id);
    if (const std::string user = settings->getUsername();
        user != current.getUsername() && !MQTT::carriesCodePoints(user))
        return kInvalidUserName + JsonText::cut(user);
    return std::nullopt;
}

// A set is acknowledged only once the file holds it: a peer told of success
// relies on it surviving a restart.
LambdaTree::Result MqttAdaptor::lambdaTreeSet(const nlohmann::json& value)
{
    if (const std::optional<std::string> refusal = refusedSettings(value))
        return {false, *refusal};
    // The merged configuration is compared before and after the set, so the retained publication
    // happens only when something really changed.
    const nlohmann::json before = mConfig->configGet();
    const Config::Saving saving = mConfig->configSet(value);
    // Runs whatever the saving result is, since the strings below say the value was applied even
    // when it was not saved.
    mClient->updateLambdaTreeSubscriptions(kNode, true);
    // A peer that subscribes later must get what the daemon now runs with;
    // the getter's value as it is, since the tree reads the node back anyway.
    if (const nlohmann::json after = mConfig->configGet(); after != before)
        mClient->publish(MQTT::Message(kNode, MQTT::Client::toText(after), MQTT::Retained::Yes, MQTT::QoS::AtMostOnce),
                         true);
    // A failed save is still reported to the peer as a failure after the value was applied and
    // republished; the text tells which case happened.
    switch (saving) {
    case Config::Saving::Saved:
        return {true, nullptr};
    case Config::Saving::RewritesStopped:
        return {false, kStoppingNotSaved};
    default:
        return {false, kWriteFailedNotSaved};
    }
}

void MqttAdaptor::onConnected()
{
    // Retained, so a subscriber that joins later receives the last value from the broker.
    mClient->publishLambdaTreeNode(kNode, MQTT::Retained::Yes, MQTT::QoS::AtMostOnce);
}

} // namespace tavo::Config
