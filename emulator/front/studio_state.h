// What the studio's server knows while it runs, shared by its handlers.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct StudioFolders {
    std::filesystem::path mod;      // the mod folder (config.ini, asset/, resource/)
    std::filesystem::path content;  // the content sources (object_sets/*.json)
    std::filesystem::path page;     // the page's files
    std::filesystem::path work;     // the server's own scratch folder
    std::filesystem::path library;  // the mod library
    std::filesystem::path kartemu;  // this program, for races of their own
    std::filesystem::path hvnmdl;   // the model tool beside it, for imports
};

// An answer to a request: its status and JSON body.
struct StudioReply {
    int status = 200;
    nlohmann::ordered_json body;
};

StudioReply StudioError(int status, const std::string& error, const std::vector<std::string>& details = {});

// The courses of the interface are numbered 1 to 3 (KartCourse::Number), its
// variants A and B.  "VK_CART_1A"
std::string ObjectSetName(int course, char variant);

class Studio {
public:
    explicit Studio(StudioFolders folders) : folders_(std::move(folders)) {}
    const StudioFolders& Folders() const { return folders_; }

    StudioReply Courses() const;
    // The scene of the last race of the course and variant, raced when there is none.
    StudioReply Scene(int course, char variant);
    StudioReply Objects(int course, char variant);
    StudioReply SaveObjects(int course, char variant, const std::string& body);
    StudioReply Models();
    StudioReply Upload(const std::string& slot, const std::string& name, const std::string& body);
    // The file of a geometry key a scene or the models list gave; "" for none.
    std::filesystem::path GeometryFile(const std::string& key);

private:
    // With the lock held.
    StudioReply Race(int course, char variant);
    void Forget();

    StudioFolders folders_;
    std::mutex lock_;  // every member below; one race at a time
    std::map<std::string, nlohmann::ordered_json> scenes_;  // "1A" -> scene
    std::map<std::string, std::filesystem::path> geometry_;  // key -> .glb file
};

// The version of a file's bytes (a hash, as hex); "" for a file that cannot be read.
std::string FileVersion(const std::string& bytes);
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes);
// Writes the file whole (atomic_output.h); with `keepPrevious`, a file already
// there is first kept whole as PATH.bak.
bool WriteStudioFile(const std::filesystem::path& path, const void* data, std::size_t size, std::string& error,
                     bool keepPrevious = false);
// A path shown to the maker: relative to `base` with "/" separators.
std::string Shown(const std::filesystem::path& path, const std::filesystem::path& base);
