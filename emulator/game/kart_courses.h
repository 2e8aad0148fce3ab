// The host's three kart courses and the three numbers each goes by: the value
// of the host's cell CurrentCourse (2, 3, 4), its place in the host's tables
// (0, 1, 2), and the number that settings, file names, the mod's log and the
// dump's pieces give it (1, 2, 3).  Every conversion goes through KartCourse.
#pragma once

#include <cstdint>

inline constexpr int kCourseCount = 3;

// What the host knows of a course, in its words.
struct KartCourseFacts {
    const char* name;  // how scripts, pictures and the summary name it
    // What a variant other than 1 and 2 leaves of the course: the expert course
    // keeps the mod's B sky and music for every other value.
    const char* otherVariant;
};

inline constexpr KartCourseFacts kKartCourses[kCourseCount] = {
    {.name = "beginner", .otherVariant = "the host's course"},
    {.name = "standard", .otherVariant = "the host's course"},
    {.name = "expert", .otherVariant = "the host's layout with the mod's B scenery"},
};

class KartCourse {
public:
    static constexpr int32_t kFirstCell = 2;

    // True for the CurrentCourse values of the three courses.
    static constexpr bool IsCourseCell(int32_t cell) { return cell >= kFirstCell && cell < kFirstCell + kCourseCount; }
    // For a value IsCourseCell accepts, an index below kCourseCount, a number 1 to 3.
    static constexpr KartCourse FromCell(int32_t cell) { return KartCourse(cell - kFirstCell); }
    static constexpr KartCourse FromIndex(int index) { return KartCourse(index); }
    static constexpr KartCourse FromNumber(int number) { return KartCourse(number - 1); }

    constexpr int32_t Cell() const { return index_ + kFirstCell; }
    constexpr int Index() const { return index_; }
    constexpr int Number() const { return index_ + 1; }
    constexpr const KartCourseFacts& Facts() const { return kKartCourses[index_]; }
    constexpr const char* Name() const { return Facts().name; }

private:
    explicit constexpr KartCourse(int index) : index_(index) {}
    int index_;
};
