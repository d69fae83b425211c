#pragma once

#include <atomic>
#include <cstddef>

// Heap allocations made since the program started, counted by the global
// operator new of the binary that includes counting_allocator.cpp.
std::size_t HeapAllocations();
// Bytes asked for by those allocations.
std::size_t HeapBytes();
