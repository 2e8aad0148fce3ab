#include "host/host.h"

#include <cstring>
#include <string>

#include "host/binding_file.h"
#include "platform/platform.h"
#include "platform/program_image.h"

HostApi hostApi;

namespace {

// The failure's one line, through the HostLog the failed binding found, when
// that entry can be trusted; with no trusted HostLog nothing can be told.
void TellFailure(const BindingOutcome& outcome, const ProgramImage& image) {
    // The outcome is not fully bound here, so HostLog is the one member of the built record that
    // may be used.
    if (!outcome.CanLog()) return;
    const HostApi found = BoundHostApi(outcome, image);
    found.HostLog("%s", outcome.FailureLine().c_str());
}

}  // namespace

bool BindHost(const char* modFolder) {
    const HostApi* exported = FindHostExport();
    ProgramImage image;
    if (exported != nullptr && exported->size != 0) {
        if (exported->size != sizeof(HostApi) || !ReadMainProgramImage(image)) return false;
        const BindingOutcome outcome = CheckExportedRecord(*exported, image);
        if (!outcome.Bound()) {
            if (outcome.CanLog()) exported->HostLog("%s", outcome.FailureLine().c_str());
            return false;
        }
        std::memcpy(&hostApi, exported, sizeof(HostApi));
    } else {
        if (modFolder == nullptr || !ReadMainProgramImage(image)) return false;
        // A file that cannot be read binds nothing, as a missing one.
        std::string text;
        if (ReadBindingText((std::string(modFolder) + "\\" + kBindingFileName).c_str(), text) != BindingRead::Read) {
            text.clear();
        }
        const BindingOutcome outcome = CheckBindingText(text, image);
        if (!outcome.Bound()) {
            TellFailure(outcome, image);
            return false;
        }
        hostApi = BoundHostApi(outcome, image);
    }
    return true;
}
