// A library that looks like a mod to the loader but is wrong in one way, so
// that the tests can see the emulator refuse it.
#include <cstdint>

#ifdef _WIN32
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

struct FakeModInfo {
    int32_t version;
    uint32_t reserved[9];
};

FAKE_EXPORT const FakeModInfo HVNModInfo = {FAKE_MOD_VERSION, {}};

FAKE_EXPORT void Init(const char*, const void*) {}

#ifndef FAKE_MOD_WITHOUT_RF_INIT
FAKE_EXPORT void RF_Init(const void*) {}
#endif
