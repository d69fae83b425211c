#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

// The gateway's retained list of its units' discovery topics, which an
// earlier run may have left: the topics in it that this gateway made and
// no longer has are cleared, so that Home Assistant drops their devices.
// Anyone may publish on the list's topic, so the list is read as outside
// text, and only topics of this gateway's own making are ever cleared.
struct DiscoveryOwner {
    std::string device_prefix;  // DISCOVERY_PREFIX/device/
    std::string object_prefix;  // orvo_GATEWAY_: each of its units' object ids is this, "dev" and the dev id
};

// The most bytes a list this gateway could have published takes: a unit
// at every station of a line, each with the longest dev id.
std::size_t MostDiscoveryListBytes(const DiscoveryOwner& owner);

// The topics of `listed` to clear: this gateway's, not in `current`; false
// with `why` when `listed` is not a list of topics.
bool RemovedDiscoveryTopics(const std::string& listed, const DiscoveryOwner& owner,
                            const std::set<std::string>& current, std::vector<std::string>& removed,
                            std::string& why);
