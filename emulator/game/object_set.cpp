/*
 * Produces the list of track objects for a course, either from a file the mod put in place of the
 * host's or from tables built in here. LoadCourseObjectSet asks RedirectedFile which applies, so
 * the mod's redirects must be registered before it runs. A replacement goes through
 * ReadObjectSetFile, which checks the whole layout before it changes the caller's list. Both ways
 * give entries with a file offset, so later code can treat them alike.
 */
#include "object_set.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "host_state.h"
#include "kart_courses.h"
#include "regular_file.h"

namespace {

constexpr char kMagic[4] = {'K', 'O', 'B', 'J'};
constexpr uint16_t kVersion = 1;
// Four bytes of magic, two of version and two of entry count.
constexpr uint32_t kHeaderSize = 8;
// One byte each for row and count, two for value, then rotation, position and scale at bytes 4, 16
// and 28, with 12 bytes apiece.
constexpr uint32_t kEntrySize = 40;
// An object-set file of a kart course holds at most 65535 entries.
constexpr long kLargestFile = kHeaderSize + kEntrySize * 65535L;

// The host's own objects of its three kart courses: dash and jump panels,
// gates, signs, balloons and rings (list rows 0 to 12).
struct HostPlacement {
    // The list row of the object. The turn below becomes the middle one of the three rotation
    // values; the other two stay as the empty entry has them.
    int row;
    float x, y, z;
    int32_t turn;
};
constexpr HostPlacement kHostCourse1[] = {
    {3, 0, 0, 40, 0}, {2, 0, 0, 220, 0}, {1, 12, 0, 480, 0}, {5, -30, 0, 600, 0x4000}, {6, 0, 0, 700, 0},
    {12, 0, 18, 900, 0},
};
constexpr HostPlacement kHostCourse2[] = {
    {3, 0, 0, 40, 0}, {2, 0, 0, 260, 0x1000}, {2, 8, 0, 610, 0x1000}, {8, 0, 6, 820, 0}, {9, 40, 80, 900, 0},
    {6, 0, 0, 1000, 0}, {4, 0, 0, 1300, 0},
};
constexpr HostPlacement kHostCourse3[] = {
    {3, 0, 0, 40, 0}, {1, 0, 0, 300, 0}, {7, -20, 0, 520, 0}, {10, 0, 150, 800, 0x2000}, {11, 16, 0, 950, 0},
    {2, 0, 0, 1100, 0}, {6, 0, 0, 1200, 0}, {12, 0, 18, 1400, 0},
};

struct HostSet {
    const HostPlacement* placements;
    std::size_t count;
};
// Indexed by KartCourse::Index(), so the order must be that of kKartCourses.
constexpr HostSet kHostSets[kCourseCount] = {
    {kHostCourse1, std::size(kHostCourse1)},
    {kHostCourse2, std::size(kHostCourse2)},
    {kHostCourse3, std::size(kHostCourse3)},
};

// Copies the bytes because a value in the file need not be aligned for its type. They are taken in
// the machine's own byte order, and the caller must have checked that enough bytes follow.
template <typename Value>
Value Load(const std::vector<uint8_t>& bytes, std::size_t at) {
    Value value;
    std::memcpy(&value, &bytes[at], sizeof value);
    return value;
}

std::string OffsetText(std::size_t offset) { return "offset " + std::to_string(offset); }

// A game path under the mod folder, in this system's separators.
std::string UnderModFolder(const std::string& gamePath) {
#ifdef _WIN32
    return host.loader.modFolder + "\\" + gamePath;
#else
    std::string path = host.loader.modFolder + "/" + gamePath;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
#endif
}

}  // namespace

// The cell value is one more than the number in the file name: cell 2 gives setCartMini1.bin. The
// backslashes stay on every system, because this text is compared with the sources the mod passed
// to RedirectFile.
std::string ObjectSetGamePath(int32_t course) {
    if (!KartCourse::IsCourseCell(course)) return "";
    return "resource\\gd_PC\\setCartMini" + std::to_string(KartCourse::FromCell(course).Number()) + ".bin";
}

