#include "outputs/mqtt/discovery_list.h"

#include <algorithm>
#include <cctype>

#include <json/value.h>

#include "outside_json.h"

namespace {

constexpr std::size_t kStationsOfALine = 247;
constexpr const char* kConfigTail = "/config";

// DISCOVERY_PREFIX/device/orvo_GATEWAY_devN/config, N the digits of a dev
// id: no prefix of another gateway's name matches, since the object id
// ends in the digits alone.
bool IsOwnTopic(const std::string& topic, const DiscoveryOwner& owner) {
    const std::string own = owner.device_prefix + owner.object_prefix + "dev";
    const std::string tail = kConfigTail;
    if (topic.size() <= own.size() + tail.size() || topic.compare(0, own.size(), own) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const auto digits_begin = topic.begin() + static_cast<std::ptrdiff_t>(own.size());
    const auto digits_end = topic.end() - static_cast<std::ptrdiff_t>(tail.size());
    return digits_end - digits_begin <= 10 &&
           std::all_of(digits_begin, digits_end, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::size_t MostDiscoveryListBytes(const DiscoveryOwner& owner) {
    // "TOPIC", with a comma; the brackets; a byte in twelve for the
    // escapes a topic's text may need.
    const std::size_t topic = owner.device_prefix.size() + owner.object_prefix.size() + 3 + 10 + 7;
    const std::size_t list = kStationsOfALine * (topic + 3) + 2;
    return list + list / 12;
}

bool RemovedDiscoveryTopics(const std::string& listed, const DiscoveryOwner& owner,
                            const std::set<std::string>& current, std::vector<std::string>& removed,
                            std::string& why) {
    Json::Value list;
    if (!ReadOutsideJson(listed, JsonBounds{MostDiscoveryListBytes(owner), 1}, list, why)) return false;
    if (!list.isArray()) {
        why = "not a list";
        return false;
    }
    removed.clear();
    for (const Json::Value& topic : list) {
        if (!topic.isString()) continue;
        const std::string name = topic.asString();
        if (current.count(name) == 0 && IsOwnTopic(name, owner)) removed.push_back(name);
    }
    return true;
}
