#include <cstring>
#include <mutex>

#include <json/writer.h>

#include "orvo_freshair.h"
#include "status_report.h"

// Rebuild the report once per completed round, keyed on the round count and
// the round time. The count: the round time has whole seconds, and two
// rounds in one second must not leave the report showing the first. The
// time: a host that sets its last_update before any round has completed
// gets the report of the all-zero record at the first request. Built from
// the copy RoundDone made, so the report shows one whole round and that
// round's time, never a round still being polled.
//
// The text is written straight from the record. The object is built only
// once a caller has had its address (803): from then on it is the report,
// with whatever that caller added to it, and the text is the object's.
void OrvoFreshAir::RefreshReport() {
    const auto round = LatestRound();
    if (round.rounds == report_rounds_ && round.time == report_time) return;
    report_rounds_ = round.rounds;
    report_time = round.time;
    report_built_ = true;
    if (report_shared_) {
        BuildStatusReport(round.record, report);
        report_text_ = Json::FastWriter().write(report);
    } else {
        WriteStatusReportText(round.record, report_text_);
    }
    report_lent_ = false;
}

int OrvoFreshAir::ReportText(void* out, int out_len, int& ret_len) {
    std::lock_guard<std::mutex> hold(report_lock);
    RefreshReport();
    // A caller holding the object's address (803) may have written to it:
    // until the next build, the text is the object as it is now.
    if (report_lent_) report_text_ = Json::FastWriter().write(report);
    const int size = static_cast<int>(report_text_.size());
    ret_len = size;
    if (out == nullptr || out_len < size) return -1;
    std::memcpy(out, report_text_.data(), report_text_.size());
    return 0;
}

// A caller in the host's process reads the device's own report object; its
// address stays the same for the life of the device.
int OrvoFreshAir::ReportAddress(void* out, int out_len, int& ret_len) {
    std::lock_guard<std::mutex> hold(report_lock);
    if (!report_shared_) {
        // The object is built from now on, and now for the round the text
        // shows.
        report_shared_ = true;
        if (report_built_) {
            report_rounds_ = 0;
            report_time = boost::posix_time::ptime();
        }
    }
    RefreshReport();
    const Json::Value* address = &report;
    ret_len = static_cast<int>(sizeof address);
    if (out == nullptr || out_len < static_cast<int>(sizeof address)) return -1;
    std::memcpy(out, &address, sizeof address);
    report_lent_ = true;
    return 0;
}
