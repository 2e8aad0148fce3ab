// The mod's view of the host: one record filled by BindHost at the start of Init.
#pragma once

#include "host/host_api.h"

// Every host routine and cell the mod calls goes through this record.
extern HostApi hostApi;

// Fills hostApi from the record the host executable exports under "KartHostApi"
// and points the five code hooks at their host routines.  False when the
// process offers no host binding; the mod then changes nothing.
bool BindHost();
