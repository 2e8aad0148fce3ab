// The mod's skies and backgrounds in place of the host's.
#pragma once

#include <cstdint>

#include "host/host_api.h"

void KARTMOD_CDECL OnCourseBackgroundDraw(uint32_t arg);
void DrawBackground1A();
void DrawBackground2A();
void DrawBackground3A();
void DrawBackground3B();
