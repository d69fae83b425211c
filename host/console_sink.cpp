/*
 * Copies each publication's bytes, so that last_published does not depend on the caller's buffer,
 * and prints to standard error only when verbose.
 */
#include "console_sink.h"

#include <cstdio>

#include "hex_text.h"

void ConsoleSink::Publish(int type_id, const unsigned char* data, unsigned int size, bool) {
    last_.assign(data, data + size);
    ++publications_;
    if (!verbose_) return;
    std::fprintf(stderr, "publish %d (%u bytes): %s\n", type_id, size, HexText(data, size).c_str());
}

void ConsoleSink::SaveHistory(const unsigned char*, unsigned int size) {
    if (verbose_) std::fprintf(stderr, "history save (%u bytes)\n", size);
}
