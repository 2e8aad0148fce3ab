// The two views of `hvnmdl info` (model_inspect.h says what they show).
#pragma once

#include <ostream>
#include <string>

#include "model_inspect.h"

namespace inspect {

NameBudget WriteInfoJson(const ModelFile& model, const ModelReadReport& report, std::ostream& stream,
                         const InfoOptions& options);
void WriteInfoText(const ModelFile& model, const ModelReadReport& report, const std::string& name,
                   std::ostream& stream, const InfoOptions& options);

}  // namespace inspect