// On failure the error says why and the entries are left as they were, since they are cleared
// after the last check. The text does not name the file; the caller puts the path in front.
bool ReadObjectSetFile(const std::string& path, std::vector<ObjectSetEntry>& entries, std::string& error) {
    bool notRegular = false;
    std::FILE* stream = OpenRegularFile(path.c_str(), &notRegular);
    if (stream == nullptr) {
        error = notRegular ? "not a regular file (a folder, FIFO or device)" : "cannot be opened";
        return false;
    }
    // Stays -1 if the seek fails, and ftell also gives -1 on failure, so one test below covers
    // both.
    long size = -1;
    if (std::fseek(stream, 0, SEEK_END) == 0) size = std::ftell(stream);
    if (size < 0 || std::fseek(stream, 0, SEEK_SET) != 0) {
        std::fclose(stream);
        error = "cannot be read";
        return false;
    }
    // The size is checked before anything is allocated.
    if (size > kLargestFile) {
        std::fclose(stream);
        error = OffsetText(0) + ": expected at most 65535 entries (" + std::to_string(kLargestFile) +
                " bytes), the file has " + std::to_string(size) + " bytes";
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    // An empty file passes here, as 0 bytes were asked for and read, and is then turned away by
    // the header check.
    const bool whole = std::fread(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    std::fclose(stream);
    if (!whole) {
        error = "cannot be read";
        return false;
    }
    // Must come before the magic, version and count are read, and keeps the subtraction for the
    // body size from wrapping around.
    if (bytes.size() < kHeaderSize) {
        error = OffsetText(0) + ": expected an 8-byte header (\"KOBJ\", version, entry count), the file has " +
                std::to_string(bytes.size()) + " bytes";
        return false;
    }
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        error = OffsetText(0) + ": expected the magic \"KOBJ\"";
        return false;
    }
    const uint16_t version = Load<uint16_t>(bytes, 4);
    if (version != kVersion) {
        error = OffsetText(4) + ": expected version 1, found " + std::to_string(version);
        return false;
    }
    const uint32_t count = Load<uint16_t>(bytes, 6);
    const std::size_t body = bytes.size() - kHeaderSize;
    // The size must fit exactly, so both a cut-off file and extra bytes at the end are refused. A
    // count of 3 needs 120 bytes after the header, 128 in the whole file. This also keeps the
    // reads in the loop within the buffer.
    if (body != std::size_t{count} * kEntrySize) {
        error = OffsetText(kHeaderSize) + ": expected " + std::to_string(count) + " entries of 40 bytes (" +
                std::to_string(count * kEntrySize) + " bytes) after the header, found " + std::to_string(body) +
                " bytes";
        return false;
    }
    entries.clear();
    for (uint32_t number = 0; number < count; ++number) {
        // Entry 2 starts at 8 + 2 * 40 = 88; the offset is stored with the entry.
        const std::size_t at = kHeaderSize + std::size_t{number} * kEntrySize;
        ObjectSetEntry entry{static_cast<uint32_t>(at), {}};
        ObjectPlacement& placement = entry.placement;
        placement.row = bytes[at];
        // Read as signed, so the byte 0xFF gives -1, whereas the row above is taken as 0 to 255.
        placement.count = Load<int8_t>(bytes, at + 1);
        placement.value = Load<int16_t>(bytes, at + 2);
        // Copied as bytes: a float passed by value could lose a signalling NaN's bits.
        std::memcpy(placement.rotation, &bytes[at + 4], sizeof placement.rotation);
        std::memcpy(placement.position, &bytes[at + 16], sizeof placement.position);
        std::memcpy(placement.scale, &bytes[at + 28], sizeof placement.scale);
        entries.push_back(entry);
    }
    return true;
}

// The course must be a value that IsCourseCell accepts: the host's table is indexed without a
// further check. On failure the set keeps its file and path, and the error starts with that path.
bool LoadCourseObjectSet(int32_t course, ObjectSet& set, std::string& error) {
    const std::string source = ObjectSetGamePath(course);
    set = ObjectSet{};
    set.file = RedirectedFile(source);
    // A changed name is the sign of a redirect, so a file redirected to its own name counts as the
    // host's.
    set.fromMod = set.file != source;
    // A replacement is looked for under the mod folder. The host's own name is kept as it is,
    // since no file is opened for it.
    set.path = set.fromMod ? UnderModFolder(set.file) : set.file;
    if (set.fromMod) {
        if (!ReadObjectSetFile(set.path, set.entries, error)) {
            error = set.path + ": " + error;
            return false;
        }
        return true;
    }
    const HostSet& own = kHostSets[KartCourse::FromCell(course).Index()];
    for (std::size_t number = 0; number < own.count; ++number) {
        const HostPlacement& placed = own.placements[number];
        // The host's objects get the offsets they would have in a file, 8, 48, 88 and so on,
        // matching what ReadObjectSetFile gives. Fields not set below keep the values of an empty
        // placement.
        ObjectSetEntry entry{static_cast<uint32_t>(kHeaderSize + number * kEntrySize), {}};
        entry.placement.row = placed.row;
        entry.placement.position[0] = placed.x;
        entry.placement.position[1] = placed.y;
        entry.placement.position[2] = placed.z;
        entry.placement.rotation[1] = placed.turn;
        set.entries.push_back(entry);
    }
    return true;
}
