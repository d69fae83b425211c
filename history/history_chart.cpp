/*
 * Draws stored records as an SVG line chart of four report values per unit. Add sorts each record
 * into time buckets, one series for each pair of dev id and quantity, and Write then scales the
 * axes to those buckets and prints the whole document. The index into kQuantities ties the parts
 * together: it picks the report member to read, the line's colour and the legend text, while a
 * unit's place in units_ picks its dash. Every Add has to come before Write, which only reads the
 * series.
 */
#include "history_chart.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "status_report.h"

namespace {

struct Quantity {
    const char* member;  // the report member
    const char* key;
    const char* english;
    const char* colour;
};
// Never null: a key that is not in the report table gives the table's first member, so callers
// dereference the result unchecked.
const ReportMember* FindMember(const char* key) {
    for (const ReportMember& member : kReportMembers)
        if (std::strcmp(member.key, key) == 0) return &member;
    return &kReportMembers[0];
}

// The position here is what Series::quantity stores, and QuantityMember spells out the same four
// positions by hand; a quantity added here needs its entry there too.
const Quantity kQuantities[] = {
    {"室内温度", "indoor_temperature", "Indoor temperature", "#d62728"},
    {"新风温度", "fresh_air_temperature", "Fresh-air temperature", "#1f77b4"},
    {"混风温度", "mixed_air_temperature", "Mixed-air temperature", "#2ca02c"},
    {"温度设定", "temperature_set_point", "Temperature set point", "#7f7f7f"},
};
// The time axis is this many pixels wide: a bucket of time per pixel.
constexpr int kPlotWidth = 580;
// Margins beside the plot in pixels: the left one holds the value labels, the wider right one the
// legend.
constexpr double kLeft = 70, kRight = 250;

// The report member a quantity draws.
const ReportMember* QuantityMember(std::size_t quantity) {
    // Looked up once, on the first call, because Add asks for each quantity of each record.
    static const ReportMember* const members[] = {
        FindMember(kQuantities[0].member), FindMember(kQuantities[1].member),
        FindMember(kQuantities[2].member), FindMember(kQuantities[3].member)};
    return members[quantity];
}

// The units apart: a dash pattern each, in turn.
const char* const kDashes[] = {"", "8 4", "2 3", "10 3 2 3", "5 5"};

// A font that has the labels' Chinese characters, with the usual fallbacks.
const char kFontFamily[] =
    "'Noto Sans CJK SC', 'Noto Sans SC', 'Source Han Sans SC', 'WenQuanYi Micro Hei', 'Microsoft YaHei', sans-serif";

// A step of 1, 2 or 5 times a power of ten that gives about `ticks` ticks.
double NiceStep(double span, int ticks) {
    // The span must be above zero, as its logarithm is taken. For a span of 6.8 and 6 ticks, raw
    // is 1.13 and power 1, so 1 is too small and the step is 2.
    const double raw = span / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

// A time step from a second up to a week that gives about `ticks` ticks.
long long TimeStep(long long span, int ticks) {
    // The division drops the remainder, so slightly more than `ticks` steps may fit. An hour with
    // 6 ticks passes over 300 (12 steps) and takes 600 (6 steps).
    static const long long kSteps[] = {1, 2, 5, 10, 15, 30, 60, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800};
    for (const long long step : kSteps)
        if (span / step <= ticks) return step;
    // Beyond the table the step is whole weeks, rounded up: 60 days with 6 ticks is 10 days a
    // tick, which becomes 2 weeks.
    return ((span / ticks) / 604800 + 1) * 604800;
}

// Local time of the host. The date form wins over with_seconds, so a label with a date shows no
// seconds.
std::string TimeLabel(long long epoch, bool with_date, bool with_seconds = false) {
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, with_date ? "%m-%d %H:%M" : with_seconds ? "%H:%M:%S" : "%H:%M", &local);
    return text;
}

// Enough for text between tags; quotes pass through unchanged, so it does not suit attribute
// values.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

}  // namespace

