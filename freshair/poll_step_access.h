#pragma once

// The host's poll_step is a plain int. The thread that issues commands
// writes it while the one that delivers answers reads and advances it, so
// every access here is atomic on the host's own integer, whatever the
// host's header declares around it.
inline int LoadStep(const int& step) { return __atomic_load_n(&step, __ATOMIC_SEQ_CST); }

inline void StoreStep(int& step, int value) { __atomic_store_n(&step, value, __ATOMIC_SEQ_CST); }

// Moves `step` from `from` to `to` unless another thread has stored a step
// of its own meanwhile; false then.
inline bool AdvanceStep(int& step, int from, int to) {
    return __atomic_compare_exchange_n(&step, &from, to, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
