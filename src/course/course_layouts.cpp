#include "course/course_layouts.h"

#include <atomic>

#include "course/course_effects.h"
#include "state/mod_state.h"
#include "host/host.h"

void InstallCourseVariants(const ModSettings& settings) {
    for (int slot = 0; slot < kKartCourseCount; ++slot) {
        const CourseEffects& course = kCourseEffects[slot];
        const VariantEffects& effects = EffectsOf(course, FieldValue(*course.setting, settings));
        if (effects.layout == nullptr) continue;  // the host's own course
        CoursePieceList& entry = hostApi.CoursePieceTable[slot];
        // Pieces first, then the count: the fence keeps the compiler from swapping the stores.
        entry.pieces = effects.layout->pieces;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        entry.count = effects.layout->count;
        if (loaderHelpers.RedirectFile != nullptr) {
            loaderHelpers.RedirectFile(course.hostObjectSet, effects.objectSet);
        }
    }
}
