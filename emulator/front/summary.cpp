/*
 * Writes a session as plain text, taking nearly all its facts from JSON dumps of the host's state.
 * PrintSessionSummary prints the start-up part first, then passes each dumped race to PrintRace,
 * which lays it out as labelled rows. The helpers ending in Text only build wording and print
 * nothing themselves. The dumps are read through const references, so a key indexed without a test
 * has to exist already, and a value of an unfitting type makes the conversion throw. The library
 * path and the folders compared in Provenance come from the globals host and options instead.
 */
#include "summary.h"

#include <string>
#include <vector>

#include "asset_index.h"
#include "dump.h"
#include "hooked_routines.h"
#include "host_state.h"
#include "kart_courses.h"
#include "loader.h"
#include "object_set.h"
#include "options.h"
#include "race.h"

using Json = nlohmann::ordered_json;

namespace {

// The separator goes in only once the text holds something, so empty parts at the front leave no
// stray comma: "", "a", "b" gives "a, b".
std::string Joined(const std::vector<std::string>& parts, const char* separator = ", ") {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

// Strings are taken without their JSON quotes; anything else becomes its JSON text, so the number
// 0.5 gives "0.5" and a null gives "null".
std::vector<std::string> Texts(const Json& list) {
    std::vector<std::string> texts;
    for (const Json& entry : list) texts.push_back(entry.is_string() ? entry.get<std::string>() : entry.dump());
    return texts;
}

void PrintStartUp(std::FILE* out, const Json& dump) {
    std::fprintf(out, "kartmod started from %s\n", host.loader.libraryPath.c_str());

    std::fprintf(out, "\nThe mod's log:\n");
    for (const auto& line : dump["log"]) std::fprintf(out, "  %s\n", line.get<std::string>().c_str());

    std::vector<std::string> applied, missing;
    // Each routine lands in exactly one of the two lists, in the order of the dump.
    for (const auto& [name, hooked] : dump["hooked"].items()) (hooked.get<bool>() ? applied : missing).push_back(name);
    std::fprintf(out, "\nHooked: %s\n", applied.empty() ? "nothing" : Joined(applied).c_str());
    if (!missing.empty()) std::fprintf(out, "Left to the host: %s\n", Joined(missing).c_str());

    std::fprintf(out, "\nCourses:\n");
    for (int index = 0; index < kCourseCount; ++index) {
        const KartCourse course = KartCourse::FromIndex(index);
        // The pieces are keyed by the course's number written as text, not by the loop index.
        const auto& pieces = dump["pieces"][std::to_string(course.Number())];
        const bool modLayout = pieces["owner"] == "mod";
        std::fprintf(out, "  %-9s %s layout, %d pieces", course.Name(), modLayout ? "the mod's" : "the host's",
                     pieces["count"].get<int>());
        const auto& redirects = dump["redirects"];
        const std::string source = ObjectSetGamePath(course.Cell());
        // Tested first because indexing a const JSON object with an absent key is undefined; a
        // course without a redirect just gets no objects part.
        if (redirects.contains(source)) {
            std::fprintf(out, "; objects from %s", redirects[source].get<std::string>().c_str());
        }
        std::fprintf(out, "\n");
    }

    std::fprintf(out, "\nTrack object kinds: %d\n", dump["objectList"]["count"].get<int>());
    std::fprintf(out, "Records: PatchRecordA %s, PatchRecordB %s\n",
                 dump["records"]["PatchRecordA"].get<std::string>().c_str(),
                 dump["records"]["PatchRecordB"].get<std::string>().c_str());
    if (!dump["refusedModels"].empty()) {
        std::fprintf(out, "\nModel files the mod refused (it draws nothing in their place; hvnmdl check tells the same):\n");
        for (const Json& refused : dump["refusedModels"]) {
            std::fprintf(out, "  %s: %s\n", refused["file"].get<std::string>().c_str(),
                         refused["reason"].get<std::string>().c_str());
        }
    }
}

std::string VariantText(const Json& race, KartCourse course) {
    const std::string key = std::string(course.Name()) + "=";
    // Has to come before the conversion below, which would throw on a null.
    if (race["variant"].is_null()) return "none logged (the mod did not start)";
    const int variant = race["variant"];
    // For a variant 1 that the companion pack claimed, the result reads "A (NAME=1: the companion
    // pack claimed the slot)", with the course's name for NAME. Values other than 1 and 2 take the
    // course's own otherVariant wording.
    const std::string setting = " (" + key + std::to_string(variant) +
                                (race["claimedByCompanion"].get<bool>() ? ": the companion pack claimed the slot)" : ")");
    if (variant == 1) return "A" + setting;
    if (variant == 2) return "B" + setting;
    return course.Facts().otherVariant + setting;
}

std::string BackgroundText(const Json& race) {
    const Json& background = race["background"];
    const int frames = race["frames"];
    std::vector<std::string> draws;
    std::vector<std::string> through;
    for (const Json& draw : background["draws"]) {
        std::string text = draw["node"].get<std::string>();
        // Whole-number division, guarded against a race of no frames. 120 draws in 60 frames give
        // " x2"; 90 in 60 give 1, which adds no suffix.
        const int perFrame = frames > 0 ? draw["count"].get<int>() / frames : 0;
        if (perFrame > 1) text += " x" + std::to_string(perFrame);
        if (!draw["mode"].is_null()) text += " (mode " + std::to_string(draw["mode"].get<int>()) + ")";
        draws.push_back(text);
        const std::string way = draw["through"];
        // Only neighbouring repeats are merged: ways P, P, Q are told as P and Q, while P, Q, P
        // keeps all three.
        if (through.empty() || through.back() != way) through.push_back(way);
    }
    if (draws.empty()) return background["hostRoutine"].get<bool>() ? "the host's own" : "nothing drawn";
    std::string text = "the mod's: " + Joined(draws) + ", through the " + Joined(through, " and the ");
    if (background["hostRoutine"].get<bool>()) text += "; the host's own as well";
    return text;
}

// The clouds of the expert course's B scenery, when they were drawn.
std::string CloudText(const Json& race) {
    bool clouds = false;
    for (const Json& draw : race["background"]["draws"]) clouds = clouds || draw["node"] == "skybox_cloud";
    // An empty text makes PrintRace leave out the whole clouds row.
    if (!clouds) return "";
    const std::vector<std::string> offsets = Texts(race["background"]["cloudOffsets"]);
    if (offsets.empty()) return "still (no renderer extension to scroll them)";
    std::string text = "texture 2 scrolls: u " + offsets[0];
    if (offsets.size() > 1) text += " and " + offsets[1];
    text += " in the first frame";
    // The first two offsets belong to the first frame and the last two to the last, so four are
    // needed before the pairs stop overlapping. With three, the second would be told twice.
    if (offsets.size() > 3) text += ", " + offsets[offsets.size() - 2] + " and " + offsets.back() + " in the last";
    return text;
}

// Gives "3 a, 1 b" for {"a": 3, "b": 1}, and an empty text for no entries, which the object draws
// row turns into "none".
std::string CountsText(const Json& counts) {
    std::vector<std::string> parts;
    for (const auto& [name, count] : counts.items()) parts.push_back(std::to_string(count.get<int>()) + " " + name);
    return Joined(parts);
}

std::string ObjectsText(const Json& race) {
    int total = 0;
    for (const auto& [kind, count] : race["objects"].items()) total += count.get<int>();
    if (total == 0) return "none";
    std::string text = std::to_string(total) + ": " + CountsText(race["objects"]);
    const int refused = race["accepted"]["no"];
    if (refused > 0) text += "; the host refused " + std::to_string(refused) + " placement(s)";
    return text;
}

// Pads on the right and never cuts: "#12" at width 5 gains two spaces, while a longer text stays
// whole and pushes later columns along.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// Where a model file came from: the shipped one (the same bytes as in the mod
// folder kartemu runs by default) or the maker's.
std::string Provenance(const std::string& file) {
    // SameAssetFile compares bytes and is also false when either file cannot be read, so such a
    // file is told as the maker's.
    if (SameAssetFile(host.loader.modFolder, GameFolderText(options.shippedModFolder), file)) {
        return "the shipped file";
    }
    return "your " + file;
}

// One line an object: its number, kind and place; for the mod's kinds each
// model slot it drew and the file that filled it.
void PrintObjectList(std::FILE* out, const Json& race) {
    for (const Json& object : race["takingPart"]) {
        std::vector<std::string> position;
        for (const Json& axis : object["position"]) {
            std::string number = axis.dump();  // as the dump writes it, without a closing ".0"
            // "12.0" becomes "12" and "0.5" stays. The size test keeps at least one character in
            // front of the cut.
            if (number.size() > 2 && number.compare(number.size() - 2, 2, ".0") == 0) number.resize(number.size() - 2);
            position.push_back(number);
        }
        std::string text = Padded("#" + std::to_string(object["id"].get<int>()), 5) +
                           Padded(object["kind"].get<std::string>(), 13) + Padded("at " + Joined(position), 22);
        // Other objects end after their position; the column padding left at the end is trimmed
        // before printing.
        if (object["drawnBy"] == "mod") {
            std::vector<std::string> models;
            for (const Json& model : object["models"]) {
                models.push_back(model["slot"].get<std::string>() + " (" + Provenance(model["file"]) + ")");
            }
            text += models.empty() ? "no model drawn" : Joined(models);
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        std::fprintf(out, "    %s\n", text.c_str());
    }
}

std::string FilesText(const Json& race, const char* key, const char* none) {
    const std::vector<std::string> files = Texts(race[key]);
    return files.empty() ? none : Joined(files);
}

void PrintRace(std::FILE* out, const Json& race) {
    const KartCourse course = KartCourse::FromCell(race["course"].get<int32_t>());
    const int frames = race["frames"];
    std::fprintf(out, "\nRace on the %s course (CurrentCourse %d), %d frame%s\n", course.Name(),
                 static_cast<int>(course.Cell()), frames, frames == 1 ? "" : "s");
    // A row with an empty text is dropped, label and all, so a helper can hide its line by
    // returning "".
    auto row = [out](const char* label, const std::string& text) {
        if (!text.empty()) std::fprintf(out, "  %-13s %s\n", label, text.c_str());
    };
    row("variant", VariantText(race, course));
    row("layout", (race["layout"]["owner"] == "mod" ? "the mod's, " : "the host's, ") +
                      std::to_string(race["layout"]["count"].get<int>()) + " pieces");
    row("object set", race["objectSet"]["file"].get<std::string>() +
                          (race["objectSet"]["owner"] == "mod" ? " (the mod's)" : " (the host's own)"));
    row("objects", ObjectsText(race));
    PrintObjectList(out, race);
    const std::vector<std::string> loaded = Texts(race["textureSets"]["loaded"]);
    const std::vector<std::string> released = Texts(race["textureSets"]["released"]);
    // The lists must match in order as well as content to share one line. If P and Q were loaded
    // but only P released, the other branch tells both sides, so the difference shows.
    if (!loaded.empty() && loaded == released) {
        row("texture sets", Joined(loaded) + ": loaded after the load, released after the unload");
    } else {
        row("texture sets", (loaded.empty() ? std::string("none loaded") : Joined(loaded) + " loaded after the load") +
                                (released.empty() ? "" : "; " + Joined(released) + " released after the unload"));
    }
    std::vector<std::string> fogAndLights;
    for (const std::string& file : Texts(race["fog"])) fogAndLights.push_back("fog " + file);
    for (const std::string& file : Texts(race["lights"])) fogAndLights.push_back("lights " + file);
    row("fog, lights", fogAndLights.empty() ? "none" : Joined(fogAndLights));
    row("music", FilesText(race, "music", "none of the mod's (the host's own plays)"));
    row("background", BackgroundText(race));
    row("clouds", CloudText(race));
    // These are totals over the whole race, unlike the background's counts per frame, which is why
    // the row names the number of frames.
    const std::string draws = CountsText(race["objectDraws"]);
    row("object draws", draws.empty() ? "none" : draws + " in " + std::to_string(frames) + (frames == 1 ? " frame" : " frames"));
    std::vector<std::string> tuning = Texts(race["rivalTuning"]);
    // The host's tuning is claimed only for exactly three values that each equal the host's as
    // floats. One differing value, or another count, makes it the mod's. The loop's bounds keep
    // both arrays within range when the count is not three.
    bool hostTuning = tuning.size() == 3;
    for (std::size_t cell = 0; cell < tuning.size() && cell < 3; ++cell) {
        hostTuning = hostTuning && race["rivalTuning"][cell].get<float>() == kHostRivalTuning[cell];
    }
    row("rivals", Joined(tuning) + (hostTuning ? " (the host's own)" : " (the mod's tuning)"));
    // The pictures key is optional in a race, so it is tested before it is read.
    if (race.contains("pictures")) row("pictures", Joined(Texts(race["pictures"])));
}

}  // namespace

void PrintSessionSummary(std::FILE* out) {
    // Told from the dump, so that what a player reads is what the tests check.
    PrintStartUp(out, DumpHostState());
    // PrintRace keeps nothing of a race after it returns, so each one only has to live for its own
    // call.
    ForEachDumpedRace([out](const Json& race) { PrintRace(out, race); });
}
