#include "course/course_layouts.h"

#include <atomic>

#include "entry/start_up.h"
#include "host/host.h"

const CourseVariantFiles kCourseFiles[3] = {
    {"resource\\gd_PC\\setCartMini1.bin",
     {"resource\\gd_PC\\VK_CART_1A.bin", "resource\\gd_PC\\VK_CART_1B.bin"}},
    {"resource\\gd_PC\\setCartMini2.bin",
     {"resource\\gd_PC\\VK_CART_2A.bin", "resource\\gd_PC\\VK_CART_2B.bin"}},
    {"resource\\gd_PC\\setCartMini3.bin",
     {"resource\\gd_PC\\VK_CART_3A.bin", "resource\\gd_PC\\VK_CART_3B.bin"}},
};

void InstallCourseVariants(const ModSettings& settings) {
    const CourseVariant variants[3] = {settings.beginner, settings.standard, settings.expert};
    for (int course = 0; course < 3; ++course) {
        if (variants[course] != 1 && variants[course] != 2) continue;  // the host's own course
        const int variant = variants[course] - 1;
        const CoursePieceList& list = kCoursePieceLists[course][variant];
        CoursePieceList& entry = hostApi.CoursePieceTable[course];
        // Pieces first, then the count: the fence keeps the compiler from swapping the stores.
        entry.pieces = list.pieces;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        entry.count = list.count;
        if (loaderHelpers.RedirectFile != nullptr) {
            loaderHelpers.RedirectFile(kCourseFiles[course].source,
                                       kCourseFiles[course].replacement[variant]);
        }
    }
}
