// Which file of a served folder a request names, if any.  A request path
// never leaves the folder: no "..", no absolute path, no drive or stream
// name, no backslash, no separator or NUL written in percent-encoding, no
// Windows device name (CON, NUL.txt, COM1, ...), and no link that leads out.
#pragma once

#include <filesystem>
#include <string>

// `raw` is the path as the request wrote it (still percent-encoded), `root`
// the served folder.  True with the regular file in `file`; a folder gives
// its index.html.
bool ServedFile(const std::filesystem::path& root, const std::string& raw, std::filesystem::path& file);

// True when `name` (one path segment) is safe to use under a served folder on
// both systems: the rules above, for one name.
bool SafeName(const std::string& name);

// The percent-decoded text; false when an escape is malformed or decodes to
// NUL, "/" or "\".
bool DecodePathSegment(const std::string& raw, std::string& decoded);
