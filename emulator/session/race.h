// The `race` command: a whole race as the host plays it, and the account of
// each race that the dump's `races` and the demo's summary give.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

// Sets CurrentCourse to `course` (2, 3 or 4), loads the course, sets up the
// rivals, starts the music with 0, starts the objects of the course's
// object-set file, plays `frames` frames and unloads.  A frame advances
// FrameCounter by one, draws the background with 0, then runs every object's
// update, display and secondary display routine, object by object.  After the
// last frame the host ends every object (its delete routine, when set) before
// the unload.  A mistake in the object-set file stops the script (status 2).
void RunRace(int32_t course, int frames);

// After every race from now on, both pictures of its last frame in `folder`
// (made when missing): COURSE-camera.png and COURSE-top.png, COURSE-2-... for
// the course's second race.  "" for none.
void SetRacePictures(const std::string& folder);

// The dump's `races` one by one: what each race did, in the order they ran.
// A race that ended is kept only as its entry, out of memory (a Spool).
// False when the entries could not all be read back.
bool ForEachDumpedRace(const std::function<void(const nlohmann::ordered_json&)>& each);

// Drops the account of every race, also of one a stopped script left
// unfinished.  For a program that runs many scripts in one process (the fuzz
// target over scripts).
void ForgetRaces();
