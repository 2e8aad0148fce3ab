// What each binding entry is and where the mod uses it, for the skeleton a
// maker fills in.
#pragma once

// The note of the entry so named, or "".
const char* EntryNote(const char* entry);
