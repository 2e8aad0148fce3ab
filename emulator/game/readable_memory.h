// Reads memory of the emulator's own process that the mod may have pointed
// at, without ever touching a page that is not there or not readable: a bad
// pointer from the mod must be reported, never crash the host.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies `size` bytes from `address` into `out` when every one of them is
// readable; false (and `out` unspecified) otherwise.
bool CopyReadableMemory(uintptr_t address, void* out, std::size_t size);
