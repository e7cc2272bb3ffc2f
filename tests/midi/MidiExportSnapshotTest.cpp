/*
 * Checks how `MidiExportSnapshot::collect` turns the answers of a `MidiExportSource` into the
 * plain data an export is written from. Each test but the last sets up a `FakeSource`, runs it
 * through the local `collect` helper and inspects the tempo, meter, parameters, hits or anchor
 * that come out. Two analyses feed the hits: the current one, whose delays are subtracted, and a
 * fresh one, whose hits are refined and sorted. The `input.mode` parameter and the state of the
 * model worker decide between them. The last test calls `refinedPosition` directly.
 */
#include "midi/MidiExportSnapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using namespace kv6::midi;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A processor as the snapshot sees it: every answer set by the test.
struct FakeSource : MidiExportSource {
    double rate = 48000.0;
    bool standalone = false;
    double standaloneTempo = 120.0;
    double hostTempo = 0.0;
    int meterNum = 3, meterDen = 8;
    std::shared_ptr<const ExportTimeMap> map = std::make_shared<ExportTimeMap>();
    // The default mode of 1 leads to the current analysis. The transparent comparator lets `find`
    // take a `string_view` without building a string.
    std::map<std::string, float, std::less<>> params{{"input.mode", 1.0f}};
    NoteMap notes;
    std::int32_t oneTrack = 0;
    bool workerExists = false, workerFailed = false;
    // Left empty, these make the analysis calls return false, which stands for no analysis.
    std::optional<AnalysedExportHits> current, fresh;
    // Keyed by lane and frame key; a missing entry means the hit has no onset index and is not
    // refined.
    std::map<std::pair<int, std::int64_t>, std::int32_t> windows;
    std::int64_t factor = 1;
    MapStamps stamps{11, 44100, 3, 0xABCD};
    // Counts calls made through a const interface, hence mutable. Tests use it to prove which
    // analysis ran.
    mutable int freshRuns = 0;

    double sampleRate() const override { return rate; }
    bool isStandalone() const override { return standalone; }
    double standaloneBpm() const override { return standaloneTempo; }
    double hostBpm() const override { return hostTempo; }
    int hostMeterNumerator() const override { return meterNum; }
    int hostMeterDenominator() const override { return meterDen; }
    std::shared_ptr<const ExportTimeMap> hostTimeMap() const override { return map; }
    std::optional<float> parameter(std::string_view id) const override
    {
        const auto it = params.find(id);
        return it == params.end() ? std::nullopt : std::optional<float>(it->second);
    }
    const NoteMap& noteMap() const override { return notes; }
    std::int32_t oneTrackFlag() const override { return oneTrack; }
    bool modelWorkerExists() const override { return workerExists; }
    bool modelWorkerFailed() const override { return workerFailed; }
    bool currentAnalysis(AnalysedExportHits& out) const override
    {
        if (current)
            out = *current;
        return current.has_value();
    }
    bool freshAnalysis(AnalysedExportHits& out) const override
    {
        ++freshRuns;
        if (fresh)
            out = *fresh;
        return fresh.has_value();
    }
    std::optional<std::int32_t> refinementWindow(int lane, std::int64_t key) const override
    {
        const auto it = windows.find({lane, key});
        return it == windows.end() ? std::nullopt : std::optional<std::int32_t>(it->second);
    }
    std::int64_t decimationFactor() const override { return factor; }
    MapStamps mapStamps() const override { return stamps; }
};

// The frame key equals the position, so the hit lies on its frame unless a test changes one of
// them.
AnalysedExportHit hitAt(std::int64_t position, float velocity = 0.8f)
{
    AnalysedExportHit h;
    h.position = position;
    h.frameKey = position;
    h.velocity = velocity;
    return h;
}

MidiExportSnapshot collect(const FakeSource& src, int lane = 0, MidiExportAnchor* anchor = nullptr)
{
    MidiExportSnapshot s;
    MidiExportSnapshot::collect(s, src, lane, anchor);
    return s;
}

}  // namespace