void HistoryChart::Add(const StoredRecord& stored) {
    // A unit keeps the place it got at its first record, and with it its dash.
    if (std::find(units_.begin(), units_.end(), stored.dev_id) == units_.end()) units_.push_back(stored.dev_id);
    for (std::size_t q = 0; q < sizeof kQuantities / sizeof kQuantities[0]; ++q) {
        // The first record of a unit creates its series for all four quantities, in table order,
        // which is also the order of the legend rows.
        auto series = std::find_if(series_.begin(), series_.end(),
                                   [&](const Series& s) { return s.dev_id == stored.dev_id && s.quantity == q; });
        if (series == series_.end())
            series = series_.insert(series_.end(), Series{stored.dev_id, q, TimeBuckets(first_, last_, kPlotWidth)});
        // Reads the member out of the raw record, so the bytes must be a full record;
        // ExportHistory skips records of any other size before calling Add.
        series->values.Add(stored.epoch, MemberNumber(*QuantityMember(q), stored.bytes.data()));
    }
}

void HistoryChart::Write(std::FILE* out) const {
    long long first = first_, last = last_;
    double low = 0, high = 0;
    bool any = false;
    for (const Series& s : series_)
        for (const TimeBuckets::Bucket& b : s.values.buckets()) {
            // The first bucket seeds both ends, so values between 20 and 25 are not stretched down
            // to an axis starting at 0.
            if (!any) {
                low = b.min, high = b.max;
                any = true;
            }
            low = std::min(low, b.min), high = std::max(high, b.max);
        }
    // Taking a span of at least 1 keeps NiceStep's logarithm defined when all values are equal.
    // The ends then move out to whole steps: 19.3 to 26.1 gives step 2 and an axis from 18 to 28.
    const double value_step = NiceStep(std::max(high - low, 1.0), 6);
    low = std::floor(low / value_step) * value_step;
    // Equal values lying on a step would leave low and high the same, and y divides by their
    // difference; the axis gets at least one step.
    high = std::max(std::ceil(high / value_step) * value_step, low + value_step);
    // Records of a single instant get a minute of axis, since x divides by the time span.
    if (last == first) last = first + 60;
    const double width = kLeft + kPlotWidth + kRight, left = kLeft, right = kRight, top = 50, bottom = 50;
    // The legend takes 22 pixels a series, so the chart grows past 420 from the 16th series on,
    // that is with four units.
    const double height = std::max(420.0, top + 22.0 * static_cast<double>(series_.size()) + 20);
    auto x = [&](long long t) { return left + (width - left - right) * double(t - first) / double(last - first); };
    // SVG counts y downwards, so the highest value lands at the top margin.
    auto y = [&](double v) { return top + (height - top - bottom) * (high - v) / (high - low); };
    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" font-family=\"%s\" "
                 "font-size=\"12\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                 width, height, kFontFamily);
    std::string units;
    for (const unsigned id : units_) units += (units.empty() ? "" : ", ") + std::to_string(id);
    std::fprintf(out, "<text x=\"%.0f\" y=\"24\" font-size=\"15\" font-weight=\"bold\">温度 Temperatures · dev id %s</text>\n",
                 left, units.c_str());
    std::fprintf(out, "<text x=\"%.0f\" y=\"40\" fill=\"#555\">%s – %s</text>\n", left,
                 IsoTimeWithOffset(first).c_str(), IsoTimeWithOffset(last).c_str());
    // The value axis: a tick and a grid line at each step, each in °C.
    for (double v = low; v <= high + value_step / 2; v += value_step) {
        // The loop runs half a step past high so that rounding in the repeated addition cannot
        // drop the top tick. Steps below 1 need one decimal in their labels.
        std::fprintf(out,
                     "<line class=\"y-tick\" x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#ddd\"/>"
                     "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%.*f °C</text>\n",
                     left - 5, y(v), width - right, y(v), left - 8, y(v) + 4, value_step < 1 ? 1 : 0, v);
    }
    // The time axis: a tick at each round step of time.
    const long long time_step = TimeStep(last - first, 6);
    // Dates appear when the span exceeds a day or when its ends fall on different local days: the
    // first five characters of the dated label are month and day.
    const bool dates = last - first > 86400 || TimeLabel(first, true).substr(0, 5) != TimeLabel(last, true).substr(0, 5);
    // Ticks are multiples of the step counted from the epoch, the first one strictly after the
    // start: from 1000 with step 600 it is 1200. Day steps therefore fall on midnight UTC,
    // whatever the local label says.
    for (long long t = (first / time_step + 1) * time_step; t <= last; t += time_step)
        std::fprintf(out,
                     "<line class=\"x-tick\" x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"black\"/>"
                     "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n",
                     x(t), height - bottom, x(t), height - bottom + 5, x(t), height - bottom + 18,
                     TimeLabel(t, dates, time_step < 60).c_str());
    std::fprintf(out,
                 "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"black\"/>\n"
                 "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"black\"/>\n",
                 left, top, left, height - bottom, left, height - bottom, width - right, height - bottom);
    int row = 0;
    for (const Series& s : series_) {
        const Quantity& q = kQuantities[s.quantity];
        const std::size_t unit = static_cast<std::size_t>(std::find(units_.begin(), units_.end(), s.dev_id) - units_.begin());
        // The dashes repeat from the sixth unit on.
        const char* dash = kDashes[unit % (sizeof kDashes / sizeof kDashes[0])];
        const auto& buckets = s.values.buckets();
        // The band of each bucket's lowest to highest value, out along the
        // highs and back along the lows, one per stretch of buckets with no
        // gap: a time with no records is no band.
        for (std::size_t from = 0; s.values.merged() && from < buckets.size();) {
            // `to` ends one past the run of adjacent bucket indexes, and the next band starts
            // there.
            std::size_t to = from + 1;
            while (to < buckets.size() && buckets[to].index == buckets[to - 1].index + 1) ++to;
            std::fprintf(out,
                         "<polygon class=\"range\" data-dev-id=\"%u\" data-quantity=\"%s\" fill=\"%s\" "
                         "fill-opacity=\"0.15\" stroke=\"none\" points=\"",
                         s.dev_id, q.key, q.colour);
            for (std::size_t i = from; i < to; ++i) std::fprintf(out, "%.1f,%.1f ", x(buckets[i].epoch), y(buckets[i].max));
            // The test comes before the decrement takes effect in the body, so the unsigned index
            // stops at `from` without wrapping, even when that is 0.
            for (std::size_t i = to; i-- > from;) std::fprintf(out, "%.1f,%.1f ", x(buckets[i].epoch), y(buckets[i].min));
            std::fprintf(out, "\"/>\n");
            from = to;
        }
        std::fprintf(out,
                     "<polyline class=\"series\" data-dev-id=\"%u\" data-quantity=\"%s\" fill=\"none\" stroke=\"%s\" "
                     "stroke-width=\"1.5\" stroke-dasharray=\"%s\" points=\"",
                     s.dev_id, q.key, q.colour, dash);
        // Unlike the band, the line joins all buckets of the series, across gaps as well.
        for (const auto& b : buckets) std::fprintf(out, "%.1f,%.1f ", x(b.epoch), y(b.mean()));
        std::fprintf(out, "\"/>\n");
        const double ly = top + 22.0 * row++;
        std::fprintf(out,
                     "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"%s\" stroke-width=\"3\" "
                     "stroke-dasharray=\"%s\"/><text x=\"%.0f\" y=\"%.0f\">dev %u %s %s</text>\n",
                     width - right + 10, ly, width - right + 34, ly, q.colour, dash, width - right + 40, ly + 4,
                     s.dev_id, q.member, Escaped(q.english).c_str());
    }
    std::fputs("</svg>\n", out);
}
