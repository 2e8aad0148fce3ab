// The importer's check of a COLLADA file's mesh data before assimp reads it.
#pragma once

#include <string>

// Refuses a COLLADA file whose mesh inputs assimp would read outside their
// arrays: an accessor that reaches past its float_array (assimp reads every
// entry an accessor claims, without looking at the array's size: a
// float_array without its count made it read address 0), one over a string
// array, one of negative count, or a colour accessor of more than four
// values (assimp writes them into a colour of four); and a polylist whose
// polygons' corner counts (its vcount) do not come before its indices.
void CheckColladaAccessors(const std::string& path);
