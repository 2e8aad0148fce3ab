// Counts the heap allocations of this program: operator new is replaced here,
// so every allocation of the mod's code linked into it is seen.
#pragma once

#include <cstdint>

// Allocations made so far by operator new, of any form.
uint64_t AllocationCount();
