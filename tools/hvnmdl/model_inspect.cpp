#include "model_inspect.h"

#include "info_views.h"

void WriteModelInfo(const ModelFile& model, const ModelReadReport& report, const std::string& name, bool asJson,
                    std::ostream& out, const InfoOptions& options) {
    if (asJson) {
        inspect::WriteInfoJson(model, report, out, options);
    } else {
        inspect::WriteInfoText(model, report, name, out, options);
    }
}
