// hvnmdl: the course maker's model tool.  It reads model files with the mod's
// own reader, so what it says is what the mod sees.
//   hvnmdl info FILE [--json]
//   hvnmdl check FILE...
//   hvnmdl build SOURCE.json OUT [SOURCE.json OUT ...]
//   hvnmdl import-obj IN.obj OUT [--format basic|chunk|meshlist]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>

#include "model_inspect.h"
#include "model_json.h"
#include "obj_import.h"

namespace {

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
        std::ofstream file(out, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file) {
            std::cerr << "hvnmdl: " << out << ": cannot be written\n";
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
    CLI::App app{"hvnmdl: inspect, check and build kartmod model files (.hvnmdl)"};
    app.require_subcommand(1);

    std::string infoFile;
    bool infoJson = false;
    CLI::App* info = app.add_subcommand("info", "show what the mod reads from a model file");
    info->add_option("FILE", infoFile, "model file")->required();
    info->add_flag("--json", infoJson, "one JSON object instead of text");

    std::vector<std::string> checkFiles;
    CLI::App* check = app.add_subcommand("check", "exit 0 when the mod loads every file, else 1");
    check->add_option("FILE", checkFiles, "model files")->required();

    std::vector<std::string> buildPairs;
    CLI::App* build = app.add_subcommand("build", "write model files from JSON sources");
    build->add_option("PAIRS", buildPairs, "SOURCE.json OUT, repeated")->required();

    std::string objIn, objOut, objFormat = "chunk";
    CLI::App* import = app.add_subcommand("import-obj", "write a model file from a Wavefront OBJ file");
    import->add_option("IN", objIn, "OBJ file")->required();
    import->add_option("OUT", objOut, "model file to write")->required();
    import->add_option("--format", objFormat, "basic, chunk or meshlist")
        ->check(CLI::IsMember({"basic", "chunk", "meshlist"}));

    CLI11_PARSE(app, argc, argv);

    if (*info) {
        ModelReadReport report;
        const ModelFile model(infoFile.c_str(), &report);
        std::ios::sync_with_stdio(false);
        WriteModelInfo(model, report, infoFile, infoJson, std::cout);
        std::cout.flush();
        return model.root != nullptr ? 0 : 1;
    }
    if (*check) {
        bool all = true;
        for (const std::string& file : checkFiles) {
            std::string lines;
            all = CheckModel(file, lines) && all;
            std::cout << lines;
        }
        return all ? 0 : 1;
    }
    if (*build) {
        if (buildPairs.size() % 2 != 0) {
            std::cerr << "hvnmdl build: expected pairs of SOURCE.json OUT, found " << buildPairs.size() << " names\n";
            return 2;
        }
        bool ok = true;
        for (std::size_t i = 0; i < buildPairs.size(); i += 2) {
            try {
                ok = WriteChecked(ReadSourceJson(buildPairs[i]), buildPairs[i + 1], buildPairs[i]) && ok;
            } catch (const std::exception& e) {
                std::cerr << "hvnmdl: " << e.what() << "\n";
                ok = false;
            }
        }
        return ok ? 0 : 1;
    }
    if (*import) {
        const std::map<std::string, ModelFormat> formats = {
            {"basic", ModelFormat::Basic}, {"chunk", ModelFormat::Chunk}, {"meshlist", ModelFormat::MeshList}};
        try {
            return WriteChecked(ImportObj(objIn, formats.at(objFormat)), objOut, objIn) ? 0 : 1;
        } catch (const std::exception& e) {
            std::cerr << "hvnmdl: " << e.what() << "\n";
            return 1;
        }
    }
    return 2;
}
