#include "polling/unit_sink.h"

#include <cstdio>

#include "hex_text.h"
#include "history_store.h"
#include "tool_log.h"

// The record as the history takes it, made in the room of the last one.
const StoredRecord& UnitSink::Stored(int type_id, const unsigned char* data, unsigned int size) {
    stored_.dev_id = dev_id_;
    stored_.type_id = type_id;
    stored_.station = station_;
    stored_.epoch = EpochNow();
    stored_.utc_offset = UtcOffsetMinutes(stored_.epoch);  // the ISO text is made only where it is printed
    stored_.bytes.assign(data, data + size);
    return stored_;
}

void UnitSink::Publish(int type_id, const unsigned char* data, unsigned int size, bool) {
    last_.assign(data, data + size);
    ++publications_;
    type_id_ = type_id;
    if (LogShows(LogLevel::Debug))
        Log(LogLevel::Debug, "publish %d (%u bytes): %s\n", type_id, size, HexText(data, size).c_str());
    if (store_ != nullptr && !replaying_) store_->KeepCache(Stored(type_id, data, size));
}

void UnitSink::SaveHistory(const unsigned char* data, unsigned int size) {
    if (LogShows(LogLevel::Debug)) Log(LogLevel::Debug, "history save (%u bytes)\n", size);
    if (store_ != nullptr && !replaying_) store_->AddRecord(Stored(type_id_, data, size));
}

