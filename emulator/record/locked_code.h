// Code whose page protection truly cannot change: a short entry to a host
// routine, placed in a read-only shared mapping of a file, which neither
// mprotect nor VirtualProtect may make writable.  The host then calls the
// routine through that entry, so a mod that tries to hook it meets a real
// refusal of the operating system.
#pragma once

// An entry that jumps to `routine`; exits with a message when the mapping
// cannot be made.
const void* LockedEntry(const void* routine);
