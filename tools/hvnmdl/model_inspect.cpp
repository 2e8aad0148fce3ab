/*
 * Hands a loaded model to the JSON or the text writer.
 */
#include "model_inspect.h"

#include "info_views.h"

NameBudget WriteModelInfo(const ModelFile& model, const ModelReadReport& report, const std::string& name, bool asJson,
                    std::ostream& out, const InfoOptions& options) {
    // Only JSON reports a name budget; text returns `cut` false even where it shortens names.
    if (asJson) return inspect::WriteInfoJson(model, report, out, options);
    inspect::WriteInfoText(model, report, name, out, options);
    return {};
}
