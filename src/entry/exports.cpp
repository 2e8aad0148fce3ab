// The library's three exports: what the mod loader and the renderer extension call.
#include <new>

#include "entry/start_up.h"
#include "host/host_api.h"
#include "renderer/renderer_bridge.h"

#ifdef _WIN32
#include <windows.h>
#define KARTMOD_EXPORT extern "C" __declspec(dllexport)
#else
#define KARTMOD_EXPORT extern "C" __attribute__((visibility("default")))
#endif

KARTMOD_EXPORT const ModInfo HVNModInfo = {15, {0, 0, 0, 0, 0, 0, 0, 0, 0}};

KARTMOD_EXPORT void KARTMOD_CDECL Init(const char* folder, const LoaderHelpers* helpers) {
    // No exception of the mod's may reach the host, where it is a crash: out
    // of memory, start-up ends where it is (a model that could not be read is
    // already a null entry).  The hook's refusal of a second Init is the one
    // the loader is meant to meet.
    try {
        StartUp(folder, helpers);
    } catch (const std::bad_alloc&) {
    }
}

KARTMOD_EXPORT void KARTMOD_CDECL RF_Init(const RendererApi* api) { AcceptRendererApi(api); }

#ifdef _WIN32
// All start-up work happens in Init; loading and unloading need nothing.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
