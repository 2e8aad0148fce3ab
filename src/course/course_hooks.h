// What follows a kart course's life: texture sets, fog, lights and music.
#pragma once

#include <cstdint>

#include "host/host_api.h"

extern bool musicPending;

void KARTMOD_CDECL OnCourseLoad();
void KARTMOD_CDECL OnCourseUnload();
void KARTMOD_CDECL OnCourseMusicStart(uint32_t arg);
void InstallMusicHook();
