// Fuzz target for the emulator's script reader.  Any text is either read
// whole, one step per command line in line order, or refused with a message
// that names the line ("NAME:LINE: ..."); reading never runs a command.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "script.h"

namespace {

// The line number of a "NAME:LINE" place, or -1.
long LineOf(const std::string& place, const std::string& name) {
    if (place.compare(0, name.size() + 1, name + ":") != 0) return -1;
    const std::string digits = place.substr(name.size() + 1, place.find(':', name.size() + 1) -
                                                                 name.size() - 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stol(digits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = "fuzz";
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream input(text);
    std::vector<ScriptStep> steps;
    std::string error;
    const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (ParseScriptLines(input, name, steps, error)) {
        FUZZ_CHECK(error.empty());
        long previous = 0;
        for (const ScriptStep& step : steps) {
            const long line = LineOf(step.place, name);
            FUZZ_CHECK(line > previous && line <= lines);
            FUZZ_CHECK(!step.command.empty() && step.run);
            previous = line;
        }
    } else {
        const long line = LineOf(error, name);
        FUZZ_CHECK(line >= 1 && line <= lines);
        FUZZ_CHECK(error.find(": ", name.size() + 1) != std::string::npos);
    }
    return 0;
}
