// Topic parsing and matching, and the JSON payloads the client writes.
#include "messaging/Client.h"

#include "foundation/JsonText.h"
#include "foundation/String.h"

namespace MQTT {

namespace {
const std::string kRequest = "/request/";
const std::string kResponse = "/response/";

// Null, {} and [] carry nothing and are left out of replies.
bool carriesSomething(const nlohmann::json& value)
{
    // For example, null, {} and [] give false, while 0, "" and false give true.
    return !(value.is_null() || ((value.is_object() || value.is_array()) && value.empty()));
}
} // namespace

// Root "r" and topic "r/sum/request/7" give name "sum" and id "7"; "r/sum/request/me/7" gives
// issuer "me" and id "7". Any failure returns an empty RpcData.
Client::RpcData Client::parseRpcTopicRequest(const std::string& topic) const
{
    const std::string base = settings().root;
    // The topic must begin with the root.
    if (topic.compare(0, base.size(), base) != 0)
        return {};
    // A separator follows the root, as Utils::combinePath joins them: none
    // after the empty root, and a root that ends in one needs no other.
    size_t nameStart = base.size();
    // With root "root", topic "rootx/..." fails: no slash follows the root, and the root itself
    // does not end in one.
    if (!base.empty() && nameStart < topic.size() && topic[nameStart] == '/')
        ++nameStart;
    else if (!base.empty() && base.back() != '/')
        return {};
    // The name ends at the first "/request/" below the root, which may hold
    // a level "request" itself.
    const size_t k = topic.find(kRequest, nameStart);
    // A match right at nameStart would leave the name empty.
    if (k == std::string::npos || k == nameStart)
        return {};
    RpcData data;
    data.name = topic.substr(nameStart, k - nameStart);
    const std::string rest = topic.substr(k + kRequest.size());
    const size_t slash = rest.find('/');
    // Only the first slash splits the issuer from the id, so "a/b/c" gives issuer "a" and id
    // "b/c"; in this form the id may be empty.
    if (slash != std::string::npos) {
        data.issuer = rest.substr(0, slash);
        data.id = rest.substr(slash + 1);
        if (data.issuer.empty())
            return {};
    } else {
        data.id = rest;
        if (data.id.empty())
            return {};
    }
    return data;
}

// Nothing here checks the root: the name is everything before "/response/", root included, so
// "r/sum/response/7" gives name "r/sum" and id "7".
Client::RpcData Client::parseRpcTopicResponse(const std::string& topic) const
{
    const size_t k = topic.find(kResponse);
    if (k == std::string::npos)
        return {};
    RpcData data;
    data.name = topic.substr(0, k);
    data.id = topic.substr(k + kResponse.size());
    return data;
}

// Removes the first occurrence of part, folds the doubled slashes left behind, and drops one
// leading slash; topic "a/b/c" with part "b" gives "a//c", then "a/c". An empty or absent part
// returns the topic unchanged.
std::string Client::removeTopicPart(const std::string& topic, const std::string& part)
{
    const size_t at = part.empty() ? std::string::npos : topic.find(part);
    if (at == std::string::npos)
        return topic;
    std::string result = topic;
    result.erase(at, part.size());
    for (size_t slashes = result.find("//"); slashes != std::string::npos; slashes = result.find("//"))
        result.erase(slashes, 1);
    if (!result.empty() && result[0] == '/')
        result.erase(0, 1);
    return result;
}

bool Client::topicMatch(const std::string& topic, const std::string& pattern)
{
    if (topic == pattern)
        return true;
    const bool endsInHash = !pattern.empty() && pattern.back() == '#';
    // Without '+', only a trailing '#' can match; "a/b/#" becomes prefix "a/b", which "a/b/c"
    // begins with.
    if (pattern.find('+') == std::string::npos) {
        if (!endsInHash)
            return false;
        std::string prefix = pattern.substr(0, pattern.size() - 1);
        if (!prefix.empty() && prefix.back() == '/')
            prefix.pop_back();
        return topic.compare(0, prefix.size(), prefix) == 0;
    }
    const std::vector<std::string> topicLevels = String::tokenizeV(topic, "/");
    const std::vector<std::string> patternLevels = String::tokenizeV(pattern, "/");
    // A pattern with '#' may be shorter than the topic, while one without it must have the same
    // number of levels.
    if (topicLevels.size() != patternLevels.size() && !endsInHash)
        return false;
    if (patternLevels.empty())
        return true;
    if (topicLevels.size() < patternLevels.size())
        return false;
    for (size_t i = 0; i < patternLevels.size(); ++i) {
        const std::string& level = patternLevels[i];
        // A '#' level accepts everything from here on, so "a/+/#" matches "a/b/c".
        if (level.back() == '#')
            return true;
        if (level != topicLevels[i] && level.back() != '+')
            return false;
    }
    return true;
}

std::string Client::toText(const nlohmann::json& value)
{
    // Compact output with non-ASCII left unescaped; invalid UTF-8 is replaced instead of making
    // dump throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Message Client::makeErrorMessage(const nlohmann::json& error, const std::string& topic, const std::string& key) const
{
    // Grouped under key, so repeated failures on one topic collapse in the log.
    logRepeated(Log::Warning, key, "Handling of topic '%s' failed: %s", JsonText::cut(topic).c_str(),
                JsonText::forLog(error).c_str());
    return errorMessage(error, topic);
}

Message Client::errorMessage(const nlohmann::json& error, const std::string& topic)
{
    // Callers publish this with prefixBase true, so it goes out on "error" under the root, not
    // retained, at QoS 0.
    const nlohmann::json payload = {{"command", topic}, {"error", error}};
    return Message("error", toText(payload), Retained::No, QoS::AtMostOnce);
}

std::string Client::makeRpcFailed(const nlohmann::json& error, const nlohmann::json& data)
{
    // makeRpcFailed("x", {}) gives {"completed":false,"error":"x"}, and the empty data is left
    // out.
    nlohmann::json reply = {{"completed", false}};
    if (carriesSomething(error))
        reply["error"] = error;
    if (carriesSomething(data))
        reply["data"] = data;
    return toText(reply);
}

std::string Client::makeRpcCompleted(const nlohmann::json& data)
{
    nlohmann::json reply = {{"completed", true}};
    if (carriesSomething(data))
        reply["data"] = data;
    return toText(reply);
}

} // namespace MQTT
