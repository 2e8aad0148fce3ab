// Init in a process that offers no host binding.
#include <gtest/gtest.h>

#include "entry/companion.h"
#include "state/mod_state.h"
#include "entry/start_up.h"
#include "host/code_hook.h"
#include "platform/platform.h"

namespace {

int lookups = 0;
const ModRecord* KARTMOD_CDECL CountingFindModById(const char*) {
    ++lookups;
    return nullptr;
}

}  // namespace

TEST(StartUp, WithoutAHostBindingInitChangesNothing) {
    ASSERT_EQ(FindHostExport(), nullptr) << "this test program exports no host record";
    ModDirectory directory{};
    directory.FindModById = CountingFindModById;
    LoaderHelpers helpers{};
    helpers.modDirectory = &directory;
    StartUp("no-such-folder", &helpers);
    EXPECT_EQ(lookups, 0);
    EXPECT_FALSE(rendererPresent);
    EXPECT_EQ(loaderHelpers.modDirectory, nullptr);
    EXPECT_EQ(loadHook.replacement, nullptr);
}

TEST(Companion, TheCourseNamesAreTheDefaultsUntilArbitration) {
    // This test program never arbitrates: the names are as the process starts.
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_EQ(CompanionCourseNames[slot], kCompanionSlots[slot].claimName) << "slot " << slot + 1;
    }
    EXPECT_EQ(CompanionCourseNames[1], "Veridane");
}
