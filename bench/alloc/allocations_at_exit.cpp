// orvo-host counted: at its exit, the heap allocations it made (operator
// new, in the host and the plug-in alike) go to the file that
// ORVO_ALLOCATIONS_OUT names, for allocation_bench to take a short run from
// a long one.
#include <cstdio>
#include <cstdlib>

#include "counting_allocator.h"

namespace {

void WriteAllocations() {
    const char* path = std::getenv("ORVO_ALLOCATIONS_OUT");
    if (path == nullptr) return;
    if (std::FILE* out = std::fopen(path, "w")) {
        std::fprintf(out, "%zu\n", HeapAllocations());
        std::fclose(out);
    }
}

const int kRegistered = std::atexit(WriteAllocations);

}  // namespace
