#include "record_message.h"

#include "unit_state.h"

void WriteRecordJson(const std::vector<std::uint8_t>& record, const std::string& time, long long seq,
                     const std::string& quoted_gateway, unsigned dev_id, std::string& json) {
    WriteUnitStateJson(record, time, "", json);
    if (json.empty()) return;
    json.pop_back();  // the state's closing brace
    json += ",\"seq\":";
    json += std::to_string(seq);
    json += ",\"gateway\":";
    json += quoted_gateway;
    json += ",\"dev_id\":";
    json += std::to_string(dev_id);
    json += '}';
}
