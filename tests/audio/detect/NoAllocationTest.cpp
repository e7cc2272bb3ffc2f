// Hit analysis runs on the audio thread: every path of analyseHitWindow and
// analyseHitTail (plain alignment, wide search, warping check, simple alignment,
// onset estimation, correlation mode, the lock, refused records), the sample
// choice and the column choice must not allocate, free or lock.
#include "audio/detect/ColumnChoice.h"
#include "audio/detect/HitMatching.h"
#include "audio/detect/KitAnalysis.h"
#include "audio/detect/LaneAnalysis.h"
#include "audio/detect/SampleChoice.h"
#include "KitSynth.h"
#include "TableSynth.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <limits>

namespace kv6::detect {
namespace {

// Each window is meant to take the analysis down another path, so the list mixes good, misplaced,
// inverted, noisy, silent, non-finite and short input. It copies the head of sample 0, so `a` must
// be built first.
std::vector<std::vector<float>> windows(const Al6& a)
{
    std::vector<std::vector<float>> w;
    std::vector<float> good(2304, 0.0f);
    // place() clips at the end of the window, so a head longer than 2304 - 700 = 1604 samples
    // loses its tail instead of overrunning.
    test::place(good, a.head(0), a.records[0].length, 700);
    w.push_back(good);
    std::vector<float> early(2304, 0.0f);  // far off the refined onset: the wide search
    test::place(early, a.head(0), a.records[0].length, 400);
    w.push_back(early);
    std::vector<float> inverted = good;
    for (float& x : inverted)
        x = -x;
    w.push_back(inverted);
    std::vector<float> quiet = good;  // buried in noise: the warping check
    // A decay of 1e9 samples keeps the noise practically level over the window, and place() adds
    // it to the hit rather than replacing it.
    test::place(quiet, test::noiseBurst(2304, 0, 0.3f, 1e9, 4).data(), 2304, 0);
    w.push_back(quiet);
    w.push_back(test::noiseBurst(2304, 0, 0.5f, 1e9, 5));
    w.push_back(std::vector<float>(2304, std::numeric_limits<float>::quiet_NaN()));
    w.push_back(std::vector<float>(2304, 0.0f));
    w.push_back(std::vector<float>(300, 0.2f));  // shorter than the refinement start: onset estimation
    return w;
}

// Two rates, two modes and two option values give eight set-ups. Each runs 3 rounds over 8 windows
// and 4 rows, so one scope covers 96 calls of either function.
TEST(NoAllocation, HitAnalysisAfterTheBuild)
{
    for (const float rate : {44100.0f, 96000.0f}) {
        for (const std::uint32_t mode : {0u, 1u}) {
            for (const std::uint8_t options : {0, 1}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, mode " << mode << ", options " << int(options));
                // Two samples make rows 0 and 1 real ones, while rows -1 and 5 below lie outside
                // the instrument.
                auto inst = test::makeInstrument({test::rampHit(6000, 150, 20), test::noiseBurst(3000, 0, 0.6f)},
                                                 static_cast<int>(rate));
                Al6Key key = test::keyAt(rate, 1, mode);
                key.wideSearch = options;
                key.refineChecked = options;
                key.refineAtAnalysisRate = options;
                Al6 a;
                ASSERT_TRUE(a.init(key, inst->sampleCount).ok());
                ASSERT_TRUE(buildAl6(*inst, a).ok());
                const auto w = windows(a);
                std::uint64_t sink = 0;
                // Counting starts only here: the build, the windows and the trace message may
                // allocate, the loop below may not.
                const test::RealtimeScope scope;
                for (int round = 0; round < 3; ++round) {
                    // The last round repeats every window with simple alignment, and the switch
                    // itself falls inside the counted stretch.
                    a.setSimpleAlign(round == 2 ? 1 : 0);
                    for (const auto& x : w)
                        for (const std::int32_t row : {0, 1, -1, 5}) {
                            const HitWindowResult r = analyseHitWindow(a, x.data(), x.size(), row, 100000);
                            const HitTailResult t = analyseHitTail(a, x.data(), x.size(), row, 100000);
                            sink += static_cast<std::uint64_t>(r.offset + t.offset) + r.rejected;
                        }
                }
                // Read before the expectations, so that the test framework's own work is not
                // counted.
                const test::RtCounts seen = scope.counts();
                EXPECT_TRUE(seen.clean()) << seen.describe();
                // Uses the summed results so the calls cannot be dropped as dead code; the number
                // itself means nothing.
                EXPECT_NE(sink, 1u);
            }
        }
    }
    // A refused record answers without touching anything.
    Al6 refused;
    std::vector<float> x(2304, 0.1f);
    const test::RealtimeScope scope;
    // This object has had neither init() nor a build, and both calls must still return without
    // allocating.
    analyseHitWindow(refused, x.data(), x.size(), 0, 0);
    analyseHitTail(refused, x.data(), x.size(), 0, 0);
    EXPECT_TRUE(scope.counts().clean()) << scope.counts().describe();
}

TEST(NoAllocation, SampleAndColumnChoice)
{
    SelectionTable t = test::makeTable({0.2f, 0.5f, 0.9f}, {{{1, 1}, {1, 2, 3}}, {{2, 1}, {4, 5}}, {{3, 4}, {6}}});
    test::setZones(t, 1, {{1, 0.2f}, {2, 0.5f}, {3, 0.9f}});
    LaneChoiceSettings s;
    RoundRobinState r;
    r.generatorState = 0x853c49e6748fea9bull;
    render::TriggerSettings ts;
    ts.positionMode = 1;
    ts.enabled = 1;
    ts.honourExclusions = 1;
    ts.threshold1 = 0.3f;
    ts.threshold2 = 0.6f;
    std::uint64_t sink = 0;
    const test::RealtimeScope scope;
    for (int i = 0; i < 200; ++i) {
        // The settings repeat with periods 3, 4, 5, 7 and 11, so 200 turns mix them in many
        // combinations. The lower level is -1 on every third turn and otherwise between 0 and 0.3.
        s.levelLo = (i % 3) == 0 ? -1.0f : 0.1f * static_cast<float>(i % 4);
        s.levelHi = 1.0f;
        r.generatorKind = static_cast<std::uint8_t>(i % 3);
        r.elapsed = (i % 5) * 3000;
        SampleChoice c;
        chooseSample(c, t, s, r, static_cast<std::uint32_t>(i % 5), static_cast<float>(i % 11) / 10.0f);
        sink += static_cast<std::uint64_t>(c.sample);
        sink += selectColumnByPosition(ts, static_cast<std::uint32_t>(i % 4), t, 1, static_cast<std::uint16_t>(i));
        sink += selectColumnByPitch(ts, t, 1, 0xFFFF, static_cast<float>(i % 7) / 5.0f - 0.2f);
        sink += static_cast<std::uint64_t>(checkSelectionTable(t));
    }
    const test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_NE(sink, 0u);
}

// What a block does with a published lane analysis: read the slot, walk the
// triggers, pass the epoch.
TEST(NoAllocation, ReadingAPublishedAnalysis)
{
    map::AnalysisSlot slot;
    auto a = std::make_unique<map::LaneAnalysis>();
    a->triggers[0].resize(64);
    map::publishAnalysis(slot, std::move(a));
    std::int64_t sum = 0;
    // The allocation and the hand-over to the slot are done by now; only the reader's side is
    // counted.
    const test::RealtimeScope scope;
    for (int block = 0; block < 100; ++block) {
        if (const map::LaneAnalysis* p = slot.read())
            for (const auto& t : p->triggers[0])
                sum += t.startKey();
        // Passed once per block, after the last use of `p`, which gives the epoch of 100 checked
        // below.
        slot.passEpoch();
    }
    const test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    // resize() value-initialises the 64 triggers, so their start keys, and with them the sum, are
    // 0.
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(slot.epoch.load(), 100u);
}

}  // namespace
}  // namespace kv6::detect
