// The members of the file that the components did not take at start (a part
// of the board the start could not read, a value refused): the file keeps
// them, so that a start that missed something never erases what the user
// set for it.

#include "app/Config.h"

#include <set>

#include "foundation/JsonSetting.h"

namespace tavo::Config {

namespace {

using nlohmann::json;

// The keys of a key path, in order.
std::vector<std::string> keysOf(const std::string& path)
{
    std::vector<std::string> keys;
    size_t begin = 0;
    for (size_t end = path.find('/'); end != std::string::npos; end = path.find('/', begin)) {
        keys.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    keys.push_back(path.substr(begin));
    return keys;
}

// The value at path in document; null when it holds none there.
const json* valueAt(const json& document, const std::string& path)
{
    const json* value = &document;
    for (const std::string& key : keysOf(path)) {
        if (!value->is_object()) {
            return nullptr;
        }
        const auto member = value->find(key);
        if (member == value->end()) {
            return nullptr;
        }
        value = &*member;
    }
    return value;
}

// Puts value at path in document, making the objects on the way; a member
// on the way that is no object is left alone, and so is the value.
void put(json& document, const std::string& path, const json& value)
{
    json* at = &document;
    for (const std::string& key : keysOf(path)) {
        if (at->is_null()) {
            *at = json::object();
        }
        if (!at->is_object()) {
            return;
        }
        at = &(*at)[key];
    }
    *at = value;
}

// Removes the member at path; false when document holds none there.
bool erase(json& document, const std::string& path)
{
    const std::vector<std::string> keys = keysOf(path);
    json* parent = &document;
    for (size_t i = 0; i + 1 < keys.size() && parent->is_object(); ++i) {
        const auto member = parent->find(keys[i]);
        if (member == parent->end()) {
            return false;
        }
        parent = &*member;
    }
    return parent->is_object() && parent->erase(keys.back()) == 1;
}

} // namespace

void Config::applyFile()
{
    std::vector<std::string> leftOut;
    for (;;) {
        const json applied = mStored;
        try {
            applyToObservers(applied);
        } catch (const SettingError& error) {
            // A number the file's earlier writers took is left out rather
            // than keep the daemon from coming up where it could be set right.
            const SettingError named = error.inFile(mFilepath);
            if (error.kind() != SettingError::Kind::Value || !erase(mStored, error.where())) {
                throw named;
            }
            log(Log::Error, "%s", named.what());
            leftOut.push_back(error.where());
            continue;
        }
        keepUntaken(applied);
        for (const std::string& path : leftOut) {
            keep(path);
        }
        saveIfChanged(applied);
        return;
    }
}

void Config::keepUntaken(const json& applied)
{
    mKept.clear();
    for (const auto& observer : mObservers) {
        for (const std::string& path : observer->onConfigUntaken(applied)) {
            keep(path);
        }
    }
}

void Config::keep(const std::string& path)
{
    if (const json* value = valueAt(mFileContent, path)) {
        mKept[path] = *value;
    }
}

void Config::dropTaken(const json& applied)
{
    std::set<std::string> untaken;
    std::set<std::string> replaced;
    for (const auto& observer : mObservers) {
        for (const std::string& path : observer->onConfigUntaken(applied)) {
            untaken.insert(path);
        }
        replaced.insert(observer->onConfigReplacedSection(applied));
    }
    for (auto kept = mKept.begin(); kept != mKept.end();) {
        const bool given = valueAt(applied, kept->first) != nullptr || replaced.count(keysOf(kept->first).front()) != 0;
        const bool taken = given && untaken.count(kept->first) == 0;
        kept = taken ? mKept.erase(kept) : std::next(kept);
    }
}

json Config::withKept(json document) const
{
    for (const auto& [path, value] : mKept) {
        put(document, path, value);
    }
    return document;
}

} // namespace tavo::Config
