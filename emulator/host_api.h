// The one record the emulator executable exports to the mod, "KartHostApi".
#pragma once

#include <vector>

#include "host/host_api.h"

#ifdef _WIN32
#define KARTEMU_EXPORT __declspec(dllexport)
#else
#define KARTEMU_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KARTEMU_EXPORT HostApi KartHostApi;

// Fills the record: every routine and cell of the host, and the routines
// whose code the host refuses to make writable.
void PrepareHostApi(const std::vector<const void*>& lockedCode);

// The hooked routines as the host reaches them: through the exported record,
// read afresh at each call so that the compiler cannot call the host's body
// directly and step around the mod's jump.
template <typename Routine>
Routine ThroughRecord(Routine HostApi::*field) {
    return *static_cast<Routine volatile*>(&(KartHostApi.*field));
}
