// The record a host executable exports, as BindHost takes or refuses it.  This
// test program is the host: it exports a record of its own whose entries lie in
// its own code and data, and its HostLog keeps what the mod tells.  (A record
// of size 0 with a binding file beside the mod is the integration scenarios'.)
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/binding_file.h"
#include "host/host.h"

#ifdef _WIN32
#define TEST_HOST_EXPORT __declspec(dllexport)
#else
#define TEST_HOST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" TEST_HOST_EXPORT HostApi KartHostApi;
HostApi KartHostApi;

namespace {

std::vector<std::string> told;

void KARTMOD_CDECL Log(const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    told.emplace_back(line);
}

// Every other routine: the mod only checks where it lies.
void KARTMOD_CDECL Routine() {}

// The five hooked routines, each its own code (their first five bytes are
// the hook's alone).
volatile int hookedCalls[5];
void KARTMOD_CDECL Hooked0() { hookedCalls[0] = 1; }
void KARTMOD_CDECL Hooked1() { hookedCalls[1] = 2; }
void KARTMOD_CDECL Hooked2() { hookedCalls[2] = 3; }
void KARTMOD_CDECL Hooked3() { hookedCalls[3] = 4; }
void KARTMOD_CDECL Hooked4() { hookedCalls[4] = 5; }
constexpr void(KARTMOD_CDECL* kHooked[5])() = {Hooked0, Hooked1, Hooked2, Hooked3, Hooked4};

// Room for every cell, the longest (the piece table) included.
uint8_t cellSpace[64 * 16];

void SetAddress(HostApi& record, const char* name, uintptr_t address) {
    for (const BindingEntry& entry : kBindingEntries) {
        if (std::strcmp(entry.name, name) != 0) continue;
        const auto value = static_cast<uint32_t>(address);
        std::memcpy(reinterpret_cast<uint8_t*>(&record) + entry.offset, &value, sizeof value);
        return;
    }
    ADD_FAILURE() << "no entry " << name;
}

// A record every check passes: routines in this program's code, cells in its data.
HostApi GoodRecord() {
    HostApi record{};
    record.size = sizeof(HostApi);
    int cell = 0, hooked = 0;
    for (const BindingEntry& entry : kBindingEntries) {
        uintptr_t address = reinterpret_cast<uintptr_t>(cellSpace + 16 * cell);
        if (entry.kind == BindingKind::HookedRoutine) {
            address = reinterpret_cast<uintptr_t>(kHooked[hooked++]);
        } else if (entry.kind == BindingKind::Routine) {
            address = reinterpret_cast<uintptr_t>(&Routine);
        } else {
            ++cell;
        }
        SetAddress(record, entry.name, address);
    }
    record.HostLog = Log;
    return record;
}

}  // namespace

TEST(ExportedRecord, IsTakenWholeOnlyWhenItsSizeAndEveryEntryPass) {
    const HostApi good = GoodRecord();
    const uintptr_t code = reinterpret_cast<uintptr_t>(&Routine);
    const uintptr_t data = reinterpret_cast<uintptr_t>(cellSpace);
    const struct {
        const char* name;
        std::function<void(HostApi&)> change;
        bool bound;
        const char* line;  // what HostLog is told, "" for nothing
    } cases[] = {
        {"every entry passes", [](HostApi&) {}, true, ""},
        {"a record of another host's smaller size", [](HostApi& r) { r.size = sizeof(HostApi) - 4; }, false, ""},
        {"a record of another host's bigger size", [](HostApi& r) { r.size = sizeof(HostApi) + 4; }, false, ""},
        {"a record a byte bigger", [](HostApi& r) { r.size = sizeof(HostApi) + 1; }, false, ""},
        // Of size 0 it offers nothing, and with no mod folder there is no file to read.
        {"a record of size 0", [](HostApi& r) { r.size = 0; }, false, ""},
        {"an entry missing", [](HostApi& r) { r.CourseLoad = nullptr; }, false, "KartHostApi: CourseLoad: missing"},
        {"the last entry missing", [](HostApi& r) { r.FogRecord = nullptr; }, false, "KartHostApi: FogRecord: missing"},
        {"a written cell in code", [&](HostApi& r) { SetAddress(r, "FogSwitch", code); }, false,
         "KartHostApi: FogSwitch: rva "},
        {"a routine in data", [&](HostApi& r) { SetAddress(r, "CourseUnload", data); }, false,
         "KartHostApi: CourseUnload: rva "},
        // With its own entry broken HostLog cannot be trusted to tell the other.
        {"HostLog in data and another entry missing",
         [&](HostApi& r) {
             SetAddress(r, "HostLog", data);
             r.CourseLoad = nullptr;
         },
         false, ""},
        {"HostLog missing and another entry in code",
         [&](HostApi& r) {
             r.HostLog = nullptr;
             SetAddress(r, "FogSwitch", code);
         },
         false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KartHostApi = good;
        c.change(KartHostApi);
        hostApi = HostApi{};
        told.clear();
        EXPECT_EQ(BindHost(nullptr), c.bound);
        if (*c.line == '\0') {
            EXPECT_TRUE(told.empty()) << told.front();
        } else {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].substr(0, std::strlen(c.line)), c.line);
        }
        const HostApi none{};
        EXPECT_EQ(std::memcmp(&hostApi, c.bound ? &KartHostApi : &none, sizeof(HostApi)), 0)
            << "the mod's view of the host is the record, or untouched";
    }
}
