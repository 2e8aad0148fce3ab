// The one record the emulator executable exports to the mod, "KartHostApi",
// and the host's own copy of it, through which the host calls its routines.
#pragma once

#include <vector>

#include "host_records.h"

#ifdef _WIN32
#define KARTEMU_EXPORT __declspec(dllexport)
#else
#define KARTEMU_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KARTEMU_EXPORT HostApi KartHostApi;
extern HostApi hostRecord;

// Fills the host's record: every routine and cell of the host, and the
// routines whose code the host refuses to make writable.  The exported record
// gets a copy when `exported`; otherwise it stays empty (size 0), so that the
// mod binds through its binding file as in the real game.
void PrepareHostApi(const std::vector<const void*>& lockedCode, bool exported);

// The hooked routines as the host reaches them: through the host's record,
// read afresh at each call so that the compiler cannot call the host's body
// directly and step around the mod's jump.
template <typename Routine>
Routine ThroughRecord(Routine HostApi::*field) {
    return *static_cast<Routine volatile*>(&(hostRecord.*field));
}
