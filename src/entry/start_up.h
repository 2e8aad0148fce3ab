// The start-up sequence behind Init, and what it records for later.
#pragma once

#include "host/host_api.h"

extern bool rendererPresent;
extern const char* modFolder;     // valid only during Init
extern LoaderHelpers loaderHelpers;

void StartUp(const char* folder, const LoaderHelpers* helpers);
