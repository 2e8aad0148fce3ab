// A library that looks like a mod to the loader but is wrong in one way, so
// that the tests can see the emulator refuse it or catch it breaking a rule
// of the host.  The faulting variant does in Init what FAKE_MOD_FAULT names.
#include <cstdlib>
#include <cstring>

#include "host/host_api.h"

#ifdef _WIN32
#include <windows.h>
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#include <dlfcn.h>
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FAKE_EXPORT const ModInfo HVNModInfo = {FAKE_MOD_VERSION, {}};

namespace {

const HostApi* Host() {
#ifdef _WIN32
    return reinterpret_cast<const HostApi*>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(nullptr), "KartHostApi")));
#else
    return static_cast<const HostApi*>(dlsym(RTLD_DEFAULT, "KartHostApi"));
#endif
}

}  // namespace

FAKE_EXPORT void KARTMOD_CDECL Init(const char*, const LoaderHelpers*) {
    const char* fault = std::getenv("FAKE_MOD_FAULT");
    if (fault == nullptr) return;
    const HostApi* host = Host();
    if (std::strcmp(fault, "abort") == 0) std::abort();
    if (std::strcmp(fault, "push") == 0) host->HostPushMatrix();
    if (std::strcmp(fault, "pop") == 0) host->HostPopMatrix();
    if (std::strcmp(fault, "null-draw") == 0) host->HostDrawObject(nullptr);
}

#ifndef FAKE_MOD_WITHOUT_RF_INIT
FAKE_EXPORT void KARTMOD_CDECL RF_Init(const RendererApi*) {}
#endif
