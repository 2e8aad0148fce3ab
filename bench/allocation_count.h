// The heap as the benchmarks see it: operator new is replaced here, so every
// allocation of the mod's code linked into this program is counted, and large
// blocks can be kept for reuse to take page faults out of a measurement.
#pragma once

#include <cstdint>

// Allocations made so far by operator new, of any form.
uint64_t AllocationCount();

// How the heap meets a benchmark's blocks.
enum class Heap {
    // glibc as configured at start: blocks of 128 KiB or more get fresh pages
    // (mmap), smaller ones come back from the heap's free lists.
    Default,
    // Every block meets fresh pages, as the game's blocks do at start-up:
    // large ones mapped anew, and freed memory at the heap's top given back
    // at once, so the next small block is mapped anew too.
    Fresh,
    // Nothing is given back: freed blocks of 64 KiB or more are kept and
    // handed out again for a request that fits, smaller ones stay in the
    // heap, so no page is faulted in twice: the heap of a program that has
    // run a while.  Leaving this mode frees the kept blocks.
    Warm,
};
void SetHeap(Heap heap);
