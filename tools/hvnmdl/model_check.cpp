// `hvnmdl check`: the reader's problems with a file, one line each.
#include <sstream>

#include "byte_text.h"
#include "info_facts.h"
#include "model_inspect.h"

using inspect::Backslash;
using inspect::Output;
using inspect::ProblemText;
using inspect::TerminalTextTo;

// Reads the file with the mod's reader and appends one line per problem to `lines`, which is not
// cleared first. The result tells only whether a root was loaded, so a true result can still come
// with lines.
bool CheckModel(const std::string& path, std::string& lines, const std::string& shown) {
    ModelReadReport report;
    const ModelFile model(path.c_str(), &report);
    for (const ModelProblem& problem : report.problems) {
        std::ostringstream name;
        {
            Output out(name);
            TerminalTextTo(out, shown.empty() ? path : shown, 0, Backslash::AsItIs);
        }
        lines += name.str() + ": " + TerminalText(ProblemText(problem)) + "\n";
    }
    return model.root != nullptr;
}
