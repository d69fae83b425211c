#include "history_series.h"

#include <algorithm>
#include <cstring>

#include <json/value.h>
#include <json/writer.h>

#include "report_members.h"
#include "state_fields.h"
#include "status_report.h"

namespace {

// The quantities a chart draws: the three temperatures and their set point.
const char* const kCharted[] = {"indoor_temperature", "fresh_air_temperature", "mixed_air_temperature",
                                "temperature_set_point"};

}  // namespace

std::vector<Bucket> Downsample(const std::vector<SeriesPoint>& points, int most) {
    std::vector<Bucket> buckets;
    if (points.empty() || most <= 0) return buckets;
    const long long first = points.front().epoch, last = points.back().epoch;
    const bool whole = static_cast<int>(points.size()) <= most;
    const double width = whole ? 0 : static_cast<double>(last - first + 1) / most;
    long long current = -1;
    double sum = 0;
    int count = 0;
    for (const SeriesPoint& p : points) {
        const long long index = whole ? static_cast<long long>(&p - points.data())
                                      : std::min<long long>(most - 1, static_cast<long long>((p.epoch - first) / width));
        if (index != current) {
            if (count > 0) buckets.back().mean = sum / count;
            buckets.push_back({p.epoch, p.value, 0, p.value});
            current = index;
            sum = 0;
            count = 0;
        }
        Bucket& b = buckets.back();
        b.min = std::min(b.min, p.value);
        b.max = std::max(b.max, p.value);
        sum += p.value;
        ++count;
    }
    if (count > 0) buckets.back().mean = sum / count;
    return buckets;
}

bool HistoryJson(HistoryStore& store, const HistoryFilter& filter, int most, std::string& json, std::string& error) {
    std::vector<const StateField*> fields;
    std::vector<std::size_t> members;
    for (const char* key : kCharted)
        for (std::size_t i = 0; i < sizeof kStateFields / sizeof kStateFields[0]; ++i)
            if (std::strcmp(kStateFields[i].key, key) == 0) {
                fields.push_back(&kStateFields[i]);
                members.push_back(i);
            }
    std::vector<std::vector<SeriesPoint>> series(fields.size());
    // Through the driver's own report build, as orvo-host history decodes.
    const bool read = store.Records(filter, [&](const StoredRecord& r) {
        if (r.bytes.size() != sizeof(OrvoFreshAir_Data_t)) return true;
        OrvoFreshAir_Data_t record;
        std::memcpy(&record, r.bytes.data(), sizeof record);
        Json::Value report;
        BuildStatusReport(record, report);
        for (std::size_t i = 0; i < fields.size(); ++i)
            series[i].push_back({r.epoch, report[kReportMembers[members[i]].key].asDouble()});
        return true;
    }, error);
    if (!read) return false;
    Json::Value root;
    root["dev_id"] = filter.dev_id ? static_cast<Json::UInt>(*filter.dev_id) : 0u;
    root["series"] = Json::Value(Json::arrayValue);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        Json::Value s;
        s["key"] = fields[i]->key;
        s["label"] = kReportMembers[members[i]].key;
        s["label_en"] = fields[i]->name;
        s["unit"] = fields[i]->unit;
        s["points"] = Json::Value(Json::arrayValue);
        for (const Bucket& b : Downsample(series[i], most)) {
            Json::Value point(Json::arrayValue);
            point.append(static_cast<Json::Int64>(b.epoch) * 1000);
            point.append(b.min);
            point.append(b.mean);
            point.append(b.max);
            s["points"].append(point);
        }
        root["series"].append(s);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    writer["precision"] = 6;  // a tenth of a degree, a mean: no float noise
    json = Json::writeString(writer, root);
    return true;
}
