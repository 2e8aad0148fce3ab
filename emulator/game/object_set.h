// Object-set files: the track objects the host places on a course, read when
// a race starts (docs/object-set-format.md gives the layout).  The host's own
// three files are built into the emulator; the mod's are read from its folder
// through the loader's redirections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objects.h"

struct ObjectSetEntry {
    uint32_t offset;  // file offset of the entry, for messages
    ObjectPlacement placement;
};

struct ObjectSet {
    std::string file;  // the game path the host asked for, or its replacement
    std::string path;  // the file read (the mod's) or the game path (the host's own)
    bool fromMod = false;
    std::vector<ObjectSetEntry> entries;
};

// The host's game path of a kart course's object-set file
// ("resource\gd_PC\setCartMini1.bin" for CurrentCourse 2); "" for another course.
std::string ObjectSetGamePath(int32_t course);

// Reads an object-set file: every size is checked before anything is read.
// False with "offset N: expected ..." (or why it cannot be opened) in `error`.
bool ReadObjectSetFile(const std::string& path, std::vector<ObjectSetEntry>& entries, std::string& error);

// The course's objects as the host reads them: the redirected file under the
// mod folder, or the host's own set.  False with "FILE: ..." in `error`.
bool LoadCourseObjectSet(int32_t course, ObjectSet& set, std::string& error);
