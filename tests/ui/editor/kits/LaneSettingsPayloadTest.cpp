// The lane-settings payload of a favourite, against bytes written out by hand, and
// the real processor's lanes measured against the favourites' payload limit.
#include "ui/editor/EditorFixture.h"

#include "state/kitload/LaneSettingsRecord.h"
#include "support/TableProcessor.h"
#include "ui/editor/kits/LaneSettingsPayload.h"

#include <gtest/gtest.h>

#include <limits>

namespace kv6::test {
namespace {

using core::favorites::encodeLaneSettings;
using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, std::initializer_list<int> bytes)
{
    for (int b : bytes)
        out.push_back(static_cast<std::uint8_t>(b));
}
void appendText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// Two parameters, a present strip with "art.sel" 3, and a trailer of distinct bytes.
core::favorites::LaneSettings sampleRecord()
{
    core::favorites::LaneSettings record;
    record.values = {{"gate.thresh", 0.25f}, {"pitch", -1.0f}};
    record.strip.present = true;
    record.strip.values = {{"art.sel", 3.0f}};
    record.strip.articulationValue = 0.5f;
    for (int i = 0; i < 33; ++i)
        record.strip.articulationBytes[static_cast<size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
    return record;
}

TEST(LaneSettingsPayload, BytesInOrder)
{
    const core::favorites::LaneSettings record = sampleRecord();

    Bytes expected;
    append(expected, {1, 2, 0});
    append(expected, {11});
    appendText(expected, "gate.thresh");
    append(expected, {0x00, 0x00, 0x80, 0x3E});  // 0.25f
    append(expected, {5});
    appendText(expected, "pitch");
    append(expected, {0x00, 0x00, 0x80, 0xBF});  // -1.0f
    append(expected, {1});                       // the strip is present
    append(expected, {1, 0, 7});
    appendText(expected, "art.sel");
    append(expected, {0x00, 0x00, 0x40, 0x40});  // 3.0f
    // The 37-byte trailer: the articulation value's bits, then its 33 bytes.
    append(expected, {0x00, 0x00, 0x00, 0x3F});
    for (int i = 0; i < 33; ++i)
        append(expected, {0xA0 + i});
    EXPECT_EQ(encodeLaneSettings(record), expected);
    EXPECT_EQ(expected.size(), 81u);

    // An empty record: version, two empty lists, the absent strip and the trailer.
    Bytes empty;
    append(empty, {1, 0, 0, 0, 0, 0});
    empty.resize(empty.size() + 37, 0);
    EXPECT_EQ(encodeLaneSettings({}), empty);
}

TEST(LaneSettingsPayload, LongNamesAreCut)
{
    for (const size_t length : {254u, 255u, 256u, 300u}) {
        core::favorites::LaneSettings record;
        std::string name;
        for (size_t i = 0; i < length; ++i)
            name.push_back(static_cast<char>('a' + i % 26));
        record.values = {{name, 1.0f}};
        const Bytes bytes = encodeLaneSettings(record);
        const size_t kept = std::min<size_t>(length, 255);
        ASSERT_EQ(bytes[3], kept) << length;
        EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 4 + static_cast<long>(kept)), name.substr(0, kept));
        EXPECT_EQ(bytes[4 + kept + 3], 0x3F);  // 1.0f follows the cut name
        EXPECT_EQ(bytes.size(), 3 + 1 + kept + 4 + 1 + 2 + 37);
    }
}

// The count is 16 bits: past 65,535 entries the rest are left out (and logged), so
// a reader still finds the synth byte where the count says.
TEST(LaneSettingsPayload, CountMatchesTheEntriesWritten)
{
    for (const size_t n : {65534u, 65535u, 65536u, 70000u}) {
        diag::testhooks::reset();
        core::favorites::LaneSettings record;
        record.values.assign(n, {"x", 0.0f});
        record.strip.present = true;
        const Bytes bytes = encodeLaneSettings(record);
        const size_t count = bytes[1] | (bytes[2] << 8);
        EXPECT_EQ(count, std::min<size_t>(n, 65535)) << n;
        const size_t synthAt = 3 + count * (1 + 1 + 4);
        ASSERT_LT(synthAt, bytes.size());
        EXPECT_EQ(bytes[synthAt], 1) << n;
        EXPECT_EQ(bytes.size(), synthAt + 1 + 2 + 37);
        EXPECT_EQ(logLinesWith("entries past 65535 left out").size(), n > 65535 ? 1u : 0u) << n;
    }
}

// What the real lanes write, from the real parameter table: every lane's payload is
// one a favourite can apply, lanes 0 and 5 included.
TEST(LaneSettingsPayload, RealLanesFitAFavourite)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    TableProcessor processor;
    std::array<state::kit::LaneLayerTable, 6> tables{};
    state::kit::LaneParamContext context{processor.state, tables};
    for (int lane = 0; lane < 6; ++lane) {
        const auto record = state::captureLaneSettings(lane, context);
        const Bytes bytes = encodeLaneSettings(record);
        EXPECT_FALSE(record.values.empty()) << lane;
        EXPECT_LT(bytes.size(), core::favorites::kPayloadLimit) << lane;
        EXPECT_TRUE(core::favorites::payloadFitsFavourite(bytes)) << lane;
        RecordProperty("lane" + std::to_string(lane) + "Bytes", static_cast<int>(bytes.size()));
    }
    diag::testhooks::reset();
    EXPECT_TRUE(core::favorites::payloadFitsFavourite(Bytes(4095)));
    EXPECT_FALSE(core::favorites::payloadFitsFavourite(Bytes(4096)));
    EXPECT_EQ(logLinesWith("favourite lane settings not stored: 4096 bytes").size(), 1u);
}

