// Every call into the mod goes through GuardModCall: an exception it lets
// escape becomes a fault, and while it runs the host's cells are watched when
// the `watch` command asked for it (cell_watch.h).
#pragma once

#include <exception>

#include "cell_watch.h"
#include "fault.h"

template <typename Call>
void GuardModCall(Call call) {
    EnterModCall();
    try {
        call();
    } catch (const std::exception& error) {
        Fault(error.what());
    } catch (...) {
        Fault("an exception that is no std::exception");
    }
    LeaveModCall();
}
