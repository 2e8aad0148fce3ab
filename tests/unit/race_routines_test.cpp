// Race-time routines whose answers are pure arithmetic on what they read.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "course/course_effects.h"
#include "state/course_numbers.h"
#include "course/track_objects.h"
#include "state/mod_state.h"
#include "host/host.h"
#include "renderer/renderer_bridge.h"

namespace {

EntityState WithScaleX(float x) {
    EntityState state{};
    state.scale[0] = x;
    return state;
}

struct UvCall {
    float u, v;
};
// The callbacks are plain function pointers with no room for context, so their calls are gathered
// here. Clear it before each group of checks.
std::vector<UvCall> uvCalls;
void KARTMOD_CDECL RecordUv(float u, float v) { uvCalls.push_back({u, v}); }
void KARTMOD_CDECL IgnoreMode(int32_t) {}

}  // namespace

// Only courses 2, 3 and 4 have slots, numbered from 0. The two lowest integers are tried because
// subtracting 2 from them would overflow. CourseEffectsOf must give null exactly where there is no
// slot.
TEST(CourseSlots, EveryValueOfTheHostsCellHasASlotOrNone) {
    constexpr int32_t kLowest = std::numeric_limits<int32_t>::min(), kHighest = std::numeric_limits<int32_t>::max();
    const struct {
        int32_t course;
        int slot;
    } cases[] = {{kLowest, -1}, {kLowest + 1, -1}, {-1, -1}, {1, -1}, {2, 0}, {3, 1}, {4, 2}, {5, -1}, {kHighest, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.course);
        EXPECT_EQ(CourseSlot(c.course), c.slot);
        EXPECT_EQ(CourseEffectsOf(c.course) != nullptr, c.slot >= 0);
    }
}

// The floor comes first, then the remainder, which keeps its sign in C++: -6.5 becomes -7 and row
// 0, but -0.5 becomes -1 and has no row. Negative remainders are not wrapped round. NaN,
// infinities and values beyond int32 give -1; 2147483520 is the largest float below 2^31 and still
// counts.
TEST(BuildingSelector, TheRowTravelsInTheFloorOfScaleXModuloSeven) {
    const struct {
        float scale;
        int row;
    } cases[] = {
        {0.0f, 0}, {1.5f, 1}, {6.99f, 6}, {7.0f, 0}, {13.2f, 6}, {8.5f, 1}, {-6.5f, 0},
        {-0.5f, -1}, {-1.0f, -1}, {-2.0f, -1}, {-6.0f, -1}, {-7.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), -1},
        {std::numeric_limits<float>::infinity(), -1},
        {-std::numeric_limits<float>::infinity(), -1},
        {-3.0e9f, -1}, {3.0e9f, -1},
        {2147483520.0f, 2147483520 % 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildingSelector(WithScaleX(c.scale)), c.row) << "scale x " << c.scale;
    }
}

