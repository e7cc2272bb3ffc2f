/*
 * Pins the parameter table down: its order, ids, ranges, defaults and version hints. The first
 * test compares the six lane blocks with the kick block, so the known rows need to spell out
 * little more than the kick's. Row numbers are then checked in both directions, from number to
 * contents and from id back to number through findRow. Inserting a row shifts the ones behind it,
 * and the expected numbers here have to move with them.
 */
#include "audio/params/ParamTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace kv6::params;

namespace {

// The row must lie inside the table; the cast only turns the number into the index type.
const ParamSpec& rowAt(int r) { return paramTable()[static_cast<std::size_t>(r)]; }

// One expected row, with its number and the columns to compare. A slot of -1 stands for a row that
// belongs to no lane.
struct RowCase {
    int row;
    const char* id;
    const char* name;
    int slot;
    ParamKind kind;
    float minValue, maxValue, defaultValue;
    const char* unit;
    int version;
};

}  // namespace

TEST(ParamTable, HasUniqueIdsAndTheFixedRowLayout)
{
    // The set drops repeated ids, so its size reaches kParamCount only if no id occurs twice.
    std::set<std::string> ids;
    for (const ParamSpec& r : paramTable())
        ids.insert(r.id);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kParamCount));

    // Six lane blocks of 202 rows, every block with the same kinds, ranges and defaults.
    for (int lane = 0; lane < kLaneCount; ++lane) {
        for (int k = 0; k < kLaneBlockRows; ++k) {
            // The blocks lie one after another: lane 2 starts at 2 * 202 = 404, so its row 33 is
            // table row 437.
            const ParamSpec& r = rowAt(lane * kLaneBlockRows + k);
            const ParamSpec& kick = rowAt(k);
            // Stops at the first row outside its block, since one shifted row would make the rest
            // of the comparisons fail as well.
            ASSERT_EQ(r.slot, lane) << r.id;
            // Cutting four characters removes "kick" but keeps the dot: "kick.level" becomes
            // ".level", and with the lane id in front "snare.level". The name below works the same
            // way, keeping its space.
            EXPECT_EQ(std::string(r.id), std::string(kLaneIds[lane]) + std::string(kick.id).substr(4));
            EXPECT_EQ(std::string(r.name), std::string(kLaneNames[lane]) + std::string(kick.name).substr(4));
            EXPECT_EQ(r.kind, kick.kind);
            EXPECT_EQ(r.minValue, kick.minValue);
            EXPECT_EQ(r.maxValue, kick.maxValue);
            EXPECT_EQ(r.defaultValue, kick.defaultValue);
            EXPECT_EQ(r.versionHint, kick.versionHint);
        }
    }
    int perSlot[7] = {};
    // Rows without a lane have slot -1, which cannot be an index, so they are counted in the
    // seventh entry.
    for (const ParamSpec& r : paramTable())
        ++perSlot[r.slot < 0 ? 6 : r.slot];
    EXPECT_EQ(perSlot[0], 202);
    EXPECT_EQ(perSlot[1], 202);
    // The hi-hat has three rows and the toms five beyond the common 202. They stand behind the
    // lane blocks, from row 1212 on, as hat.art.auto at 1219 and toms.art.fit at 1226 show.
    EXPECT_EQ(perSlot[2], 205);
    EXPECT_EQ(perSlot[3], 207);
    EXPECT_EQ(perSlot[4], 202);
    EXPECT_EQ(perSlot[5], 202);
    EXPECT_EQ(perSlot[6], kGlobalRowCount);
}

