#include "unit_sink.h"

#include <cstdio>

#include "hex_text.h"
#include "history_store.h"
#include "tool_log.h"

namespace {

StoredRecord Stored(unsigned dev_id, int type_id, int station, const unsigned char* data,
                    unsigned int size) {
    StoredRecord record;
    record.dev_id = dev_id;
    record.type_id = type_id;
    record.station = station;
    record.epoch = EpochNow();
    record.utc_offset = UtcOffsetMinutes(record.epoch);  // the ISO text is made only where it is printed
    record.bytes.assign(data, data + size);
    return record;
}

}  // namespace

void UnitSink::Publish(int type_id, const unsigned char* data, unsigned int size, bool) {
    last_.assign(data, data + size);
    ++publications_;
    type_id_ = type_id;
    if (verbose_)
        Log(LogLevel::Debug, "publish %d (%u bytes): %s\n", type_id, size, HexText(data, size).c_str());
    if (store_ != nullptr && !replaying_) store_->KeepCache(Stored(dev_id_, type_id, station_, data, size));
}

void UnitSink::SaveHistory(const unsigned char* data, unsigned int size) {
    if (verbose_) Log(LogLevel::Debug, "history save (%u bytes)\n", size);
    if (store_ != nullptr && !replaying_) store_->AddRecord(Stored(dev_id_, type_id_, station_, data, size));
}

