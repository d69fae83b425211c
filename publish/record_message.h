#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A stored record as its unit's records topic carries it: the state's
// keys and values (the driver's report, which is of its moment and not
// stored, as null), `time` (the round's), and `seq`, `gateway` and
// `dev_id`, which name the record among every gateway's. Into `json`, its
// room kept; empty for a record of the wrong size. `quoted_gateway` is
// the gateway's name as a JSON string.
void WriteRecordJson(const std::vector<std::uint8_t>& record, const std::string& time, long long seq,
                     const std::string& quoted_gateway, unsigned dev_id, std::string& json);
