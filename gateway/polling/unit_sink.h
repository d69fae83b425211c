#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_sink.h"
#include "history_store.h"

// The host's store for one unit's device, as a gateway keeps it: the latest
// publication for display, and, with a history store, every saved record as
// a row and every published record as the device's cache entry. At
// --log-level debug each publication (id and bytes in hex) and history save
// is shown on standard error. No alarm rule is set up, so every check answers
// false.
class UnitSink : public DeviceSink {
public:
    UnitSink(HistoryStore* store, int station, unsigned dev_id) : store_(store), station_(station), dev_id_(dev_id) {}

    void Publish(int type_id, const unsigned char* data, unsigned int size, bool flag) override;
    void SaveHistory(const unsigned char* data, unsigned int size) override;
    bool CheckAOReport(const std::string&, float) override { return false; }
    bool CheckThreshold(const std::string&, const std::string&, float, int) override { return false; }
    bool DoBatchCheckThreshold(const std::vector<rule_value>&) override { return false; }

    const std::vector<std::uint8_t>& last_published() const { return last_; }
    int publications() const { return publications_; }
    // While the device is handed its cached record back, what it publishes
    // and saves is already stored: nothing is written again.
    void set_replaying(bool replaying) { replaying_ = replaying; }

private:
    const StoredRecord& Stored(int type_id, const unsigned char* data, unsigned int size);

    HistoryStore* store_;
    int station_;
    unsigned dev_id_;
    bool replaying_ = false;
    int type_id_ = 0;  // of the latest publication: the record a save holds
    std::vector<std::uint8_t> last_;
    int publications_ = 0;
    StoredRecord stored_;  // the record handed to the history, its room kept
};
