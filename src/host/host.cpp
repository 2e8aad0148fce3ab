#include "host/host.h"

#include <cstring>

#include "host/code_hook.h"
#include "host/platform.h"

HostApi hostApi;

bool BindHost() {
    const HostApi* exported = FindHostExport();
    if (exported == nullptr || exported->size != sizeof(HostApi)) return false;
    std::memcpy(&hostApi, exported, sizeof(HostApi));
    loadHook.target = reinterpret_cast<void*>(hostApi.CourseLoad);
    unloadHook.target = reinterpret_cast<void*>(hostApi.CourseUnload);
    backgroundHook.target = reinterpret_cast<void*>(hostApi.CourseBackgroundDraw);
    rivalsHook.target = reinterpret_cast<void*>(hostApi.CourseRivalSetUp);
    musicHook.target = reinterpret_cast<void*>(hostApi.CourseMusicStart);
    return true;
}
