/*
 * Bridges the configuration file and the board manager for the "device" section. Each observer
 * call picks that member out of the document, hands it to the Manager and wraps the answer back
 * under "device", so the manager never sees the rest of the file. Set and untaken paths act only
 * when the document is an object holding "device", while previews pass null for a missing section.
 * Completion fills the section from the manager's current configuration through a recursive
 * overlay.
 */
#include "app/BoardConfigAdaptor.h"

#include <utility>

#include "foundation/JsonSetting.h"

namespace tavo::Board {

namespace {

// over written over base: objects member by member, anything else whole.
nlohmann::json overlaid(nlohmann::json base, const nlohmann::json& over)
{
    // A non-object on either side replaces the base whole: base {"a":1} under over 5 gives 5, and
    // over {"a":2} on base [1] gives {"a":2}.
    if (!base.is_object() || !over.is_object()) {
        return over;
    }
    for (auto member = over.begin(); member != over.end(); ++member) {
        const auto below = base.find(member.key());
        // Members only in base stay, new ones are copied, and shared ones recurse: base
        // {"x":{"a":1,"b":2}} with over {"x":{"b":3}} gives {"x":{"a":1,"b":3}}.
        base[member.key()] = below == base.end() ? *member : overlaid(*below, *member);
    }
    return base;
}

} // namespace

ConfigAdaptor::ConfigAdaptor(std::shared_ptr<tavo::Config::Config> configuration, std::shared_ptr<Manager> manager)
    : Logger("ManagerConfigAdaptor"), mConfiguration(std::move(configuration)), mManager(std::move(manager))
{
}

void ConfigAdaptor::onConfigSet(const nlohmann::json& config)
{
    if (Log::enabled(Log::Debug)) {
        log(Log::Debug, "Setting config... %s", tavo::Config::dumpForLog(config).c_str());
    }
    if (config.is_object() && config.contains("device")) {
        try {
            mManager->setConfig(config["device"]);
        } catch (const SettingError& error) {
            throw error.inSection("device");
        }
    }
}

nlohmann::json ConfigAdaptor::onConfigGet() const
{
    log(Log::Debug, "Getting config...");
    return nlohmann::json{{"device", mManager->getConfig()}};
}

nlohmann::json ConfigAdaptor::onConfigPreview(const nlohmann::json& config) const
{
    const bool named = config.is_object() && config.contains("device");
    return nlohmann::json{{"device", mManager->configPreview(named ? config["device"] : nlohmann::json())}};
}

nlohmann::json ConfigAdaptor::onConfigPreviewNow(const nlohmann::json& config) const
{
    const bool named = config.is_object() && config.contains("device");
    return nlohmann::json{{"device", mManager->configPreviewNow(named ? config["device"] : nlohmann::json())}};
}

std::vector<std::string> ConfigAdaptor::onConfigUntaken(const nlohmann::json& config) const
{
    std::vector<std::string> paths;
    if (config.is_object() && config.contains("device")) {
        for (const std::string& path : mManager->configUntaken(config["device"])) {
            paths.push_back("device/" + path);
        }
    }
    return paths;
}

nlohmann::json ConfigAdaptor::onConfigCompleted(const nlohmann::json& config) const
{
    if (!config.is_null() && !config.is_object()) {
        return config;
    }
    nlohmann::json completed = config.is_null() ? nlohmann::json::object() : config;
    const auto device = completed.find("device");
    const bool given = device != completed.end() && !device->is_null();
    // A null section takes the manager's configuration unchanged, because overlaid with a null
    // over would return null rather than the base.
    completed["device"] = given ? overlaid(mManager->getConfig(), *device) : mManager->getConfig();
    return completed;
}

} // namespace tavo::Board
