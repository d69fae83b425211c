#pragma once

// What the records topic did, for the status page and /metrics: the
// records handed to the broker and those it acknowledged, those the
// outbox holds, and those that will never be sent (cut by its bound or
// by the history's retention, or lost with the broker away and no
// history to keep them).
struct RecordsTally {
    bool outbox = false;  // kept in the history until the broker takes them
    long long published = 0;
    long long acknowledged = 0;
    long long unsent = 0;
    long long dropped = 0;  // from the outbox, unsent
    long long lost = 0;     // with no outbox
};
