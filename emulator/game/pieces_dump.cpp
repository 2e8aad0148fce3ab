/*
 * Turns the host's table of course piece lists into JSON, one entry per course: the list pointer
 * decides the owner, and owner and count together decide whether the bytes are shown.
 */
#include "pieces_dump.h"

#include "host_state.h"
#include "kart_courses.h"
#include "operating_system.h"
#include "trace.h"

using Json = nlohmann::ordered_json;

namespace {

// A piece list the mod installed is read only this far: the count is the mod's.
constexpr int32_t kMostPiecesShown = 4096;

}  // namespace

Json DumpPieces() {
    Json pieces = Json::object();
    for (int course = 0; course < kCourseCount; ++course) {
        const CoursePieceList& list = host.cells.coursePieceTable[course];
        Json entry;
        const bool hostOwned = IsHostPieceList(list.pieces);
        entry["owner"] = hostOwned                                   ? "host"
                         : AddressInModLibrary(list.pieces)          ? "mod"
                         : list.pieces == nullptr                    ? "null"
                                                                     : "unknown";
        entry["count"] = list.count;
        // The count is tested before the cast to size_t, where -1 would become a huge length. A
        // count of 4096 is still shown; 4097 gives null pieces, with owner and count kept.
        if (list.pieces != nullptr && list.count >= 0 && list.count <= kMostPiecesShown &&
            (hostOwned || AddressInModLibrary(list.pieces))) {
            entry["pieces"] = HexBytes(list.pieces, static_cast<std::size_t>(list.count));
        } else {
            entry["pieces"] = nullptr;
        }
        pieces[std::to_string(KartCourse::FromIndex(course).Number())] = entry;
    }
    return pieces;
}