// A record whose payload is `size` bytes: 43 bytes of frame, then entries of 255-byte
// names (260 bytes each) and one shorter entry for the rest.
core::favorites::LaneSettings recordOfSize(size_t size)
{
    core::favorites::LaneSettings record;
    size_t left = size - 43;
    while (left > 260) {
        record.values.push_back({std::string(255, 'n'), 0.5f});
        left -= 260;
    }
    record.values.push_back({std::string(left - 5, 'm'), 0.25f});
    return record;
}

// What comes back of a payload: the record exactly, or nothing at all for anything
// outside the limits (the load then goes on without saved settings).
TEST(LaneSettingsPayload, DecodeTakesOnlyWholePayloadsInsideTheLimits)
{
    const core::favorites::LaneSettings record = sampleRecord();
    const Bytes good = encodeLaneSettings(record);
    const auto back = core::favorites::decodeLaneSettings(good);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->values.size(), 2u);
    EXPECT_EQ(back->values[1].suffix, "pitch");
    EXPECT_EQ(back->values[1].value, -1.0f);
    EXPECT_TRUE(back->strip.present);
    ASSERT_EQ(back->strip.values.size(), 1u);
    EXPECT_EQ(back->strip.values[0].suffix, "art.sel");
    EXPECT_EQ(back->strip.articulationValue, 0.5f);
    EXPECT_EQ(back->strip.articulationBytes, record.strip.articulationBytes);
    EXPECT_EQ(encodeLaneSettings(*back), good);

    core::favorites::LaneSettings counted;
    counted.values.assign(512, {"x", 1.0f});
    const Bytes count512 = encodeLaneSettings(counted);
    counted.values.push_back({"x", 1.0f});
    const Bytes count513 = encodeLaneSettings(counted);
    core::favorites::LaneSettings stripCounted;
    stripCounted.strip.values.assign(513, {"y", 1.0f});
    const Bytes strip513 = encodeLaneSettings(stripCounted);

    const auto with = [&good](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    struct Case {
        const char* name;
        Bytes payload;
        bool decodes;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"the smallest whole payload", encodeLaneSettings({}), true},
        {"4095 bytes", encodeLaneSettings(recordOfSize(4095)), true},
        {"4096 bytes", encodeLaneSettings(recordOfSize(4096)), true},
        {"4097 bytes", encodeLaneSettings(recordOfSize(4097)), false},
        {"version 0", with([](Bytes& b) { b[0] = 0; }), false},
        {"version 2", with([](Bytes& b) { b[0] = 2; }), false},
        {"512 entries", count512, true},
        {"513 entries", count513, false},
        {"513 strip entries", strip513, false},
        {"one byte left over", with([](Bytes& b) { b.push_back(0); }), false},
        {"one byte short", with([](Bytes& b) { b.pop_back(); }), false},
        {"a name running past the end", Bytes{1, 1, 0, 200, 'a', 'b'}, false},
        {"a value cut short", Bytes{1, 1, 0, 1, 'a', 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name).find("bytes") != std::string::npos) {
            EXPECT_EQ(c.payload.size(), static_cast<size_t>(std::stoi(c.name)));
        }
        EXPECT_EQ(core::favorites::decodeLaneSettings(c.payload).has_value(), c.decodes);
    }
}

TEST(LaneSettingsPayload, SavedArticulationSettles)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<state::kit::ParamValue> strip;
        unsigned long long articulation;
    };
    const Case cases[] = {
        {{{"art.sel", 0.9f}}, 1},   {{{"art.sel", 7.8f}}, 7},  {{{"art.sel", 40.0f}}, 16},
        {{{"art.sel", -3.0f}}, 1},  {{}, 1},                   {{{"art.sel", 1.99f}}, 1},
        {{{"art.sel", 2.0f}}, 2},   {{{"art.sel", 16.0f}}, 16}, {{{"art.sel", 16.9f}}, 16},
        {{{"art.sel", 17.0f}}, 16}, {{{"art.sel", nan}}, 1},
        // Only the entry named exactly "art.sel" counts.
        {{{"art.selx", 5.0f}, {"art.sel", 9.0f}}, 9}, {{{"Art.sel", 5.0f}}, 1},
    };
    for (const Case& c : cases) {
        core::favorites::LaneSettings s;
        s.strip.values = c.strip;
        EXPECT_EQ(core::favorites::savedArticulation(s), c.articulation)
            << (c.strip.empty() ? std::string("missing") : std::to_string(c.strip.back().value));
    }
}

}  // namespace
}  // namespace kv6::test