TEST(MidiExportSnapshot, TempoSources)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        bool standalone;
        double standaloneBpm, hostBpm, expected;
    };
    // Tempos are held to 20 to 300 bpm. A host tempo of zero, below zero or NaN counts as absent
    // and gives 120. The standalone tempo differs at zero: it is raised to 20, and of these cases
    // just NaN falls back to 120.
    const Case cases[] = {{false, 90.0, 400.0, 300.0}, {false, 90.0, 12.0, 20.0}, {false, 90.0, 0.0, 120.0},
                          {false, 90.0, -5.0, 120.0},  {false, 90.0, nan, 120.0},  {false, 90.0, 133.5, 133.5},
                          {true, 500.0, 100.0, 300.0}, {true, 0.0, 100.0, 20.0},   {true, nan, 100.0, 120.0},
                          {true, 87.0, 0.0, 87.0}};
    for (const auto& c : cases) {
        FakeSource src;
        src.standalone = c.standalone;
        src.standaloneTempo = c.standaloneBpm;
        src.hostTempo = c.hostBpm;
        EXPECT_EQ(collect(src).bpm, c.expected) << c.standalone << " " << c.standaloneBpm << " " << c.hostBpm;
    }
}

TEST(MidiExportSnapshot, StandaloneHasFourFourAndNoMap)
{
    FakeSource src;
    auto s = collect(src);
    EXPECT_EQ(s.meterNumerator, 3);
    EXPECT_EQ(s.meterDenominator, 8);
    EXPECT_EQ(s.timeMap, src.map);
    // The source still offers 3/8 and its map, so the second collect shows that standalone ignores
    // both.
    src.standalone = true;
    s = collect(src);
    EXPECT_EQ(s.meterNumerator, 4);
    EXPECT_EQ(s.meterDenominator, 4);
    EXPECT_EQ(s.timeMap, nullptr);
    EXPECT_EQ(s.trackName, "Kolvaren 6");
    EXPECT_EQ(s.sampleRate, 48000.0);
}

TEST(MidiExportSnapshot, VelocityTracking)
{
    struct Case {
        std::optional<float> tracking;
        float velocity, expected;
    };
    // Tracking scales the distance from 0.5: at 50 percent, 0.8 becomes 0.5 + 0.3 x 0.5 = 0.65. A
    // missing or NaN tracking acts like 0 percent, a NaN velocity gives 0.5, and results stay
    // within 0 to 1.
    const Case cases[] = {{100.0f, 0.8f, 0.8f}, {50.0f, 0.8f, 0.65f}, {0.0f, 0.8f, 0.5f}, {std::nullopt, 0.8f, 0.5f},
                          {100.0f, 1.7f, 1.0f}, {200.0f, 0.0f, 0.0f}, {kNaN, 0.8f, 0.5f}, {100.0f, kNaN, 0.5f}};
    for (const auto& c : cases) {
        FakeSource src;
        if (c.tracking)
            src.params["snare.tracking"] = *c.tracking;
        src.current = AnalysedExportHits{};
        src.current->lanes[1] = {hitAt(100, c.velocity)};
        const auto s = collect(src);
        ASSERT_EQ(s.hits[1].size(), 1u);
        EXPECT_NEAR(s.hits[1][0].velocity, c.expected, 1e-6f) << (c.tracking ? *c.tracking : -1.0f) << " " << c.velocity;
    }
}

