/*
 * Checks that the files of an unpacked release are in the mod folder and have the form the mod
 * expects, and finds the mod folder when it lies one level further in. CheckInstall runs the
 * library, model and object-set checks in turn on one InstallReport; each adds its problems and
 * goes on, so a single run shows them all. HoldsMod and ModFolderInside serve the step before
 * that, choosing the folder. Files are judged by opening them, and nothing is written.
 */
#include "install_check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "assets/asset_catalogue.h"
#include "assets/model_file.h"
#include "command_line.h"
#include "course/course_effects.h"

namespace {

// The first bytes of a file, as many as there are up to `count`; empty when
// it cannot be read.
std::string Head(const std::string& path, std::size_t count) {
    std::string bytes(count, '\0');
    std::FILE* file = OpenUtf8(path, "rb");
    if (file == nullptr) return {};
    // Shrinks the buffer to what was really read, so a short file yields a short string and
    // callers can test its size before indexing.
    bytes.resize(std::fread(bytes.data(), 1, count, file));
    std::fclose(file);
    return bytes;
}

std::string Hex32(uint32_t value) {
    // Eleven bytes hold "0x", eight digits and the closing zero.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// Gives -1 when the file cannot be opened, which equals no size that the object-set layout can
// call for.
long FileSize(const std::string& path) {
    std::FILE* file = OpenUtf8(path, "rb");
    if (file == nullptr) return -1;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    return size;
}

// A game path ("resource\gd_PC\VK_CART_1A.bin") as this system writes paths.
std::string LocalPath(std::string path) {
#ifndef _WIN32
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
#endif
    return path;
}

constexpr char kSeparator[] =
#ifdef _WIN32
    "\\";
#else
    "/";
#endif

void CheckLibrary(const std::string& folder, InstallReport& install) {
    // Under Linux the emulator's build of the mod may stand there instead.
    const char* names[] = {"kartmod.dll",
#ifndef _WIN32
                           "kartmod.so"
#endif
    };
    for (const char* name : names) {
        const std::string path = folder + kSeparator + name;
        // An empty answer from CheckInputFile means no problem. The first name that passes is the
        // one reported, and the missing-library problem is added only when none does.
        if (!CheckInputFile(path, "").empty()) continue;
        install.library = name;
        const std::string head = Head(path, 4);
        const bool windows = head.rfind("MZ", 0) == 0;
        // The literal is split because E is a hex digit: written in one piece, the \x escape would
        // take it in as well.
        const bool elf = head == "\x7f" "ELF";
        if (!windows && !elf) {
            install.problems.push_back(std::string(name) + ": not a program library (it starts with neither MZ nor "
                                       "\\x7fELF); unpack the release again");
        }
        return;
    }
    install.problems.push_back(
        "kartmod.dll: not in the mod folder; the loader finds no mod there. Unpack the release again");
}

void CheckModels(const std::string& folder, InstallReport& install) {
    for (int index = 0; index < kCatalogueFileCount; ++index) {
        const CatalogueFile file = CatalogueFileAt(index);
        const std::string name = std::string("asset") + kSeparator + file.folder + kSeparator + file.name + ".hvnmdl";
        const std::string path = folder + kSeparator + name;
        if (const std::string problem = CheckInputFile(path, "a model file"); !problem.empty()) {
            // The full path at the start of the message is swapped for the shorter name. This
            // relies on the message beginning with `path`; one shorter than the path would make
            // substr throw.
            install.problems.push_back(name + problem.substr(path.size()) +
                                       "; the mod leaves that model out. Unpack the release again");
            continue;
        }
        ModelReadReport read;
        const ModelFile model(path.c_str(), &read);
        if (model.root == nullptr) {
            // Stands when the reader noted no rejecting problem. Otherwise the first rejected
            // entry gives the reason, and problems that did not cause a rejection are passed over.
            std::string why = "it cannot be read";
            for (const ModelProblem& problem : read.problems) {
                if (problem.rejected) {
                    why = "offset " + Hex32(problem.offset) + ": expected " + problem.expected;
                    break;
                }
            }
            install.problems.push_back(name + ": the mod's reader rejects it (" + why +
                                       "); the mod leaves that model out. Put back the file of the release, or "
                                       "rebuild yours with hvnmdl");
            continue;
        }
        ++install.modelFiles;
    }
}

void CheckObjectSets(const std::string& folder, InstallReport& install) {
    for (const CourseEffects& course : kCourseEffects) {
        for (const char* replacement : {course.variantA.objectSet, course.variantB.objectSet}) {
            const std::string name = LocalPath(replacement);
            const std::string path = folder + kSeparator + name;
            if (const std::string problem = CheckInputFile(path, "an object-set file"); !problem.empty()) {
                install.problems.push_back(name + problem.substr(path.size()) +
                                           "; the game finds no objects for that course. Unpack the release again");
                continue;
            }
            // "KOBJ", version, entry count, then 40 bytes an entry.
            const std::string head = Head(path, 8);
            // The size test comes first so that bytes 6 and 7 exist. They form the count, low byte
            // first: 03 01 is 259 entries, so the file must be 8 + 40 * 259 = 10368 bytes long.
            // The casts keep bytes above 0x7F from turning negative.
            const bool layout =
                head.size() == 8 && head.rfind("KOBJ", 0) == 0 &&
                FileSize(path) == 8 + 40 * static_cast<long>(static_cast<uint8_t>(head[6]) |
                                                              static_cast<uint8_t>(head[7]) << 8);
            if (!layout) {
                install.problems.push_back(name + ": not an object-set file of the mod (docs/object-set-format.md)");
                continue;
            }
            ++install.objectSetFiles;
        }
    }
}

}  // namespace

// One of the three files is enough, so a folder with nothing but a config.ini already counts as
// holding the mod.
bool HoldsMod(const std::string& folder) {
    for (const char* name : {"kartmod.dll", "kartmod.so", "config.ini"}) {
        if (CheckInputFile(folder + kSeparator + name, "").empty()) return true;
    }
    return false;
}

// Looks one level down only. Gives nothing when `folder` holds the mod itself, when no folder
// inside does, or when more than one does.
std::optional<std::string> ModFolderInside(const std::string& folder) {
    namespace fs = std::filesystem;
    if (HoldsMod(folder)) return std::nullopt;
    std::optional<std::string> found;
    std::error_code failure;
    // The error-code forms make an unreadable folder end the loop instead of throwing.
    for (fs::directory_iterator entry(PathFromUtf8(folder), failure), end; !failure && entry != end;
         entry.increment(failure)) {
        std::error_code ignored;
        if (!entry->is_directory(ignored)) continue;
        const std::string inside = Utf8FromPath(entry->path());
        if (!HoldsMod(inside)) continue;
        if (found) return std::nullopt;  // two candidates: not for this tool to choose
        found = inside;
    }
    return found;
}

// Leaves `binding` and `notShipped` empty; CheckBindingBeside adds those to the finished report.
InstallReport CheckInstall(const std::string& modFolder) {
    InstallReport install;
    install.checked = true;
    install.folder = modFolder;
    CheckLibrary(modFolder, install);
    CheckModels(modFolder, install);
    CheckObjectSets(modFolder, install);
    return install;
}
