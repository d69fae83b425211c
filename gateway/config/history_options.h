#pragma once

#include <string>

// The history's file and how it is written and pruned.
struct HistoryOptions {
    std::string file;             // --history FILE, empty: none
    double commit_interval = 10;  // seconds between the history's commits; 0: one per round
    int keep_days = 0;            // rows older than this many days are pruned; 0: kept for ever
    bool check = false;           // --check-history: the whole file read for damage at the start
};
