#include "console_sink.h"

#include <cstdio>

namespace {

void PrintHex(const unsigned char* data, unsigned int size) {
    for (unsigned int i = 0; i < size; ++i) std::fprintf(stderr, i ? " %02X" : "%02X", data[i]);
}

}  // namespace

void ConsoleSink::Publish(int type_id, const unsigned char* data, unsigned int size, bool) {
    last_.assign(data, data + size);
    ++publications_;
    if (!verbose_) return;
    std::fprintf(stderr, "publish %d (%u bytes): ", type_id, size);
    PrintHex(data, size);
    std::fprintf(stderr, "\n");
}

void ConsoleSink::SaveHistory(const unsigned char*, unsigned int size) {
    if (verbose_) std::fprintf(stderr, "history save (%u bytes)\n", size);
}
