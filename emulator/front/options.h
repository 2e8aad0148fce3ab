// The emulator's command line, as read once at start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class RfInitTiming { Before, After, Never };

struct EmulatorOptions {
    std::string modFolder;    // as given, or the staged mod folder of this build
    std::string shippedModFolder;  // the staged mod folder of this build, to compare models with
    std::string library;      // as given, or the mod library in the mod folder
    bool rendererInstalled = false;
    uint8_t rendererMajor = 0;
    uint8_t rendererMinor = 0;
    RfInitTiming rfInit = RfInitTiming::After;
    bool companionInstalled = false;
    std::string companionFolder;
    std::string trace;        // "" none, "-" standard output
    std::string dump;         // "" none, "-" standard output
    bool quiet = false;
    std::string pictures;     // --pictures: the folder for each race's pictures; "" none
    std::string scene;        // --scene: the folder for the studio's record of each race; "" none
    std::vector<std::string> lockedRoutines;
    bool bindThroughFile = false;  // --bind file: no exported record, binding.ini instead
    std::string script;       // "" runs the default session, "-" reads standard input
};

extern EmulatorOptions options;

// "MAJOR.MINOR" with both in 0 to 255; false for any other text.
bool ParseVersion(const std::string& text, uint8_t& major, uint8_t& minor);
