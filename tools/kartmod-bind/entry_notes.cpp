/*
 * Looks up the explanatory text for a binding entry by name in a fixed table. EntryNote walks the
 * rows from the top and returns the text of the first row that fits, where a row stands either for
 * one exact name or, when its key ends in '[', for a whole family of indexed entries. The table is
 * constant and nothing is allocated or cached, so calls are independent of each other and can come
 * in any order. A name without a row yields an empty string instead of a null pointer, so the
 * result can be printed as it is.
 */
#include "entry_notes.h"

#include <cstring>

namespace {

// Both pointers refer to string literals, so a row owns nothing. The key must not be empty,
// because the lookup reads its last character to tell a name from a prefix.
struct Note {
    const char* entry;  // a name, or a prefix ending in '['
    const char* note;
};

// No key here fits a name that another row also fits, so the order of rows does not affect the
// result. Keep that when adding one: a prefix row placed above an exact name that begins with it
// would hide that name's own note.
const Note kNotes[] = {
    {"HostLog", "printf-style routine that writes one line to the game's log: the mod's start-up lines"},
    {"HostLoadTextureSet", "loads a texture archive into a texture set: after each course load"},
    {"HostReleaseTextureSet", "frees a texture set: after each course unload"},
    {"HostUseTextureSet", "makes later draws take their textures from a set: before the mod's models are drawn"},
    {"HostPushMatrix", "saves the current transform: around every draw of the mod's skies, backgrounds and objects"},
    {"HostPopMatrix", "restores the saved transform: after each of those draws"},
    {"HostTranslate", "moves the current transform by x, y, z: drawing skies, backgrounds and objects"},
    {"HostTranslateV", "moves the current transform by a vector: drawing objects at their positions"},
    {"HostScale", "scales the current transform: drawing buildings and backgrounds"},
    {"HostRotateY", "turns the current transform about Y: drawing objects by their angle"},
    {"HostEnableDrawControl", "sets draw control bits (0x100): before every background draw"},
    {"HostDisableDrawControl", "clears draw control bits (0x100): after every background draw"},
    {"HostDrawObject", "draws a model's node hierarchy: the mod's skies, backgrounds and objects"},
    {"HostDrawModel", "draws one node's model: the mod's six-part objects"},
    {"HostDrawModelTinted", "draws one node's model in a colour: the mod's six-part objects"},
    {"HostPlayMusic", "plays a music file: the mod's course music, once after each unload"},
    {"HostFogSetUp", "prepares the game's fog: before the mod's fog file loads"},
    {"HostLoadFog", "loads a fog file into the fog record: after a course load, for one variant"},
    {"HostLoadLights", "loads a light file: after a course load, for one variant"},
    {"HostAcceptObject", "answers whether an object at a position takes part (8-bit truth value): the mod's objects"},
    {"HostBackgroundStepA", "the game's first background step, which the mod's background keeps"},
    {"HostBackgroundStepB", "the game's second background step, which the mod's background keeps"},
    {"HostObjectDelete", "the game's delete routine of a track object: stored in the mod's objects"},
    {"HostObjectUpdate", "the game's update routine of a track object: stored in the mod's objects"},
    {"hostFactories[", "the game's factory of that kart object kind (row of its track object list): stored in the mod's list"},
    {"CourseLoad", "loads a kart course: hooked; after it the mod loads its texture sets and its fog or lights"},
    {"CourseUnload", "unloads the course: hooked; after it the mod frees its texture sets and arms its music"},
    {"CourseRivalSetUp", "sets up the computer-driven rivals: hooked (ai switch); after it the mod writes their tuning"},
    {"CourseMusicStart", "starts the course music: hooked (music switch); after it the mod plays its own"},
    {"CourseBackgroundDraw", "draws the course's sky and background: hooked; the mod draws its own for its courses"},
    {"CurrentCourse", "4-byte cell, read: the kart course being raced (2, 3, 4)"},
    {"CurrentScreen", "4-byte cell, read: the screen being drawn, an index into CameraTable"},
    {"CameraTable", "the table of camera pointers, read: where the backgrounds are drawn from"},
    {"SkyBaseHeight", "4-byte float cell, read: the sky's height"},
    {"FrameCounter", "4-byte cell, read: the frame count, which scrolls the clouds"},
    {"CoursePieceTable", "24 bytes, written at start-up: the three courses' piece lists"},
    {"TrackObjectListHeader", "8 bytes, written at start-up: the track object list's count and address"},
    {"RivalTuning[", "4-byte float cell, written after the rivals' set-up: one of their three tuning values"},
    {"PatchRecordA", "12-byte record, written at start-up (shc switch)"},
    {"PatchRecordB", "12-byte record, written at start-up (shc switch)"},
    {"FogSwitch", "1-byte cell, set to 1 before the mod's fog file loads"},
    {"FogRecord", "the game's fog record, handed to HostLoadFog (the mod writes nothing there itself)"},
};

}  // namespace

// The entry must be a non-null, terminated string, and case counts: "hostFactories[" begins with a
// small h, unlike the Host names. The returned pointer refers to a literal, so it stays valid for
// the whole run and must not be freed.
const char* EntryNote(const char* entry) {
    for (const Note& note : kNotes) {
        const std::size_t length = std::strlen(note.entry);
        // The closing '[' is part of the key and is compared too, so a bare "RivalTuning" without
        // an index does not fit the row "RivalTuning[".
        const bool prefix = note.entry[length - 1] == '[';
        // A prefix is compared over its own length only: for "hostFactories[2]" the first 14
        // characters equal the key, and whatever index follows is ignored. Other keys need the
        // whole string to be equal, which keeps "HostTranslateV" from taking the note of
        // "HostTranslate".
        if (prefix ? std::strncmp(entry, note.entry, length) == 0 : std::strcmp(entry, note.entry) == 0) {
            return note.note;
        }
    }
    return "";
}