TEST(ParamTable, RowsAtKnownPositions)
{
    using K = ParamKind;
    // The numbers follow from the family sizes. A full EQ band has five rows (on, type, freq,
    // gain, q), so the eight pre bands fill 90 to 129. The post bands start at 130, but bands 1 to
    // 3 have only four, three and four rows, which puts band 4 at 130 + 11 = 141 and the last row
    // of band 8 at 165.
    const RowCase cases[] = {
        {0, "kick.blend", "Kick Blend", 0, K::Float, 0, 100, 100, "%", 1},
        {2, "kick.speed", "Kick Speed", 0, K::Float, -12, 12, 0, "%", 6},
        {21, "kick.level", "Kick Level", 0, K::Float, -60, 6, 0, "dB", 1},
        {29, "kick.hand", "Kick Hand Switching", 0, K::Bool, 0, 1, 1, "", 1},
        // Families run number by number: stack1's three fields, then stack2's.
        {34, "kick.stack1.level", "Kick Stack 1 Level", 0, K::Float, 0, 100, 100, "%", 3},
        {35, "kick.stack1.lo", "Kick Stack 1 Vel Lo", 0, K::Float, 0, 127, 0, "", 3},
        {37, "kick.stack2.level", "Kick Stack 2 Level", 0, K::Float, 0, 100, 100, "%", 3},
        {41, "kick.layer1.mute", "Kick Layer 1 Mute", 0, K::Bool, 0, 1, 0, "", 3},
        {44, "kick.layer1.vcurve", "Kick Layer 1 Velocity Curve", 0, K::Float, 0.25f, 4, 1, "", 3},
        {45, "kick.layer2.level", "Kick Layer 2 Level", 0, K::Float, 0, 100, 100, "%", 3},
        {73, "kick.dyn.inputlo", "Kick Dynamics Input Low", 0, K::Float, 0, 127, 0, "", 9},
        {82, "kick.det.gauge", "Kick Level Match", 0, K::Choice, 0, 1, 0, "", 8},
        {90, "kick.eq.pre.b1.on", "Kick Pre EQ Band 1 On", 0, K::Bool, 0, 1, 1, "", 3},
        {91, "kick.eq.pre.b1.type", "Kick Pre EQ Band 1 Type", 0, K::Choice, 0, 5, 1, "", 3},
        {102, "kick.eq.pre.b3.freq", "Kick Pre EQ Band 3 Freq", 0, K::Float, 20, 20000, 8000, "Hz", 3},
        {129, "kick.eq.pre.b8.q", "Kick Pre EQ Band 8 Q", 0, K::Float, 0.1f, 20, 0.9f, "", 3},
        // Post band 1 lacks its gain, band 2 its freq and gain, band 3 its gain.
        {133, "kick.eq.post.b1.q", "Kick Post EQ Band 1 Q", 0, K::Float, 0.1f, 20, 0.70710677f, "", 3},
        {136, "kick.eq.post.b2.q", "Kick Post EQ Band 2 Q", 0, K::Float, 0.1f, 20, 0.9f, "", 3},
        {139, "kick.eq.post.b3.freq", "Kick Post EQ Band 3 Freq", 0, K::Float, 20, 20000, 8000, "Hz", 3},
        {141, "kick.eq.post.b4.on", "Kick Post EQ Band 4 On", 0, K::Bool, 0, 1, 0, "", 3},
        {144, "kick.eq.post.b4.gain", "Kick Post EQ Band 4 Gain", 0, K::Float, -12, 12, 0, "dB", 3},
        {165, "kick.eq.post.b8.q", "Kick Post EQ Band 8 Q", 0, K::Float, 0.1f, 20, 0.9f, "", 3},
        {166, "kick.phase", "Kick Phase Flip", 0, K::Bool, 0, 1, 0, "", 3},
        {167, "kick.synth.wave", "Kick Synth Wave", 0, K::Choice, 0, 6, 2, "", 3},
        {201, "kick.synth.noisewidth", "Kick Synth Noise Width", 0, K::Float, 0, 100, 100, "%", 5},
        {202, "snare.blend", "Snare Blend", 1, K::Float, 0, 100, 100, "%", 1},
        {404 + 33, "hat.art.sel", "Hi-Hat Articulation", 2, K::Float, 1, 16, 1, "", 3},
        {1212, "master.level", "Master Level", -1, K::Float, -60, 6, 0, "dB", 1},
        {1213, "master.xfade", "Kolvaren-Plugin Crossfade", -1, K::Float, 0, 100, 0, "%", 1},
        {1214, "input.mode", "Input Mode", -1, K::Choice, 0, 2, 1, "", 1},
        {1219, "hat.art.auto", "Hi-Hat Auto Articulation", 2, K::Bool, 0, 1, 1, "", 3},
        {1221, "hat.split2", "Hi-Hat Split 2", 2, K::Float, 0, 1, 0.798f, "", 3},
        {1226, "toms.art.fit", "Toms Fit To Song", 3, K::Bool, 0, 1, 1, "", 12},
        {1227, "midi.hatcc.on", "Hi-Hat Openness CC", -1, K::Bool, 0, 1, 1, "", 3},
        {1228, "pmix.ch1.gain", "Plugin Mix Ch 1", -1, K::Float, 0, 127, 64, "", 3},
        {1243, "pmix.ch16.gain", "Plugin Mix Ch 16", -1, K::Float, 0, 127, 64, "", 3},
        {1246, "global.stealth.fade", "Stealth Crossfade", -1, K::Float, 0.1f, 45, 34.0136f, "ms", 3},
        {1249, "global.resamplerquality", "Resampling Quality", -1, K::Float, 0, 1, 0, "", 6},
        {1253, "bleed.mode", "Bleed Mode", -1, K::Choice, 0, 2, 0, "", 3},
    };
    for (const RowCase& c : cases) {
        // Adds the id to each failure message, as the checks below are the same for every case.
        SCOPED_TRACE(c.id);
        const ParamSpec& r = rowAt(c.row);
        EXPECT_STREQ(r.id, c.id);
        EXPECT_STREQ(r.name, c.name);
        EXPECT_EQ(r.slot, c.slot);
        EXPECT_EQ(r.kind, c.kind);
        // Compares with a small tolerance for float rounding, which suits limits and defaults such
        // as 0.798 or 34.0136.
        EXPECT_FLOAT_EQ(r.minValue, c.minValue);
        EXPECT_FLOAT_EQ(r.maxValue, c.maxValue);
        EXPECT_FLOAT_EQ(r.defaultValue, c.defaultValue);
        EXPECT_STREQ(r.unit, c.unit);
        EXPECT_EQ(r.versionHint, c.version);
        // The way back from the id has to end at the same row, which would also reveal a second
        // row with this id further up.
        EXPECT_EQ(findRow(c.id), c.row);
    }
}

TEST(ParamTable, PostEqRowsOfTheClassicBandsAreAbsent)
{
    // The gains of bands 1 to 3 and the frequency of band 2 have no post EQ rows. The crash id
    // shows that the gap exists in the last lane too.
    for (const char* id : {"kick.eq.post.b1.gain", "kick.eq.post.b2.freq", "kick.eq.post.b2.gain", "crash.eq.post.b3.gain"})
        EXPECT_EQ(findRow(id), -1) << id;
    EXPECT_EQ(findRow("Kick.blend"), -1);  // exact, case-sensitive
    // A mere beginning of an id does not match.
    EXPECT_EQ(findRow("kick.blen"), -1);
    // The -1 of a failed lookup may be passed on to rowDefault, which answers it with 0.
    EXPECT_EQ(rowDefault(-1), 0.0f);
    EXPECT_EQ(rowDefault(1252), -12.0f);
}
