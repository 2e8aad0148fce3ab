// The importer's check of an FBX file's structure before assimp reads it.
#pragma once

#include <string>

// Refuses an FBX file, binary or text, whose records assimp's FBX reader
// would follow out of the file or without end: a binary record whose lengths
// run past it (assimp adds them to its pointers unchecked, which a 32-bit
// address wraps), records or brackets nested deeper than 256 levels, objects
// connected in a cycle or in a chain deeper than 256 levels (assimp follows
// both by recursion).
void CheckFbxStructure(const std::string& path);