TEST(MidiExportSnapshot, ParametersAndNoteMapAreCopied)
{
    FakeSource src;
    src.params["ride.midi.veloff"] = -12.5f;
    src.params["hat.midi.veloff"] = 50.0f;
    src.notes.laneNotes[0].note = 35;
    src.oneTrack = 0x101;  // only the low byte counts
    auto s = collect(src, 4);
    // Offsets sit in lane order, hat at 2 and ride at 4; lanes without a parameter get 0.
    EXPECT_EQ(s.velocityOffsets, (std::array<float, 6>{0.0f, 0.0f, 50.0f, 0.0f, -12.5f, 0.0f}));
    EXPECT_EQ(s.noteMap.laneNotes[0].note, 35);
    EXPECT_TRUE(s.oneTrack);
    EXPECT_EQ(s.lane, 4);
    // Nonzero as a whole, but its low byte is 0, so the flag reads as off.
    src.oneTrack = 0x100;
    EXPECT_FALSE(collect(src).oneTrack);
}

TEST(MidiExportSnapshot, InputModeChoosesTheSource)
{
    struct Case {
        std::optional<float> mode;
        bool workerExists, workerFailed;
        bool allLanes, fresh;
    };
    // The switch to all lanes lies at 1.5; a missing or NaN mode behaves like mode 2. The fresh
    // analysis is skipped when the worker both exists and has failed: the hits then come from the
    // current analysis while `allLanes` stays true. A failed flag without a worker changes
    // nothing.
    const Case cases[] = {
        {0.0f, false, false, false, false}, {0.49f, true, true, false, false}, {1.0f, false, false, false, false},
        {1.49f, true, false, false, false}, {1.5f, false, false, true, true},  {2.0f, true, false, true, true},
        {2.0f, true, true, true, false},    {2.0f, false, true, true, true},   {kNaN, false, false, true, true},
        {std::nullopt, false, false, true, true},
    };
    for (const auto& c : cases) {
        FakeSource src;
        src.params.erase("input.mode");
        if (c.mode)
            src.params["input.mode"] = *c.mode;
        src.workerExists = c.workerExists;
        src.workerFailed = c.workerFailed;
        src.current = AnalysedExportHits{};
        // Positions 10 and 20 mark which analysis a hit came from. No windows are set, so the
        // fresh hit is not moved.
        src.current->lanes[0] = {hitAt(10)};
        src.fresh = AnalysedExportHits{};
        src.fresh->lanes[0] = {hitAt(20)};
        const auto s = collect(src);
        const float m = c.mode.value_or(-1.0f);
        EXPECT_EQ(s.allLanes, c.allLanes) << m;
        EXPECT_EQ(src.freshRuns, c.fresh ? 1 : 0) << m;
        ASSERT_EQ(s.hits[0].size(), 1u);
        EXPECT_EQ(s.hits[0][0].position, c.fresh ? 20 : 10) << m << c.workerExists << c.workerFailed;
    }
}

TEST(MidiExportSnapshot, CurrentAnalysisRemovesDelaysAndKeepsOrder)
{
    FakeSource src;
    src.current = AnalysedExportHits{};
    src.current->delay = 100;
    auto a = hitAt(5000);
    a.ownDelay = 20;
    a.tone = 0.3f;
    a.length = 77;
    a.articulation = 1;
    auto b = hitAt(1000);
    auto c = hitAt(50);  // before its delays: 0
    // Subtracting delays from the smallest 64-bit value would overflow in plain arithmetic; the
    // result has to be held at 0 as well.
    auto d = hitAt(std::numeric_limits<std::int64_t>::min());
    d.ownDelay = std::numeric_limits<std::int32_t>::max();
    src.current->lanes[2] = {a, b, c, d};
    MidiExportAnchor anchor;
    anchor.lane = 3;
    const auto s = collect(src, 0, &anchor);
    ASSERT_EQ(s.hits[2].size(), 4u);
    // 5000 - 100 - 20 = 4880. It stays ahead of the hit at 900, since this source's hits are not
    // sorted.
    EXPECT_EQ(s.hits[2][0].position, 4880);
    EXPECT_EQ(s.hits[2][1].position, 900);
    EXPECT_EQ(s.hits[2][2].position, 0);
    EXPECT_EQ(s.hits[2][3].position, 0);
    EXPECT_EQ(s.hits[2][0].tone, 0.3f);
    EXPECT_EQ(s.hits[2][0].length, 77);
    EXPECT_EQ(s.hits[2][0].articulation, 1);
    EXPECT_EQ(anchor, MidiExportAnchor{});  // reset, never set from this source
}