TEST(RendererBridge, VersionGateAndScrollingOffsets) {
    void* drawOps[32] = {};
    void* stateOps[8] = {};
    drawOps[kSetUvOffset] = reinterpret_cast<void*>(&RecordUv);
    stateOps[kSetDrawMode] = reinterpret_cast<void*>(&IgnoreMode);
    int32_t frame = 256;
    // The host's counter is reached through a pointer, so later changes to the local `frame` are
    // seen by the callbacks. It has to be unhooked before the test returns.
    hostApi.FrameCounter = &frame;
    rendererPresent = true;

    // The lowest accepted version is 1.4. The major number decides first, so 2.0 passes with a
    // lower minor and 0.200 fails with a higher one.
    const struct {
        uint8_t major, minor;
        bool accepted;
    } versions[] = {{1, 4, true}, {1, 255, true}, {2, 0, true}, {255, 0, true},
                    {1, 3, false}, {1, 0, false}, {0, 200, false}};
    for (const auto& version : versions) {
        // Without this reset, tables kept from an accepted version would make a refused one look
        // usable.
        rendererDrawOps = nullptr;
        rendererStateOps = nullptr;
        RendererApi api{};
        api.versionMajor = version.major;
        api.versionMinor = version.minor;
        api.drawOps = drawOps;
        api.renderStateOps = stateOps;
        AcceptRendererApi(&api);
        EXPECT_EQ(RendererUsable(), version.accepted)
            << int(version.major) << "." << int(version.minor);
    }

    // A refused record after an accepted one keeps the earlier tables.
    RendererApi current{};
    current.versionMajor = 1;
    current.versionMinor = 4;
    current.drawOps = drawOps;
    current.renderStateOps = stateOps;
    AcceptRendererApi(&current);
    // Its tables are null, so storing it by mistake would show in the pointer compared below.
    RendererApi old{};
    old.versionMajor = 1;
    old.versionMinor = 3;
    AcceptRendererApi(&old);
    EXPECT_EQ(rendererDrawOps, static_cast<void* const*>(drawOps));

    uvCalls.clear();
    // Index 2 scrolls and index 3 sets the offset back to 0. At frame 256 the factor 0.00390625,
    // which is 1/256, cancels the counter, so the offset equals the speed itself: -0.6 for slow,
    // and 1.2 for fast at -256.
    EXPECT_EQ(ScrollCallbackSlow(2), 2);
    frame = -256;
    EXPECT_EQ(ScrollCallbackFast(2), 2);
    EXPECT_EQ(ScrollCallbackSlow(3), 3);
    ASSERT_EQ(uvCalls.size(), 3u);
    EXPECT_EQ(uvCalls[0].u, -0.6000000238418579f);
    EXPECT_EQ(uvCalls[0].v, 0.0f);
    EXPECT_GT(uvCalls[1].u, 0.0f) << "a negative frame counter scrolls the other way";
    EXPECT_EQ(uvCalls[1].u, 256.0f * std::bit_cast<float>(0x3F99999Au) * 0.00390625f);
    EXPECT_EQ(uvCalls[2].u, 0.0f);
    EXPECT_EQ(uvCalls[2].v, 0.0f);

    // An accepted record with null tables is stored as it is, and leaves nothing usable.
    RendererApi empty{};
    empty.versionMajor = 2;
    AcceptRendererApi(&empty);
    EXPECT_EQ(rendererDrawOps, nullptr);
    EXPECT_FALSE(RendererUsable());
    // A null record must be tolerated; the bridge was already unusable and stays so.
    AcceptRendererApi(nullptr);
    EXPECT_FALSE(RendererUsable());
    // Brings good tables back, so that the next check fails on `rendererPresent` alone.
    AcceptRendererApi(&current);

    // Not usable: the callbacks call nothing and hand the index back.
    rendererPresent = false;
    uvCalls.clear();
    EXPECT_EQ(ScrollCallbackSlow(2), 2);
    EXPECT_TRUE(uvCalls.empty());
    // The tables and the counter are locals of this test, so the globals must let go of them
    // before it ends.
    rendererDrawOps = nullptr;
    rendererStateOps = nullptr;
    hostApi.FrameCounter = nullptr;
}

namespace {
// All three stubs write to one list, which therefore also shows the order of the calls.
std::vector<std::string> drawCalls;
void KARTMOD_CDECL HostDraw(ObjectNode*) { drawCalls.push_back("host draw"); }
void KARTMOD_CDECL ExtensionDraw(ObjectNode*) { drawCalls.push_back("extension draw"); }
void KARTMOD_CDECL RecordMode(int32_t mode) { drawCalls.push_back("mode " + std::to_string(mode)); }
}  // namespace

// Only with both tables and the renderer present does the draw go to the extension, between
// setting the mode and putting -1 back. Otherwise the host draws once and no mode is set, even if
// a state table was given.
TEST(RendererBridge, AnExtensionIsUsedOnlyWithBothItsTables) {
    void* drawOps[32] = {};
    void* stateOps[8] = {};
    drawOps[kDrawObject] = reinterpret_cast<void*>(&ExtensionDraw);
    stateOps[kSetDrawMode] = reinterpret_cast<void*>(&RecordMode);
    hostApi.HostDrawObject = HostDraw;
    const struct {
        bool drawTable, stateTable, present;
        std::vector<std::string> calls;  // of DrawWithMode(node, 8)
    } cases[] = {
        {true, true, true, {"mode 8", "extension draw", "mode -1"}},
        {true, false, true, {"host draw"}},
        {false, true, true, {"host draw"}},
        {false, false, true, {"host draw"}},
        {true, true, false, {"host draw"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "draw table " << c.drawTable << ", state table " << c.stateTable
                                        << ", found " << c.present);
        rendererDrawOps = nullptr;
        rendererStateOps = nullptr;
        rendererPresent = c.present;
        RendererApi api{};
        api.versionMajor = 1;
        api.versionMinor = 4;
        api.drawOps = c.drawTable ? drawOps : nullptr;
        api.renderStateOps = c.stateTable ? stateOps : nullptr;
        AcceptRendererApi(&api);
        // The extension's path makes three calls and the host's one, so the expected list also
        // tells whether the bridge should be usable.
        EXPECT_EQ(RendererUsable(), c.calls.size() > 1);
        drawCalls.clear();
        // The stub draws ignore their node, so null will do here.
        DrawWithMode(nullptr, 8);
        EXPECT_EQ(drawCalls, c.calls);
    }
    rendererPresent = false;
    rendererDrawOps = nullptr;
    rendererStateOps = nullptr;
    hostApi.HostDrawObject = nullptr;
}
