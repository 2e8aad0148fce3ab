// The heap as the benchmarks see it: operator new is replaced here, so every
// allocation of the mod's code linked into this program is counted, and large
// blocks can be kept for reuse to take page faults out of a measurement.
#pragma once

#include <cstdint>

// Allocations made so far by operator new, of any form.
uint64_t AllocationCount();

// While on, freed blocks of 64 KiB or more are kept and handed out again for a
// request that fits, so their pages stay mapped: the heap of a program that
// has run a while rather than one just started.  Turning it off frees them.
void SetBlockRecycling(bool on);
