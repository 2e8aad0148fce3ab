// What start-up records for the life of the process: written once by StartUp
// (start_up.cpp) and read by race-time code, which needs nothing else of it.
#pragma once

#include "host/host_api.h"

// The renderer extension was found in the mod directory.
extern bool rendererPresent;

// The mod's own copy of the loader's helper record; RedirectFile goes through it.
extern LoaderHelpers loaderHelpers;
