/*
 * Prints the start-up state as plain text: the mod's log, the hooks, the courses, then the object
 * and record lines. All but the library path comes from one JSON snapshot taken at the start, so
 * the sections agree with each other. The two tables add what the snapshot is not asked for by
 * course: a display name and the key for its redirect.
 */
#include "summary.h"

#include <string>

#include "dump.h"
#include "host_state.h"

namespace {

const char* const kCourseNames[3] = {"beginner", "standard", "expert"};

// Keys into the dump's redirects: a spelling that differs from the key there silently drops
// "objects from" from the course's line.
const char* const kCourseSources[3] = {
    "resource\\gd_PC\\setCartMini1.bin",
    "resource\\gd_PC\\setCartMini2.bin",
    "resource\\gd_PC\\setCartMini3.bin",
};

}  // namespace

void PrintStartUpSummary(std::FILE* out) {
    // Told from the dump, so that what a player reads is what the tests check.
    const nlohmann::ordered_json dump = DumpHostState();
    std::fprintf(out, "kartmod started from %s\n", host.loader.libraryPath.c_str());

    std::fprintf(out, "\nThe mod's log:\n");
    for (const auto& line : dump["log"]) std::fprintf(out, "  %s\n", line.get<std::string>().c_str());

    std::string applied, missing;
    for (const auto& [name, hooked] : dump["hooked"].items()) {
        std::string& list = hooked.get<bool>() ? applied : missing;
        list += (list.empty() ? "" : ", ") + name;
    }
    std::fprintf(out, "\nHooked: %s\n", applied.empty() ? "nothing" : applied.c_str());
    if (!missing.empty()) std::fprintf(out, "Left to the host: %s\n", missing.c_str());

    std::fprintf(out, "\nCourses:\n");
    for (int course = 0; course < kCourseCount; ++course) {
        // Pieces are keyed by course number from 1, the tables by index from 0: index 0 reads "1"
        // and prints "beginner".
        const auto& pieces = dump["pieces"][std::to_string(course + 1)];
        const bool modLayout = pieces["owner"] == "mod";
        std::fprintf(out, "  %d %-9s %s layout, %d pieces", course + 1, kCourseNames[course],
                     modLayout ? "the mod's" : "the host's", pieces["count"].get<int>());
        const auto& redirects = dump["redirects"];
        // Tested first because [] on a const JSON object requires the key to exist.
        if (redirects.contains(kCourseSources[course])) {
            std::fprintf(out, "; objects from %s",
                         redirects[kCourseSources[course]].get<std::string>().c_str());
        }
        std::fprintf(out, "\n");
    }

    std::fprintf(out, "\nTrack object kinds: %d\n", dump["objectList"]["count"].get<int>());
    std::fprintf(out, "Records: PatchRecordA %s, PatchRecordB %s\n",
                 dump["records"]["PatchRecordA"].get<std::string>().c_str(),
                 dump["records"]["PatchRecordB"].get<std::string>().c_str());
}
