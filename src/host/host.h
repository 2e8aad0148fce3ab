// The mod's view of the host: one record filled by BindHost at the start of Init.
#pragma once

#include "host/host_api.h"

// Every host routine and cell the mod calls goes through this record.
extern HostApi hostApi;

// Fills hostApi (AimCodeHooks then points the code hooks into it): from
// the record the host executable exports under "KartHostApi" when it offers
// one (a record whose size is 0 offers none), else from binding.ini in the
// mod folder.  Every entry is first checked against the running program's own
// parts.  False when the process offers no binding or a check fails; the mod
// then changes nothing, and a failure is told in one HostLog line when HostLog
// itself could be trusted.
bool BindHost(const char* modFolder);
