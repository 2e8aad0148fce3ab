// hvnmdl: the course maker's model tool.  It reads model files with the mod's
// own reader, so what it says is what the mod sees.
//   hvnmdl info FILE [--json [--geometry]] [--texture-set NAME]
//   hvnmdl check FILE... [--quiet]
//   hvnmdl build SOURCE.json OUT [SOURCE.json OUT ...] [--quiet]
//   hvnmdl objects SOURCE.json OUT.bin [SOURCE.json OUT.bin ...] [--quiet]
//   hvnmdl import IN OUT [--format basic|chunk|meshlist] [--texture-set NAME] [--rotation-tolerance DEGREES]
//                 [--quiet]
//   hvnmdl import-obj ...: the same as import
//   hvnmdl export MODEL OUT.glb|OUT.gltf [--texture-set NAME] [--quiet]
//   hvnmdl render MODEL (Linux builds) OUT.png [--size WxH] [--view front|side|top|iso|YAW,PITCH] [--texture-set NAME] [--wireframe]
//                 [--quiet]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <utility>

#include "atomic_output.h"
#include "command_line.h"
#include "object_set_builder.h"
#include "byte_text.h"
#include "model_inspect.h"
#include "gltf_export.h"
#include "model_json.h"
#include "texture_sets.h"
#include "model_import.h"
#ifdef KARTMOD_HAVE_RENDERER
#include "model_render.h"
#endif

