#pragma once

#include <csignal>
#include <cstdio>
#include <string>

#include "history_store.h"

// How stored records are shown when looking back.
enum class HistoryFormat { Csv, Jsonl, Svg };

// Every record the filter takes, decoded through the report's member
// table: one row per record with its time, dev id and station, then each
// member as its raw value and its shown value. CSV is UTF-8 with a header
// row (and the byte-order mark spreadsheets look for); JSONL is one object
// per record; SVG is a line chart of the temperatures and the set point
// against time. False with `error` set when the store cannot be read or the
// output is lost. A stop (`stop` set by a signal) ends it at the next
// record, true.
bool ExportHistory(HistoryStore& store, const HistoryFilter& filter, HistoryFormat format,
                   std::FILE* out, const volatile std::sig_atomic_t* stop, std::string& error);
