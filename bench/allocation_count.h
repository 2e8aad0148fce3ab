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
    // every block of a page or more mapped anew, freed memory at the heap's
    // top given back at once, and (GiveBackFreePages before each run) every
    // free page inside the heap given back too.
    Fresh,
    // Nothing is given back: freed blocks of 64 KiB or more are kept and
    // handed out again for a request that fits, smaller ones stay in the
    // heap, so no page is faulted in twice: the heap of a program that has
    // run a while.  Leaving this mode frees the kept blocks.
    Warm,
};
void SetHeap(Heap heap);

// With Heap::Fresh, to be called before each run (untimed): gives every free
// page of the heap back to the system, so that the run's blocks meet fresh
// pages wherever they are placed.  glibc serves a block from a free stretch
// of its heap before it maps one anew, whatever M_MMAP_THRESHOLD says, and
// the heap that other benchmarks leave (the settings maps, the start-up
// catalogues) holds tens of MiB of such stretches below blocks still in use:
// without this, a "fresh" 9 MiB block took no page fault at all whenever such
// a stretch was there, and the first run that faulted its pages in left them
// warm for every run after it.
void GiveBackFreePages();