namespace {

// What messages say was expected; shared so that a missing file and a file of the wrong kind are
// described alike.
constexpr char kModelFile[] = "a model file, .hvnmdl";

// Exit status: a file that cannot be read at all outweighs one the mod rejects.
constexpr int kExitRejected = 1;
// Takes the larger number, which works because the statuses are ordered by weight: 0 done, 1
// rejected, 2 for a bad command line or an unreadable file. A new status has to fit that order.
int Worse(int status, int other) { return status > other ? status : other; }

// "" for a file that starts as one of the three model formats do (whether or
// not the rest holds up); else the one line that says what it is not.
std::string ModelKindProblem(const std::string& path) {
    // Eight bytes hold the longest of the three magics, which has seven.
    char head[8] = {};
    std::FILE* file = OpenUtf8(path, "rb");
    if (file == nullptr) return path + ": cannot be opened (expected " + kModelFile + ")";
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    for (const char* magic : {"KTRMDL", "HVNMDL", "HVNBMDL"}) {
        // The length test comes first so that a short file is not matched against bytes it does
        // not have: a three-byte file fails all three and gets the message below.
        if (got >= std::strlen(magic) && std::memcmp(head, magic, std::strlen(magic)) == 0) return "";
    }
    return path + ": not a model file, it starts with none of KTRMDL, HVNMDL, HVNBMDL (expected " + kModelFile + ")";
}

// The status of a file given to read as a model: kExitUsage when it is not
// there or not a file, kExitRejected when it is no model file, 0 to go on;
// the reason is printed.
int ModelInput(const CLI::App& app, const std::string& path) {
    // Existence is tested before kind, because the two give different statuses and
    // ModelKindProblem would report a missing file as a rejected one.
    if (const std::string problem = CheckInputFile(path, kModelFile); !problem.empty()) {
        return ReportInputProblem(app, problem);
    }
    if (const std::string problem = ModelKindProblem(path); !problem.empty()) {
        ReportError(app, problem);
        return kExitRejected;
    }
    return 0;
}

// Writes the file and reads it back with the mod's reader: a build that the
// mod would not load is an error of the tool, never a shipped file.  The
// bytes laid out are freed once written, before the file is read back.
bool WriteChecked(ModelFileWriter& bytes, const std::string& out, const std::string& from) {
    // The order matters: write to the new file and flush, free the laid-out bytes, read the file
    // back, and only then commit. A return before Commit leaves whatever stood at `out` in place.
    AtomicOutput file;
    std::string error;
    // The chain stops at the first step that fails, so nothing is written to a file that did not
    // open.
    const bool written =
        file.Open(out, error) &&
        bytes.Write([&](const uint8_t* data, std::size_t size) { return file.Write(data, size); }) && file.Flush();
    bytes.Release();
    if (!written) {
        // Write and Flush are not given the error string, so after they fail it is still empty;
        // Commit is called here for the reason it puts there.
        if (error.empty()) file.Commit(error);
        ReportError("hvnmdl", error);
        return false;
    }
    // Checked in its new file before it takes the old one's place.
    std::string lines;
    // Any line from the check counts as a failure, even when CheckModel returns true, so a built
    // file must load without a single remark. The lines are then quoted in the message, less their
    // last newline.
    if (!CheckModel(file.WrittenPath(), lines, out) || !lines.empty()) {
        if (!lines.empty() && lines.back() == '\n') lines.pop_back();
        ReportError("hvnmdl", from + ": the written file fails the mod's reader:" + (lines.empty() ? "" : "\n" + lines));
        return false;
    }
    if (!file.Commit(error)) {
        ReportError("hvnmdl", error);
        return false;
    }
    return true;
}

// Lays the source out first, then goes on as above. The optional lets the writer be made inside
// the try and used after it, so the handler covers the layout alone and names the source in its
// message.
bool WriteChecked(const FileSource& source, const std::string& out, const std::string& from) {
    std::optional<ModelFileWriter> bytes;
    try {
        bytes.emplace(LayOutModelFile(source));
    } catch (const std::exception& e) {
        ReportError("hvnmdl", from + ": " + e.what());
        return false;
    }
    return WriteChecked(*bytes, out, from);
}

// kExitUsage, with the reason printed, when an output is one of the inputs
// (through whatever name or link); else 0.
int OutputNotInput(const CLI::App& app, const std::vector<std::string>& inputs, const std::string& output) {
    // Stops at the first input that matches, so one bad output gives one message.
    for (const std::string& input : inputs) {
        if (const std::string problem = OutputIsInputProblem(input, output); !problem.empty()) {
            return ReportInputProblem(app, problem);
        }
    }
    return 0;
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test guards the subtraction: for "a.b" and ".gltf" it would be 3 - 5, which wraps
    // around in an unsigned type. Case counts, so "OUT.GLB" does not end with ".glb".
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Looks at the output name and the set name before it opens the model, so a mistake on the command
// line gives kExitUsage without any reading. A failed export or write gives kExitRejected.
int Export(const std::string& in, const std::string& out, std::string set) {
    GltfContainer container = GltfContainer::Binary;
    if (EndsWith(out, ".gltf")) {
        container = GltfContainer::Text;
    } else if (!EndsWith(out, ".glb")) {
        ReportError("hvnmdl export", out + ": expected a name ending in .glb or .gltf");
        return kExitUsage;
    }
    if (!set.empty() && FindTextureSet(set) == nullptr) {
        ReportError("hvnmdl export", "unknown texture set \"" + set + "\"; the sets are " + TextureSetNames());
        return kExitUsage;
    }
    // Comes after the check above, so only a set the user typed can be refused as unknown.
    if (set.empty()) set = DefaultTextureSet(in);
    ModelReadReport report;
    // The constructor fills the report as it reads, and the exporter takes its chunk list from
    // there, so both must come from the same read.
    const ModelFile model(in.c_str(), &report);
    std::vector<uint8_t> bytes;
    try {
        // Throws when the reader found no root node, which turns a file with the right first bytes
        // but an unusable rest into kExitRejected.
        bytes = ExportGltf(model, report, set, container);
    } catch (const std::exception& e) {
        ReportError("hvnmdl export", in + ": " + e.what());
        return kExitRejected;
    }
    std::string error;
    if (!WriteFileAtomically(out, bytes.data(), bytes.size(), error)) {
        ReportError("hvnmdl export", error);
        return kExitRejected;
    }
    return 0;
}

// One object-set source built into its .bin; false after printing why.
bool BuildObjectSet(const CLI::App& app, const std::string& source, const std::string& out) {
    // Reads the whole source into memory, parses it into entries, encodes them and writes the
    // result in one go. `out` is not touched until parsing and encoding are done, so a faulty
    // source leaves an older file as it was.
    std::FILE* file = OpenUtf8(source, "rb");
    std::string text;
    if (file != nullptr) {
        char buffer[65536];
        // fread returns 0 both at the end of the file and on an error, so the loop alone cannot
        // tell them apart.
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
        // Asked before fclose, after which the stream may no longer be used.
        const bool failed = std::ferror(file) != 0;
        std::fclose(file);
        // From here the pointer is only a mark: null stands for "not opened" and for "failed while
        // reading", and the test below reports both the same way.
        if (failed) file = nullptr;
    }
    if (file == nullptr) {
        ReportError(app, source + ": cannot be read");
        return false;
    }
    std::vector<object_sets::Entry> entries;
    std::string error;
    if (!object_sets::ReadSourceText(text, entries, error)) {
        ReportError(app, source + ": " + error);
        return false;
    }
    const std::vector<uint8_t> bytes = object_sets::EncodeObjectSet(entries);
    if (!WriteFileAtomically(out, bytes.data(), bytes.size(), error)) {
        ReportError(app, error);
        return false;
    }
    return true;
}

}  // namespace

// Declares the subcommands with their options bound to local variables, parses the command line
// into those, and then runs the branch of the one subcommand that was given. Each branch returns
// its own exit status. The variables must stay in scope until then, because CLI11 writes to them
// through references during the parse.
int main(int argc, char** argv) {
    CLI::App app{"hvnmdl: inspect, check and build kartmod model files (.hvnmdl)", "hvnmdl"};
    SetUpCommandLine(app, "0 done; 1 a file is no model file or the mod's reader rejects it; 2 bad command "
                          "line, or a file that is not there or cannot be read.");
    // Exactly one subcommand has to be given, so the branches below never compete.
    app.require_subcommand(1);

    std::string infoFile;
    bool infoJson = false;
    CLI::App* info = app.add_subcommand("info", "show what the mod reads from a model file");
    info->add_option("FILE", infoFile, "model file")->required();
    info->add_flag("--json", infoJson, "one JSON object instead of text");
    std::string infoSet;
    bool infoGeometry = false;
    info->add_option("--texture-set", infoSet, "name texture indices from this set (default: the set the mod uses "
                                               "for the file's name)");
    info->add_flag("--geometry", infoGeometry, "with --json: every mesh's vertices, uvs, normals and triangles too");

    // One flag serves all the subcommands that offer --quiet; only one of them runs, so they
    // cannot disturb each other.
    bool quiet = false;
    std::vector<std::string> checkFiles;
    CLI::App* check = app.add_subcommand("check", "exit 0 when the mod loads every file, else 1");
    check->add_option("FILE", checkFiles, "model files")->required();
    check->add_flag("--quiet,-q", quiet, "print problems only, no line on success");

    std::vector<std::string> buildPairs;
    CLI::App* build = app.add_subcommand("build", "write model files from JSON sources");
    build->add_option("PAIRS", buildPairs, "SOURCE.json OUT, repeated")->required();
    build->add_flag("--quiet,-q", quiet, "print problems only, no line on success");

    std::vector<std::string> objectPairs;
    CLI::App* objects = app.add_subcommand(
        "objects", "write object-set files (.bin) from their JSON sources (docs/object-set-format.md)");
    objects->add_option("PAIRS", objectPairs, "SOURCE.json OUT.bin, repeated")->required();
    objects->add_flag("--quiet,-q", quiet, "print problems only, no line on success");

    // "chunk" applies when --format is not given. The check on the option does not see this
    // default, so it has to be one of the names in the `formats` map further down.
    std::string importIn, importOut, importFormat = "chunk", importSet;
    double importTolerance = kDefaultRotationTolerance;
    CLI::App* import = app.add_subcommand("import", "write a model file from a 3D file: " + ImportedExtensions());
    CLI::App* importObj = app.add_subcommand("import-obj", "the same as import (its former name)");
    // Both names bind to the same variables, so the import branch need not ask which of them was
    // used, except to word one message.
    for (CLI::App* command : {import, importObj}) {
        command->add_option("IN", importIn, "the 3D file")->required();
        command->add_option("OUT", importOut, "model file to write")->required();
        command->add_option("--format", importFormat, "basic, chunk (default) or meshlist")
            ->check(CLI::IsMember({"basic", "chunk", "meshlist"}));
        command->add_option("--texture-set", importSet,
                            "turn texture file names into indices of this set (bgCustom, bg3B, building_obj)");
        command->add_option("--rotation-tolerance", importTolerance,
                            "keep a node's rotation, rounded to whole host angle units, when that turns it by at most "
                            "this many degrees (default 0.0082); 0 bakes every such rotation into the vertices")
            ->check(CLI::NonNegativeNumber);
        command->add_flag("--quiet,-q", quiet, "print problems only, no line on success");
    }

    std::string exportIn, exportOut, exportSet;
    CLI::App* exportCommand = app.add_subcommand("export", "write a model file as glTF 2.0 (.glb or .gltf)");
    exportCommand->add_option("MODEL", exportIn, "model file")->required();
    exportCommand->add_option("OUT", exportOut, "OUT.glb (binary) or OUT.gltf (text, buffer inline)")->required();
    exportCommand->add_option("--texture-set", exportSet,
                              "name texture indices from this set (default: the set the mod uses for the file's name)");
    exportCommand->add_flag("--quiet,-q", quiet, "print problems only, no line on success");

    std::string renderIn, renderOut, renderSize = "800x600", renderView = "iso", renderSet;
    bool renderWireframe = false;
    // Pictures need Mesa, which the Windows build has not: it offers no render.
#ifdef KARTMOD_HAVE_RENDERER
    CLI::App* renderCommand = app.add_subcommand("render", "draw a model file's hierarchy as a PNG picture");
#else
    // Not attached to `app`, so it appears in no help text and is never parsed, and "render" is
    // refused as an unknown command. It exists so that the option calls below compile in both
    // builds.
    CLI::App render("render");
    CLI::App* renderCommand = &render;
#endif
    renderCommand->add_option("MODEL", renderIn, "model file")->required();
    renderCommand->add_option("OUT", renderOut, "picture to write (.png)")->required();
    renderCommand->add_option("--size", renderSize, "WIDTHxHEIGHT in pixels (default 800x600)");
    renderCommand->add_option("--view", renderView, "front, side, top, iso (default) or YAW,PITCH in degrees");
    renderCommand->add_option("--texture-set", renderSet,
                              "name texture indices in the legend from this set (default: the set the mod uses for the "
                              "file's name)");
    renderCommand->add_flag("--wireframe", renderWireframe, "draw triangle edges only");
    renderCommand->add_flag("--quiet,-q", quiet, "print problems only, no line on success");

    // CLI11 would call an unknown first word "A subcommand is required"; name it instead.
    if (argc > 1 && argv[1][0] != '-') {
        // Called with a filter, get_subcommands searches all declared subcommands; without one it
        // returns those already parsed, and nothing has been parsed yet. as_const picks the
        // overload whose filter takes a const App.
        const auto named = [&](const CLI::App* command) { return command->get_name() == argv[1]; };
        if (std::as_const(app).get_subcommands(named).empty()) {
            ReportError("hvnmdl", std::string("unknown command '") + argv[1] + "' (see hvnmdl --help)");
            return kExitUsage;
        }
    }
    // A status of 0 or more means the run ends here with that status; a negative one means there
    // is a subcommand to carry out.
    if (const int status = ParseCommandLine(app, argc, argv); status >= 0) return status;

    // An App converts to true when the parse met it on the command line.
    if (*info) {
        if (const int status = ModelInput(app, infoFile); status != 0) return status;
        ModelReadReport report;
        const ModelFile model(infoFile.c_str(), &report);
        if (!infoSet.empty() && FindTextureSet(infoSet) == nullptr) {
            ReportError("hvnmdl info", "unknown texture set \"" + infoSet + "\"; the sets are " + TextureSetNames());
            return kExitUsage;
        }
        InfoOptions options;
        options.textureSet = infoSet.empty() ? DefaultTextureSet(infoFile) : infoSet;
        // --geometry has an effect only together with --json; alone it is accepted and changes
        // nothing.
        options.everyVertex = infoGeometry && infoJson;
        // Frees cout from keeping step with C stdio on each write, which counts when every vertex
        // is printed.
        std::ios::sync_with_stdio(false);
        const NameBudget names = WriteModelInfo(model, report, infoFile, infoJson, std::cout, options);
        // Sends the whole report out before the warning, so that the two appear in that order.
        std::cout.flush();
        // Only a warning: shortened names do not change the exit status.
        if (names.cut) {
            ReportError("hvnmdl info", infoFile + ": warning: names longer than " + std::to_string(kMostShownNameBytes) +
                                           " bytes are cut (their whole lengths beside them, \"namesCut\" says so): "
                                           "written whole, the names would make " + std::to_string(names.nameBytes) +
                                           " bytes, past " + std::to_string(kNameBudgetPerFileByte) +
                                           " times the file's size (" + std::to_string(names.budget) + " bytes)");
        }
        // The information is printed even when the reader found no root, so one can see how far it
        // got; the status then tells that the mod rejects the file.
        return model.root != nullptr ? 0 : kExitRejected;
    }
    // Goes through all the files whatever happens to one of them and returns the worst status. A
    // rejected file, a missing one and a good one give 1, 2 and 0, so 2.
    if (*check) {
        int status = 0;
        for (const std::string& file : checkFiles) {
            if (const int input = ModelInput(app, file); input != 0) {
                status = Worse(status, input);
                continue;
            }
            std::string lines;
            if (!CheckModel(file, lines)) status = Worse(status, kExitRejected);
            // Printed for files that load as well, and --quiet does not hold it back: these lines
            // are what the check found.
            std::cout << lines;
        }
        if (status == 0) {
            ReportDone(quiet, checkFiles.size() == 1 ? checkFiles[0] + ": the mod loads it"
                                                     : "the mod loads all " + std::to_string(checkFiles.size()) +
                                                           " files");
        }
        return status;
    }
    if (*build) {
        // An even count also makes buildPairs[i + 1] valid in the loops below.
        if (buildPairs.size() % 2 != 0) {
            ReportError("hvnmdl build", "expected pairs of SOURCE.json OUT, found " + std::to_string(buildPairs.size()) +
                                           " names (see hvnmdl build --help)");
            return kExitUsage;
        }
        std::vector<std::string> sources;
        // Names at even positions are sources and those at odd positions are outputs: A.json a
        // B.json b gives the sources A.json and B.json.
        for (std::size_t i = 0; i < buildPairs.size(); i += 2) sources.push_back(buildPairs[i]);
        // Each output is compared with the sources of all pairs, before the first file is written.
        // In "a.json b.json b.json c", the first pair would overwrite the source of the second
        // before it is read; here the whole command is refused instead.
        for (std::size_t i = 1; i < buildPairs.size(); i += 2) {
            if (const int status = OutputNotInput(app, sources, buildPairs[i]); status != 0) return status;
        }
        int status = 0;
        for (std::size_t i = 0; i < buildPairs.size(); i += 2) {
            // A source that cannot be read costs its own pair only; the rest are still built, and
            // the worst status is returned.
            if (const std::string problem = CheckInputFile(buildPairs[i], "a JSON model source"); !problem.empty()) {
                status = Worse(status, ReportInputProblem(app, problem));
                continue;
            }
            try {
                ModelFileWriter bytes = BuildSourceJson(buildPairs[i]);
                // WriteChecked has already printed the reason, so only the status is left to
                // record.
                if (!WriteChecked(bytes, buildPairs[i + 1], buildPairs[i])) status = Worse(status, kExitRejected);
            } catch (const LayoutError& e) {
                ReportError("hvnmdl", buildPairs[i] + ": " + e.what());
                status = Worse(status, kExitRejected);
            } catch (const std::exception& e) {
                ReportError("hvnmdl", e.what());
                status = Worse(status, kExitRejected);
            }
        }
        // Says that the mod loads the files because WriteChecked has read each of them back; a
        // single failure suppresses the line.
        if (status == 0) {
            ReportDone(quiet, buildPairs.size() == 2
                                  ? "wrote " + buildPairs[1] + "; the mod loads it"
                                  : "wrote " + std::to_string(buildPairs.size() / 2) + " files; the mod loads them all");
        }
        return status;
    }
    if (*objects) {
        // An odd count would leave the last source without an output, so nothing is built at all.
        if (objectPairs.size() % 2 != 0) {
            std::cerr << "hvnmdl objects: expected pairs of SOURCE.json OUT.bin, found " << objectPairs.size()
                      << " names (see hvnmdl objects --help)\n";
            return kExitUsage;
        }
        int status = 0;
        // A pair is built only when its source can be read and its output is not that same file. A
        // failure at any of the three steps is added to the status, and the loop goes on with the
        // next pair.
        for (std::size_t i = 0; i < objectPairs.size(); i += 2) {
            if (const std::string problem = CheckInputFile(objectPairs[i], "an object-set source, .json");
                !problem.empty()) {
                status = Worse(status, ReportInputProblem(app, problem));
            } else if (const int refused = OutputNotInput(app, {objectPairs[i]}, objectPairs[i + 1]); refused != 0) {
                status = Worse(status, refused);
            } else if (!BuildObjectSet(app, objectPairs[i], objectPairs[i + 1])) {
                status = Worse(status, kExitRejected);
            }
        }
        if (status == 0) {
            ReportDone(quiet, objectPairs.size() == 2 ? "wrote " + objectPairs[1] + " from " + objectPairs[0]
                                                      : "wrote " + std::to_string(objectPairs.size() / 2) +
                                                            " object-set files");
        }
        return status;
    }
    if (*exportCommand) {
        // The model is checked before the output is compared with it, so a missing or foreign file
        // is reported as such first. Both tests come before anything is written.
        if (const int status = ModelInput(app, exportIn); status != 0) return status;
        if (const int status = OutputNotInput(app, {exportIn}, exportOut); status != 0) return status;
        const int status = Export(exportIn, exportOut, exportSet);
        if (status == 0) ReportDone(quiet, "wrote " + exportOut + " from " + exportIn);
        return status;
    }
    if (*renderCommand) {
        if (const int status = ModelInput(app, renderIn); status != 0) return status;
        if (const int status = OutputNotInput(app, {renderIn}, renderOut); status != 0) return status;
#ifdef KARTMOD_HAVE_RENDERER
        // Size and view are handed over as the text the user typed; the options above put no check
        // on them.
        const int status = RenderModelFile(renderIn, renderOut, renderSize, renderView, renderSet, renderWireframe);
        if (status == 0) ReportDone(quiet, "wrote " + renderOut + " from " + renderIn);
        return status;
#else
        ReportError("hvnmdl render", "this build has no renderer; use the Linux build of hvnmdl");
        return kExitUsage;
#endif
    }
    if (*import || *importObj) {
        // The former name changes only the kind of file the message says was expected; the import
        // that follows is the same.
        if (const std::string problem = CheckInputFile(importIn, *importObj ? "a Wavefront OBJ file" : "a 3D file"); !problem.empty()) {
            return ReportInputProblem(app, problem);
        }
        if (const int status = OutputNotInput(app, {importIn}, importOut); status != 0) return status;
        const std::map<std::string, ModelFormat> formats = {
            {"basic", ModelFormat::Basic}, {"chunk", ModelFormat::Chunk}, {"meshlist", ModelFormat::MeshList}};
        try {
            ImportOptions options;
            // Cannot throw for a bad name: IsMember has limited --format to the three keys of the
            // map, and the default is one of them.
            options.format = formats.at(importFormat);
            options.textureSet = importSet;
            options.rotationTolerance = importTolerance;
            const ImportResult result = ImportModel(importIn, options);
            // Warnings are printed but do not stop the import or change its status.
            for (const std::string& warning : result.warnings) ReportError("hvnmdl", "warning: " + warning);
            // The overload for a FileSource: it lays the model out, writes it and reads it back.
            // It prints its own errors, so the handler below is for what the import itself throws.
            if (!WriteChecked(result.source, importOut, importIn)) return kExitRejected;
        } catch (const std::exception& e) {
            ReportError("hvnmdl", e.what());
            return kExitRejected;
        }
        ReportDone(quiet, "wrote " + importOut + " (" + importFormat + " format) from " + importIn + "; the mod loads it");
        return 0;
    }
    return kExitUsage;
}
