/*
 * Turns a window of stored records into the chart's JSON in one pass over the store. The window's
 * span is asked for first, because it fixes the bucket width before any row arrives; each record
 * then feeds one Downsampler per charted field, and Finish hands over the buckets as the text is
 * written. Points must come in time order throughout.
 */
#include "history_series.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "record_values.h"
#include "report_members.h"
#include "state_fields.h"

namespace {

// The quantities a chart draws: the three temperatures and their set point.
const char* const kCharted[] = {"indoor_temperature", "fresh_air_temperature", "mixed_air_temperature",
                                "temperature_set_point"};

// A charted field's value as the report shows it: its register in tenths.
double ChartedValue(const std::uint8_t* record, const StateField& field) {
    // memcpy, since the field may lie unaligned in the record. A register of 235 gives 23.5.
    std::uint16_t word;
    std::memcpy(&word, record + field.offset, sizeof word);
    return word / 10.0;
}

// A double as jsoncpp's writer prints it at a precision of 6: "%.6g",
// with ".0" after what reads as an integer.
void AppendSixDigits(std::string& out, double value) {
    // Six digits with sign and exponent fit easily, so `n` is the length written and nothing is
    // cut.
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%.6g", value);
    out.append(text, static_cast<std::size_t>(n));
    // 20 becomes "20.0", while "23.5" and "1e+06" stay as they are.
    if (std::strpbrk(text, ".e") == nullptr) out += ".0";
}

}  // namespace

// The + 1 counts the last second in, so the last point falls inside the last bucket: 0 to 3 in two
// gives a width of 2, and 3 / 2 is index 1. It also keeps the width above zero when first equals
// last.
Downsampler::Downsampler(long long first, long long last, int most)
    : first_(first), most_(most), width_(most > 0 ? static_cast<double>(last - first + 1) / most : 0) {}

// Points are kept whole until one more than `most` has come, then all are replayed into buckets,
// and later ones go there directly. A limit of zero or less drops every point, so the zero width
// is not divided by.
void Downsampler::Add(long long epoch, double value) {
    if (most_ <= 0) return;
    if (!bucketing_) {
        whole_.push_back({epoch, value});
        if (static_cast<int>(whole_.size()) <= most_) return;
        bucketing_ = true;  // one too many: every point so far into buckets
        for (const SeriesPoint& p : whole_) Bucketed(p);
        whole_.clear();
        whole_.shrink_to_fit();
        return;
    }
    Bucketed({epoch, value});
}

void Downsampler::Bucketed(const SeriesPoint& p) {
    // A time outside the given span goes into the first or last bucket instead of making an extra
    // one.
    const long long index = std::clamp<long long>(static_cast<long long>((p.epoch - first_) / width_), 0, most_ - 1);
    // Only a change of index opens a bucket, hence the need for time order: going back to an
    // earlier index would open a second one for it. current_ starts at -1, which no clamped index
    // equals, so the first point opens one too.
    if (index != current_) {
        if (count_ > 0) buckets_.back().mean = sum_ / count_;
        // The mean stays 0 until the next bucket opens or Finish is called.
        buckets_.push_back({p.epoch, p.value, 0, p.value});
        current_ = index;
        sum_ = 0;
        count_ = 0;
    }
    Bucket& b = buckets_.back();
    b.min = std::min(b.min, p.value);
    b.max = std::max(b.max, p.value);
    sum_ += p.value;
    ++count_;
}

std::vector<Bucket> Downsampler::Finish() {
    if (!bucketing_) {
        std::vector<Bucket> each;
        for (const SeriesPoint& p : whole_) each.push_back({p.epoch, p.value, p.value, p.value});
        return each;
    }
    // No later point has closed the last bucket, so its mean is set here.
    if (count_ > 0) buckets_.back().mean = sum_ / count_;
    // The buckets are moved out, so Finish is to be called once.
    return std::move(buckets_);
}

std::vector<Bucket> Downsample(const std::vector<SeriesPoint>& points, int most) {
    if (points.empty()) return {};
    Downsampler downsampler(points.front().epoch, points.back().epoch, most);
    for (const SeriesPoint& p : points) downsampler.Add(p.epoch, p.value);
    return downsampler.Finish();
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
    const auto span = store.Span(filter, error);
    // No span and no error means a window without rows: the answer then still lists each series,
    // with empty points.
    if (!span && !error.empty()) return false;
    std::vector<Downsampler> series;
    for (std::size_t i = 0; i < fields.size(); ++i)
        series.emplace_back(span ? span->first : 0, span ? span->second : 0, most);
    const bool read = !span || store.Records(filter, [&](const StoredRecord& r) {
        // Field offsets hold only for a record of exactly this layout; others are passed over
        // without failing the request.
        if (r.bytes.size() != sizeof(OrvoFreshAir_Data_t)) return true;
        for (std::size_t i = 0; i < fields.size(); ++i) series[i].Add(r.epoch, ChartedValue(r.bytes.data(), *fields[i]));
        return true;
    }, error);
    // Up to here `json` is untouched, so a failed read leaves the caller's text as it was.
    if (!read) return false;
    // Written as text, as jsoncpp writes the same object (keys in byte
    // order, numbers as its writer prints them at 6 digits): a window of
    // 2,000 points as a tree of values took a megabyte.
    json.clear();
    json += "{\"dev_id\":";
    AppendDecimal(json, filter.dev_id ? static_cast<long long>(*filter.dev_id) : 0);
    json += ",\"series\":[";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) json += ',';
        json += "{\"key\":";
        AppendJsonString(json, fields[i]->key);
        json += ",\"label\":";
        AppendJsonString(json, kReportMembers[members[i]].key);
        json += ",\"label_en\":";
        AppendJsonString(json, fields[i]->name);
        json += ",\"points\":[";
        bool first = true;
        for (const Bucket& b : series[i].Finish()) {
            if (!first) json += ',';
            first = false;
            json += '[';
            // Seconds to the milliseconds the chart takes.
            AppendDecimal(json, b.epoch * 1000);
            for (double value : {b.min, b.mean, b.max}) {
                json += ',';
                AppendSixDigits(json, value);
            }
            json += ']';
        }
        json += "],\"unit\":";
        AppendJsonString(json, fields[i]->unit);
        json += '}';
    }
    json += "]}";
    return true;
}
