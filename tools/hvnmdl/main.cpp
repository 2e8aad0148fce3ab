// hvnmdl: the course maker's model tool.  It reads model files with the mod's
// own reader, so what it says is what the mod sees.
//   hvnmdl info FILE [--json]
//   hvnmdl check FILE... [--quiet]
//   hvnmdl build SOURCE.json OUT [SOURCE.json OUT ...] [--quiet]
//   hvnmdl import-obj IN.obj OUT [--format basic|chunk|meshlist] [--quiet]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

#include "command_line.h"
#include "model_inspect.h"
#include "model_json.h"
#include "obj_import.h"

namespace {

constexpr char kModelFile[] = "a model file, .hvnmdl";

// Exit status: a file that cannot be read at all outweighs one the mod rejects.
constexpr int kExitRejected = 1;
int Worse(int status, int other) { return status > other ? status : other; }

// "" for a file that starts as one of the three model formats do (whether or
// not the rest holds up); else the one line that says what it is not.
std::string ModelKindProblem(const std::string& path) {
    char head[8] = {};
    std::FILE* file = OpenUtf8(path, "rb");
    if (file == nullptr) return path + ": cannot be opened (expected " + kModelFile + ")";
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    for (const char* magic : {"KTRMDL", "HVNMDL", "HVNBMDL"}) {
        if (got >= std::strlen(magic) && std::memcmp(head, magic, std::strlen(magic)) == 0) return "";
    }
    return path + ": not a model file, it starts with none of KTRMDL, HVNMDL, HVNBMDL (expected " + kModelFile + ")";
}

// The status of a file given to read as a model: kExitUsage when it is not
// there or not a file, kExitRejected when it is no model file, 0 to go on;
// the reason is printed.
int ModelInput(const CLI::App& app, const std::string& path) {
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
// mod would not load is an error of the tool, never a shipped file.
bool WriteChecked(const FileSource& source, const std::string& out, const std::string& from) {
    std::vector<uint8_t> bytes;
    try {
        bytes = WriteModelFile(source);
    } catch (const std::exception& e) {
        std::cerr << "hvnmdl: " << from << ": " << e.what() << "\n";
        return false;
    }
    {
        std::ofstream file(PathFromUtf8(out), std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file) {
            std::cerr << "hvnmdl: " << out << ": cannot be written (expected a file name in a folder that exists)\n";
            return false;
        }
    }
    std::string lines;
    if (!CheckModel(out, lines) || !lines.empty()) {
        std::cerr << "hvnmdl: " << from << ": the written file fails the mod's reader:\n" << lines;
        std::remove(out.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"hvnmdl: inspect, check and build kartmod model files (.hvnmdl)", "hvnmdl"};
    SetUpCommandLine(app, "0 done; 1 a file is no model file or the mod's reader rejects it; 2 bad command "
                          "line, or a file that is not there or cannot be read.");
    app.require_subcommand(1);

    std::string infoFile;
    bool infoJson = false;
    CLI::App* info = app.add_subcommand("info", "show what the mod reads from a model file");
    info->add_option("FILE", infoFile, "model file")->required();
    info->add_flag("--json", infoJson, "one JSON object instead of text");

    bool quiet = false;
    std::vector<std::string> checkFiles;
    CLI::App* check = app.add_subcommand("check", "exit 0 when the mod loads every file, else 1");
    check->add_option("FILE", checkFiles, "model files")->required();
    check->add_flag("--quiet,-q", quiet, "print problems only, no line on success");

    std::vector<std::string> buildPairs;
    CLI::App* build = app.add_subcommand("build", "write model files from JSON sources");
    build->add_option("PAIRS", buildPairs, "SOURCE.json OUT, repeated")->required();
    build->add_flag("--quiet,-q", quiet, "print problems only, no line on success");

    std::string objIn, objOut, objFormat = "chunk";
    CLI::App* import = app.add_subcommand("import-obj", "write a model file from a Wavefront OBJ file");
    import->add_option("IN", objIn, "OBJ file")->required();
    import->add_option("OUT", objOut, "model file to write")->required();
    import->add_option("--format", objFormat, "basic, chunk or meshlist")
        ->check(CLI::IsMember({"basic", "chunk", "meshlist"}));
    import->add_flag("--quiet,-q", quiet, "print problems only, no line on success");

    if (const int status = ParseCommandLine(app, argc, argv); status >= 0) return status;

    if (*info) {
        if (const int status = ModelInput(app, infoFile); status != 0) return status;
        ModelReadReport report;
        const ModelFile model(infoFile.c_str(), &report);
        std::ios::sync_with_stdio(false);
        WriteModelInfo(model, report, infoFile, infoJson, std::cout);
        std::cout.flush();
        return model.root != nullptr ? 0 : kExitRejected;
    }
    if (*check) {
        int status = 0;
        for (const std::string& file : checkFiles) {
            if (const int input = ModelInput(app, file); input != 0) {
                status = Worse(status, input);
                continue;
            }
            std::string lines;
            if (!CheckModel(file, lines)) status = Worse(status, kExitRejected);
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
        if (buildPairs.size() % 2 != 0) {
            std::cerr << "hvnmdl build: expected pairs of SOURCE.json OUT, found " << buildPairs.size()
                      << " names (see hvnmdl build --help)\n";
            return kExitUsage;
        }
        int status = 0;
        for (std::size_t i = 0; i < buildPairs.size(); i += 2) {
            if (const std::string problem = CheckInputFile(buildPairs[i], "a JSON model source"); !problem.empty()) {
                status = Worse(status, ReportInputProblem(app, problem));
                continue;
            }
            try {
                if (!WriteChecked(ReadSourceJson(buildPairs[i]), buildPairs[i + 1], buildPairs[i])) {
                    status = Worse(status, kExitRejected);
                }
            } catch (const std::exception& e) {
                std::cerr << "hvnmdl: " << e.what() << "\n";
                status = Worse(status, kExitRejected);
            }
        }
        if (status == 0) {
            ReportDone(quiet, buildPairs.size() == 2
                                  ? "wrote " + buildPairs[1] + "; the mod loads it"
                                  : "wrote " + std::to_string(buildPairs.size() / 2) + " files; the mod loads them all");
        }
        return status;
    }
    if (*import) {
        if (const std::string problem = CheckInputFile(objIn, "a Wavefront OBJ file"); !problem.empty()) {
            return ReportInputProblem(app, problem);
        }
        const std::map<std::string, ModelFormat> formats = {
            {"basic", ModelFormat::Basic}, {"chunk", ModelFormat::Chunk}, {"meshlist", ModelFormat::MeshList}};
        try {
            if (!WriteChecked(ImportObj(objIn, formats.at(objFormat)), objOut, objIn)) return kExitRejected;
        } catch (const std::exception& e) {
            std::cerr << "hvnmdl: " << e.what() << "\n";
            return kExitRejected;
        }
        ReportDone(quiet, "wrote " + objOut + " (" + objFormat + " format) from " + objIn + "; the mod loads it");
        return 0;
    }
    return kExitUsage;
}
