// The emulator's trace lines are written field by field into their text; each
// must be byte for byte what nlohmann::json writes for the same values, the
// trace's documented form.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "trace.h"

namespace {

using Json = nlohmann::ordered_json;

// An indent of -1 gives one compact line, and false leaves valid non-ASCII text unescaped. The
// replace handler puts U+FFFD where bytes are not valid UTF-8; the default handler would throw on
// the malformed samples below.
std::string Dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

float FromBits(uint32_t bits) {
    float value = 0;
    // Copying the bytes keeps the exact bit pattern, which a numeric conversion from the integer
    // would not.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The shortest text as printf finds it, searched for from one digit up.
std::string ShortestByPrintf(float value) {
    char text[40] = {};
    // Nine significant digits are enough to bring any finite float back exactly, so the search
    // ends there at the latest. 0.1f stops at one digit, since "0.1" already reads back as the
    // same float. NaN equals nothing, itself included, so callers pass finite values only.
    int digits = 1;
    do {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    } while (std::strtof(text, nullptr) != value && ++digits <= 9);
    return text;
}

std::vector<float> SampleFloats() {
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 2.75f, 950.0f, -120.0f, 16777215.0f, 16777216.0f,
                                 -16777216.0f, 16777218.0f, 1e7f, 1e15f, 1e16f, 1e20f, 1e-5f, 1e-4f, 0.001f, 123456.7f,
                                 std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::lowest(),
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN()};
    // From the smallest subnormal, 2^-149, to the largest power of two a float holds. The spacing
    // of floats changes at a power of two, so its neighbours on both sides are sampled as well.
    for (int exponent = -149; exponent <= 127; ++exponent) {
        const float power = std::ldexp(1.0f, exponent);
        values.insert(values.end(), {power, std::nextafter(power, 0.0f), std::nextafter(power, 1e38f), -power});
    }
    // Quarters from -750 to 750, which are all exact in binary.
    for (int whole = -3000; whole <= 3000; ++whole) values.push_back(static_cast<float>(whole) / 4.0f);
    // A fixed seed gives the same samples on every run, so a failure can be repeated.
    std::mt19937 random(20261221);
    for (int i = 0; i < 100000; ++i) values.push_back(FromBits(static_cast<uint32_t>(random())));
    return values;
}

TEST(TraceText, FloatsAreWrittenAsTheLibraryWritesTheirShortestForm) {
    for (const float value : SampleFloats()) {
        std::string written;
        AppendJsonFloat(written, value);
        ASSERT_EQ(written, Dumped(FloatValue(value))) << "bits " << std::hex << std::bit_cast<uint32_t>(value);
        // The random bit patterns include infinities and NaNs, for which the search by printf has
        // no decimal digits to find.
        if (std::isfinite(value)) {
            ASSERT_EQ(ShortestFloat(value), ShortestByPrintf(value))
                << "bits " << std::hex << std::bit_cast<uint32_t>(value);
        }
    }
}

TEST(TraceText, StringsAreEscapedAsTheLibraryEscapesThem) {
    std::vector<std::string> texts = {"", "plain", "resource\\gd_PC\\VK_CART_1A.bin", "a \"quoted\" word",
                                      "tab\there\nnew line\r\f\b", std::string("nul\0byte", 8), "\x7f delete",
                                      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "bad \xff byte", "cut \xe2\x82",
                                      "overlong \xc0\xaf", "surrogate \xed\xa0\x80", "\xc3"};
    // Starts at 1 because a zero byte would need an explicit length, as in the sample above that
    // holds one.
    for (int c = 1; c < 0x20; ++c) texts.push_back(std::string("<") + static_cast<char>(c) + ">");
    for (const std::string& text : texts) {
        std::string written;
        AppendJsonString(written, text);
        EXPECT_EQ(written, Dumped(Json(text))) << text;
    }
}

TEST(TraceText, AFieldLineIsTheLibrarysObjectInFieldOrder) {
    const uint8_t bytes[] = {0x00, 0x6a, 0x01, 0xff};
    // The opening brace and the first member are written by hand, as is the closing brace below,
    // so TraceFields has to supply the comma before each field it adds.
    std::string text = "{\"call\":\"write\"";
    TraceFields fields(text);
    fields.Text("cell", "FogRecord");
    fields.Int("angle", -16384);
    fields.Unsigned("mask", 4294967295u);
    fields.Bool("found", false);
    fields.Null("label");
    fields.Text("id", static_cast<const char*>(nullptr));
    fields.Float("x", -60.0f);
    fields.Float("u", std::nanf(""));
    fields.Hex32("argb", 0xFF308030u);
    fields.Bytes("value", bytes, sizeof bytes);
    text += '}';

    // ordered_json keeps the order of insertion, so these assignments must follow the order of the
    // calls above.
    Json line;
    line["call"] = "write";
    line["cell"] = "FogRecord";
    line["angle"] = int32_t{-16384};
    line["mask"] = uint32_t{4294967295u};
    line["found"] = false;
    line["label"] = nullptr;
    line["id"] = nullptr;
    line["x"] = FloatValue(-60.0f);
    line["u"] = FloatValue(std::nanf(""));
    line["argb"] = Hex32(0xFF308030u);
    line["value"] = HexBytes(bytes, sizeof bytes);
    EXPECT_EQ(text, Dumped(line));
}

}  // namespace
