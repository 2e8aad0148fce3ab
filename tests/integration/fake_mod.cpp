// A library that looks like a mod to the loader but is wrong in one way, so
// that the tests can see the emulator refuse it or catch it breaking a rule
// of the host.  The faulting variant does in Init what FAKE_MOD_FAULT names;
// for "object-..." it installs a one-row track object list ("FAKE") whose
// factory breaks that rule when the host starts an object of row 0.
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

#ifndef FAKE_MOD_LAST_INFO_WORD
#define FAKE_MOD_LAST_INFO_WORD 0
#endif
FAKE_EXPORT const ModInfo HVNModInfo = {FAKE_MOD_VERSION, {0, 0, 0, 0, 0, 0, 0, 0, FAKE_MOD_LAST_INFO_WORD}};

namespace {

const HostApi* Host() {
#ifdef _WIN32
    return reinterpret_cast<const HostApi*>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(nullptr), "KartHostApi")));
#else
    return static_cast<const HostApi*>(dlsym(RTLD_DEFAULT, "KartHostApi"));
#endif
}

bool Is(const char* fault, const char* name) { return fault != nullptr && std::strcmp(fault, name) == 0; }

void* const* drawOps = nullptr;
void* const* renderStateOps = nullptr;

uint16_t KARTMOD_CDECL SameTexture(uint16_t index) { return index; }

void KARTMOD_CDECL BreakingFactory(TaskObject* object) {
    const char* fault = std::getenv("FAKE_MOD_FAULT");
    const HostApi* host = Host();
    if (Is(fault, "object-push")) host->HostPushMatrix();
    if (Is(fault, "object-state-write")) object->state->count = 1;
    if (Is(fault, "object-record-write")) object->reserved0[0] = 1;
    if (Is(fault, "object-accept-elsewhere")) {
        const float position[3] = {};
        host->HostAcceptObject(position);
    }
    if (Is(fault, "object-draw-mode") && renderStateOps != nullptr) {
        reinterpret_cast<SetDrawModeFn>(renderStateOps[kSetDrawMode])(8);
    }
    if (Is(fault, "object-callback") && drawOps != nullptr) {
        reinterpret_cast<SetTextureCallbackFn>(drawOps[kSetTextureCallback])(SameTexture);
    }
}

const TrackObjectEntry kFakeList[1] = {{2, 2, 2, 0.0f, BreakingFactory, "FAKE"}};

}  // namespace

FAKE_EXPORT void KARTMOD_CDECL Init(const char*, const LoaderHelpers*) {
    const char* fault = std::getenv("FAKE_MOD_FAULT");
    if (fault == nullptr) return;
    const HostApi* host = Host();
    if (Is(fault, "abort")) std::abort();
    if (Is(fault, "push")) host->HostPushMatrix();
    if (Is(fault, "pop")) host->HostPopMatrix();
    if (Is(fault, "null-draw")) host->HostDrawObject(nullptr);
    if (Is(fault, "unreadable-draw")) host->HostDrawObject(reinterpret_cast<ObjectNode*>(16));
    if (std::strncmp(fault, "object-", 7) == 0) *host->TrackObjectListHeader = {1, kFakeList};
}

#ifndef FAKE_MOD_WITHOUT_RF_INIT
FAKE_EXPORT void KARTMOD_CDECL RF_Init(const RendererApi* api) {
    drawOps = api->drawOps;
    renderStateOps = api->renderStateOps;
}
#endif
