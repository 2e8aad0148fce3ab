/*
 * Tells the player whether the mod folder holds a binding.ini the mod can use, and which files
 * have to come from the game itself. CheckBindingBeside appends to the caller's InstallReport:
 * facts go to `binding` and `notShipped`, faults to `problems`. It finds the file, reads it, vets
 * its text, parses it and, given a game program, resolves the entries against that program's
 * image. A step that fails ends the check, because the later ones work on its result.
 */
#include "binding_check.h"

#include <vector>

#include "command_line.h"
#include "course/course_effects.h"
#include "executable_file.h"
#include "host/binding_file.h"
#include "settings/settings_file.h"

namespace {

constexpr char kGetOne[] =
    "get the binding file made for your game build from whoever made one for it (docs/binding.md says how "
    "to make one), put it in the mod folder as binding.ini, and check it: kartmod-config --game GAME.EXE";

// Gives one line such as "2 sections: [a] (timestamp T), [b] (names no build)". A section without
// values is left out of both the list and the count.
std::string Sections(const SettingsFile& file) {
    std::vector<std::string> named;
    for (const auto& [name, section] : file.sections) {
        if (section.values.empty()) continue;
        const std::string* size = section.Find(kImageSizeKey);
        const std::string* stamp = section.Find(kTimestampKey);
        std::string text = "[" + name + "]";
        if (size || stamp) {
            text += " (";
            if (size) text += "image size " + *size;
            if (size && stamp) text += ", ";
            if (stamp) text += "timestamp " + *stamp;
            text += ")";
        } else {
            text += " (names no build)";
        }
        named.push_back(text);
    }
    // Sorting the finished texts keeps the line the same whatever order the container yields its
    // sections in.
    std::sort(named.begin(), named.end());
    std::string text = std::to_string(named.size()) + (named.size() == 1 ? " section: " : " sections: ");
    for (std::size_t i = 0; i < named.size(); ++i) text += (i ? ", " : "") + named[i];
    return text;
}

// The files the mod hands the game by name that the package cannot hold.
std::string NotShipped() {
    std::string archives, fog, lights;
    for (const CourseTextureSet& set : kCourseTextureSets) archives += (archives.empty() ? "" : ", ") + std::string(set.archive);
    for (const CourseEffects& course : kCourseEffects) {
        for (const VariantEffects* variant : {&course.variantA, &course.variantB, &course.other}) {
            // A null name means the variant has no such file; it must be skipped before a
            // std::string is built from it.
            if (variant->fog != nullptr) fog += (fog.empty() ? "" : ", ") + std::string(variant->fog);
            if (variant->lights != nullptr) lights += (lights.empty() ? "" : ", ") + std::string(variant->lights);
        }
    }
    return "texture archives " + archives + "; fog file " + fog + "; light file " + lights +
           ": the mod has the game load them, the game must hold them, and no package of the mod does";
}

}  // namespace

void CheckBindingBeside(const std::string& modFolder, const std::optional<std::string>& game, InstallReport& install) {
    const std::string path = modFolder + (modFolder.empty() || modFolder.back() == '/' ? "" : "/") + kBindingFileName;
    // Added ahead of the early returns below, so the report carries these notes even when there is
    // no usable binding file.
    install.notShipped.push_back(NotShipped());
    install.notShipped.push_back(
        "object sets: the six files in resource are in the emulator's format; the game's own format is not known "
        "here, so the game may not read them");

    std::string text;
    const BindingRead read = ReadBindingText(path.c_str(), text);
    if (read == BindingRead::Missing) {
        install.binding.push_back("none: in the game the mod changes nothing without one; " + std::string(kGetOne));
        // Without a game file a missing binding is only a fact in the list; with one it also
        // counts as a problem. An unreadable or refused file is a problem either way.
        if (game) install.problems.push_back("binding.ini: not in the mod folder; " + std::string(kGetOne));
        return;
    }
    if (read != BindingRead::Read) {
        // The last branch catches every outcome not named here, so a new BindingRead value would
        // show as "reading failed".
        const std::string why = read == BindingRead::NotRegular ? "not a regular file"
                                : read == BindingRead::TooLarge ? "larger than 1 MiB: no binding file is that long"
                                                                : "reading failed";
        install.binding.push_back("cannot be read: " + why);
        install.problems.push_back("binding.ini: cannot be read: " + why);
        return;
    }
    // `body` only views `text`, which must stay alive and unchanged until Parse below is done.
    std::string_view body = text;
    if (const std::string problem = BindingTextProblem(body); !problem.empty()) {
        install.binding.push_back("refused by the mod: " + problem);
        install.problems.push_back("binding.ini: refused by the mod, which then changes nothing: " + problem);
        return;
    }
    SettingsFile file;
    file.Parse(body);
    install.binding.push_back(Sections(file));
    if (!game) return;
    ExecutableFile program;
    std::string error;
    if (!ReadExecutableFile(*game, program, error)) {
        install.problems.push_back("--game " + error);
        return;
    }
    const BindingOutcome outcome = CheckBindingFile(file, program.image);
    // `sectionName` is read only for a bound outcome. An empty name there stands for entries
    // written above the first section header.
    if (outcome.Bound()) {
        install.binding.push_back("binds " + *game + ": " +
                                  (outcome.sectionName->empty() ? std::string("the part before the first section")
                                                                : "section [" + *outcome.sectionName + "]") +
                                  ", every entry resolves");
    } else {
        install.problems.push_back("binding.ini: does not bind " + *game + ", so the mod would change nothing: " +
                                   outcome.FailureLine() + " (kartmod-bind check tells entry by entry)");
    }
}
