// The host's routines the mod calls: each records its trace line and does the
// host's part of the work.
#pragma once

#include "trace.h"

struct DrawnMeshes;
// A draw's trace fields: `label`, the file's label of the record drawn, and
// `triangles`, of every mesh drawn; null for memory no asset file holds.
void AddDrawnMeshes(TraceFields& line, const DrawnMeshes& drawn);

#include <cstdint>

#include "host_records.h"

void KARTMOD_CDECL HostLog(const char* format, ...);
void KARTMOD_CDECL HostLoadTextureSet(const char* archive, TextureSet* set);
void KARTMOD_CDECL HostReleaseTextureSet(TextureSet* set);
void KARTMOD_CDECL HostUseTextureSet(TextureSet* set);
void KARTMOD_CDECL HostPushMatrix();
void KARTMOD_CDECL HostPopMatrix();
void KARTMOD_CDECL HostTranslate(void* unused, float x, float y, float z);
void KARTMOD_CDECL HostTranslateV(const float* vector);
void KARTMOD_CDECL HostScale(void* unused, float x, float y, float z);
void KARTMOD_CDECL HostRotateY(void* unused, int32_t angle);
void KARTMOD_CDECL HostEnableDrawControl(uint32_t mask);
void KARTMOD_CDECL HostDisableDrawControl(uint32_t mask);
void KARTMOD_CDECL HostDrawObject(ObjectNode* node);
void KARTMOD_CDECL HostDrawModel(void* model);
void KARTMOD_CDECL HostDrawModelTinted(void* model, uint32_t argb);
void KARTMOD_CDECL HostPlayMusic(const char* fileName);
void KARTMOD_CDECL HostFogSetUp();
void KARTMOD_CDECL HostLoadFog(const char* fileName, void* fog);
void KARTMOD_CDECL HostLoadLights(const char* fileName);
void KARTMOD_CDECL HostBackgroundStepA();
void KARTMOD_CDECL HostBackgroundStepB();
