// Names of the mod library's routines, read from the library file's own symbol
// table (the ELF symbol table, or the PE file's COFF symbols) as a debugger
// would: the dump names the replacement a hooked routine jumps to.
#pragma once

#include <string>

// The routine that begins exactly at `address` in the loaded mod library:
// its name without parameters ("OnCourseLoad"), or "mod+0xOFFSET" (from the
// library's base) where no symbol begins there.
std::string ModRoutineName(const void* address);
