// The importer's check of a glTF 2.0 file before the library's glTF 2.0
// reader sees it.  The reader trusts a few of the file's values where they
// decide what memory it touches; each check below refuses the files on which
// it would read or write outside its blocks (or, where telling that would
// need a buffer's length, outside the buffer view the file gives for the
// data, which a sound file never does), and leaves every other file, sound
// or damaged, to the library and its own messages.
#pragma once

#include <string>

// Reads the file as the library does (`binary` when the name ends .glb, the
// JSON part taken up to its first NUL byte, the first of two members of one
// name, counts and offsets as signed 32-bit numbers) and throws
// std::runtime_error "FILE: ..." naming the mesh, primitive, accessor,
// buffer view or buffer and the value at fault for
// - a buffer view whose offset and length (negative ones as the unsigned
//   numbers the library makes of them) pass 4 GiB together, or whose
//   byteStride is negative;
// - an accessor whose elements are longer than its buffer view's stride;
// - a sparse accessor without a count, indices or values (or their views),
//   with a negative count, or whose elements, indices or values run past
//   their buffer views;
// - a buffer or image whose data URI starts with the byte 0x10 or has more
//   than 127 bytes before its data;
// - an indexed line loop of fewer than two indices, a line strip of one or a
//   triangle fan of two, or a line loop whose first line names a vertex
//   beyond its primitive's vertices (or whose first two indices lie outside
//   their buffer, or cannot be read to be checked).
// A file whose JSON part does not parse is left to the library.
void CheckGltf2File(const std::string& path, bool binary);