TEST(MidiExportSnapshot, NoAnalysisGivesNoHits)
{
    FakeSource src;
    EXPECT_FALSE(collect(src).hasHits());
    src.params["input.mode"] = 2.0f;
    MidiExportAnchor anchor;
    // A stale value, so that the comparison below proves the reset happens even when there is no
    // fresh analysis.
    anchor.position = 5;
    EXPECT_FALSE(collect(src, 0, &anchor).hasHits());
    EXPECT_EQ(anchor, MidiExportAnchor{});
}

TEST(MidiExportSnapshot, FreshAnalysisRefinesSortsAndAnchors)
{
    FakeSource src;
    src.params["input.mode"] = 2.0f;
    src.factor = 2;
    src.fresh = AnalysedExportHits{};
    auto refined = hitAt(10000);
    auto unrefined = hitAt(12000);
    auto fixedHit = hitAt(9000);
    // With window index 0 this hit would move back 2303 x 2 = 4606 samples; the fixed flag keeps
    // it at 9000.
    fixedHit.fixed = 1;
    auto early = hitAt(100);
    auto moved = hitAt(9500);
    moved.frameKey = 9400;  // not on its frame: never the anchor
    moved.tag = 99;
    refined.tag = 42;
    src.windows[{3, 10000}] = 2000;
    src.windows[{3, 9000}] = 0;
    src.windows[{3, 100}] = 0;
    src.windows[{3, 9400}] = 2303;
    // Deliberately out of time order, so that the sorted result is not just the input order.
    src.fresh->lanes[3] = {moved, refined, unrefined, fixedHit, early};
    MidiExportAnchor anchor;
    const auto s = collect(src, 3, &anchor);
    std::vector<std::int64_t> positions;
    for (const auto& h : s.hits[3])
        positions.push_back(h.position);
    // 10,000 - 303 x 2 = 9,394; 9,000 fixed; 100 - 2303 x 2 held at 0; 9,500 with index 2303 stays.
    EXPECT_EQ(positions, (std::vector<std::int64_t>{0, 9000, 9394, 9500, 12000}));
    EXPECT_EQ(anchor.lane, 3);
    // The anchor keeps the map frame 10,000, not the refined 9,394. The later hit at 12,000 is on
    // its frame too but has no window, and it is not chosen.
    EXPECT_EQ(anchor.position, 10000);
    EXPECT_EQ(anchor.tag, 42);
    // The four stamps come straight from the source and tie the anchor to the state of the map it
    // was taken from.
    EXPECT_EQ(anchor.mapRevision, 11);
    EXPECT_EQ(anchor.sessionRate, 44100);
    EXPECT_EQ(anchor.spanRevision, 3u);
    EXPECT_EQ(anchor.mapWord, 0xABCDu);
}

TEST(MidiExportSnapshot, RefinedPositionRules)
{
    struct Case {
        std::int64_t position;
        std::int32_t window;
        std::int64_t factor, expected;
    };
    // The shift is (2303 - window) x factor: 303 x 2 = 606 gives 9394. A factor of 0 counts as 1,
    // hence 9697. Window 2303 means no shift at any factor. Results below zero are held at 0, also
    // when the position itself is negative and nothing is shifted.
    const Case cases[] = {{10000, 2000, 2, 9394}, {10000, 2000, 1, 9697}, {10000, 2000, 0, 9697},
                          {10000, 2303, 8, 10000}, {10000, 0, 8, 0},      {-5, 2303, 1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(refinedPosition(c.position, c.window, c.factor), c.expected) << c.position << " " << c.window;
}
