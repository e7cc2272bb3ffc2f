// Hit detection replayed over stored analysis frames: first with an onset step and an
// evaluator of the stated contract that the test scripts (every rule around them is
// the replay's own), then with the map's own stages.
#include "ui/session/DetectHits.h"
#include "ui/session/SessionBackend.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace kv6::test {
namespace {

namespace edit = ui::edit;

// Fires on every positive onset value with that value as its strength.
struct ScriptedOnsets final : edit::OnsetStep {
    double threshold = -1.0;
    int steps = 0;
    float fireBelow = 1e30f;  // values at or above it do not fire
    void prepare(double t) override
    {
        threshold = t;
        steps = 0;
    }
    std::pair<bool, float> step(float onset) override
    {
        ++steps;
        return {onset > 0.0f && onset < fireBelow, onset};
    }
};

// Accepts when the peak reaches the threshold; a rejection is kind 3 below onset 1,
// else the kind the test sets. An onset value above 100 takes the second path.
struct ScriptedEvaluator final : edit::HitEvaluator {
    float threshold = 0.0f;
    float rate = 0.0f;
    bool adaptive = false;
    std::uint8_t rejectKind = 4;
    struct Call {
        std::int64_t position;
        float onset, onsetMax, preMax;
        bool flagA, flagB;
    };
    std::vector<Call> evaluations;
    std::vector<std::int64_t> updates;
    void prepare(float t, float r, bool a) override
    {
        threshold = t;
        rate = r;
        adaptive = a;
    }
    edit::HitEvaluation evaluate(std::int64_t position, bool flagA, bool flagB, float peak, float onset, float onsetMax,
                                 float preMax) override
    {
        evaluations.push_back({position, onset, onsetMax, preMax, flagA, flagB});
        edit::HitEvaluation e;
        e.accept = peak >= threshold;
        e.strength = peak;
        e.kind = e.accept ? 0 : (onset < 1.0f ? 3 : rejectKind);
        e.second = onset > 100.0f;
        return e;
    }
    void update(std::int64_t position, float, float, float) override { updates.push_back(position); }
};

constexpr std::int64_t pos(std::int64_t step) { return 256 * step + 255; }

struct Track {
    std::vector<map::FrameFeature> frames;
    explicit Track(std::size_t n) : frames(n) {}
    // An onset at step i, the level it reaches two steps later.
    Track& onset(std::int64_t i, float value = 1.0f, float level = 0.5f)
    {
        frames[static_cast<std::size_t>(i)].onsetValue = value;
        frames[static_cast<std::size_t>(i + 2)].peak = level;
        return *this;
    }
    Track& flag(std::int64_t i, std::uint8_t f)
    {
        frames[static_cast<std::size_t>(i)].flags |= f;
        return *this;
    }
};

edit::DetectSettings settings(float retriggerMs = 42.0f)
{
    edit::DetectSettings s;
    s.threshold = 0.2f;
    s.detailFactor = 0.5f;
    s.retriggerMs = retriggerMs;
    s.sampleRate = 44100;
    s.adaptive = 1;
    s.decimation = 1;
    s.trackOnsetMax = 1;
    return s;
}

std::vector<std::int64_t> framesOf(const std::vector<map::MapHit>& hits)
{
    std::vector<std::int64_t> out;
    for (const auto& h : hits)
        out.push_back(h.frame);
    return out;
}

edit::DetectResult run(const Track& t, std::int64_t start, std::int64_t end, const edit::DetectSettings& s,
                       ScriptedOnsets& o, ScriptedEvaluator& e, std::int32_t serial = 7, std::uint8_t lane = 3)
{
    return edit::detectHits(t.frames, start, end, s, serial, lane, o, e);
}

TEST(DetectHits, TheReplayStartsAWarmUpBeforeTheRangeAndRunsThreeStepsPast)
{
    Track t(1000);
    ScriptedOnsets o;
    ScriptedEvaluator e;
    run(t, 100000, 200000, settings(), o, e);
    // First step 390 - 9 - 207 = 174, last min(781 + 3, 1000).
    EXPECT_EQ(o.steps, 784 - 174);
    EXPECT_EQ(o.threshold, 0.5);
    EXPECT_EQ(e.threshold, 0.2f);
    EXPECT_EQ(e.rate, 44100.0f);
    // The end of the frames bounds it; a range at 0 starts at 0.
    run(t, 0, 10000000, settings(), o, e);
    EXPECT_EQ(o.steps, 1000);
    EXPECT_TRUE(run(t, 500, 500, settings(), o, e).hits.empty());
    EXPECT_EQ(o.steps, 1000);  // an empty range runs nothing
    EXPECT_TRUE(edit::detectHits({}, 0, 1000, settings(), 0, 0, o, e).hits.empty());
}

// With no line set (the default threshold) the floor follows the lane's own hits, as the
// whole-track run that analysed the take: a quiet close mic's take, all of it under the
// default line, keeps its hits and its soft strokes 20 dB down, and only what lies more
// than 30 dB under the lane's level goes. A line the user set is an absolute floor.
TEST(DetectHits, WithNoLineSetTheFloorFollowsTheLanesOwnLevel)
{
    for (const float gain : {1.0f, 0.05f}) {
        Track t(1000);
        std::vector<std::int64_t> loud, all;
        for (std::int64_t i = 100; i < 900; i += 120) {
            t.onset(i, 1.0f, 0.8f * gain);
            t.onset(i + 40, 1.0f, 0.08f * gain);  // a ghost stroke
            t.onset(i + 80, 1.0f, 0.01f * gain);  // bleed, 38 dB down
            loud.push_back(pos(i + 2));
            all.insert(all.end(), {pos(i + 2), pos(i + 42)});
        }
        ScriptedOnsets o;
        ScriptedEvaluator e;
        edit::DetectSettings s = settings();
        s.threshold = edit::DetectSettings{}.threshold;
        EXPECT_EQ(framesOf(run(t, 0, 1000 * 256, s, o, e).hits), all) << "gain " << gain;
        // A range re-detected alone judges against the whole take's level.
        EXPECT_EQ(framesOf(run(t, pos(300), pos(400), s, o, e).hits),
                  (std::vector<std::int64_t>{pos(342), pos(382)})) << "gain " << gain;
        s.threshold = 0.2f * gain;
        EXPECT_EQ(framesOf(run(t, 0, 1000 * 256, s, o, e).hits), loud) << "gain " << gain;
    }
}

TEST(DetectHits, AHitSitsAtTheLastSampleOfTheStepTwoAfterItsOnset)
{
    for (const std::int32_t d : {1, 2}) {
        Track t(800);
        t.onset(500, 1.0f, 0.6f);
        ScriptedOnsets o;
        ScriptedEvaluator e;
        edit::DetectSettings s = settings();
        s.decimation = d;
        s.sampleRate = 44100 * d;
        const edit::DetectResult r = run(t, 0, 800 * 256 * d, s, o, e);
        ASSERT_EQ(r.hits.size(), 1u);
        const map::MapHit& h = r.hits[0];
        EXPECT_EQ(h.frame, (256 * 500 + 767) * d);
        EXPECT_EQ(h.onsetIndex, -1);
        EXPECT_EQ(h.measure, -1.0f);
        EXPECT_EQ(h.level, 0.6f);
        EXPECT_EQ(h.peak, 0.6f);
        EXPECT_EQ(h.revision, 7);
        EXPECT_EQ(h.lane, 3);
        EXPECT_EQ(h.flags, 0);
        EXPECT_TRUE(r.candidates.empty());
        ASSERT_EQ(e.evaluations.size(), 1u);
        EXPECT_EQ(e.evaluations[0].position, pos(502));
    }
}

TEST(DetectHits, TheRetriggerWindowIsNeverShorterThan20ms)
{
    // 20 ms at 44.1 kHz is 882 samples: an onset 5 steps after a hit's onset falls
    // inside the window its decision opened, one 6 steps after does not.
    const struct {
        float ms;
        std::int64_t second;
        std::size_t hits;
    } cases[] = {{0.0f, 105, 1}, {1.0f, 105, 1}, {20.0f, 105, 1}, {0.0f, 106, 2}, {20.0f, 106, 2}, {25.0f, 106, 1}};
    for (const auto& c : cases) {
        Track t(400);
        t.onset(100).onset(c.second);
        ScriptedOnsets o;
        ScriptedEvaluator e;
        const edit::DetectResult r = run(t, 0, 400 * 256, settings(c.ms), o, e);
        EXPECT_EQ(r.hits.size(), c.hits) << c.ms << " ms, second onset at step " << c.second;
        // An onset the window swallowed is listed as a candidate.
        EXPECT_EQ(r.candidates.size(), 2 - c.hits);
        if (!r.candidates.empty()) {
            EXPECT_EQ(r.candidates[0].frame, pos(c.second));
        }
    }
}

TEST(DetectHits, SoftOnsetsFeedTheStatisticsWithoutMakingHits)
{
    edit::DetectSettings s = settings();
    s.softOnsets = 1;
    s.detailFactor = 1.0f;
    for (const float strength : {0.8f, 1.5f}) {
        Track t(300);
        t.onset(100, strength);
        ScriptedOnsets o;
        ScriptedEvaluator e;
        const edit::DetectResult r = run(t, 0, 300 * 256, s, o, e);
        EXPECT_EQ(o.threshold, 0.5);  // the detector runs at 0.5
        if (strength < 1.0f) {
            EXPECT_TRUE(r.hits.empty());
            EXPECT_TRUE(r.candidates.empty());
            EXPECT_EQ(e.updates, (std::vector<std::int64_t>{pos(102)}));
        } else {
            // A proper onset makes its hit; opened by the soft rule too, it updates once.
            EXPECT_EQ(framesOf(r.hits), (std::vector<std::int64_t>{pos(102)}));
            EXPECT_EQ(e.updates.size(), 1u);
        }
    }
}

TEST(DetectHits, AForcedAcceptanceOfARejectionHasNoSecondPathFlag)
{
    edit::DetectSettings s = settings();
    s.acceptFlaggedRejects = 1;
    const struct {
        std::uint8_t kind;
        bool forceFlag;
        std::size_t hits;
    } cases[] = {{3, true, 1}, {4, true, 1}, {5, true, 0}, {3, false, 0}};
    for (const auto& c : cases) {
        Track t(300);
        t.onset(100, c.kind == 3 ? 500.0f : 200.0f, 0.1f);  // below the threshold: rejected
        if (c.kind == 3)
            t.frames[100].onsetValue = 0.5f;  // a weak onset gives kind 3
        if (c.forceFlag)
            t.flag(102, edit::kFrameForce);
        ScriptedOnsets o;
        ScriptedEvaluator e;
        e.rejectKind = c.kind;
        const edit::DetectResult r = run(t, 0, 300 * 256, s, o, e);
        ASSERT_EQ(r.hits.size(), c.hits) << int(c.kind);
        if (c.hits == 1) {
            EXPECT_EQ(r.hits[0].flags & edit::kHitSecondPath, 0);
            EXPECT_EQ(r.hits[0].frame, pos(102));
        }
    }
    // Accepted by the evaluator on its second path, a hit carries the flag.
    Track t(300);
    t.onset(100, 500.0f, 0.5f);
    ScriptedOnsets o;
    ScriptedEvaluator e;
    const edit::DetectResult r = run(t, 0, 300 * 256, s, o, e);
    ASSERT_EQ(r.hits.size(), 1u);
    EXPECT_EQ(r.hits[0].flags, edit::kHitSecondPath);
}

TEST(DetectHits, StoredMarksKeepTheirRetriggerWindowFromTheLastKeptMark)
{
    // Marks at analysis samples 25,610, 26,051 (10 ms later) and 27,510 (43 ms after
    // the first, 33 ms after the second) with a 42 ms window.
    Track t(400);
    const auto mark = [&](std::int64_t sample, float strength) {
        map::FrameFeature& f = t.frames[static_cast<std::size_t>(sample / 256)];
        f.flags |= edit::kFrameStoredMark;
        f.candidateFrame = static_cast<std::uint8_t>(sample % 256);
        f.candidatePeak = strength;
        f.candidateProbability = 1000;
    };
    mark(25610, 0.7f);
    mark(26051, 0.5f);
    mark(27510, 1.4f);
    mark(40000, 0.1f);  // below the threshold: dropped
    edit::DetectSettings s = settings();
    s.useStoredMarks = 1;
    ScriptedOnsets o;
    ScriptedEvaluator e;
    edit::DetectResult r = run(t, 0, 400 * 256, s, o, e);
    EXPECT_EQ(framesOf(r.hits), (std::vector<std::int64_t>{25610, 27510}));
    ASSERT_EQ(r.candidates.size(), 1u);
    EXPECT_EQ(r.candidates[0].frame, 26051);
    EXPECT_EQ(r.candidates[0].level, 0.5f);
    EXPECT_EQ(r.hits[1].level, 1.0f);
    EXPECT_EQ(r.hits[1].peak, 1.4f);
    // A score under the detail's floor drops a mark.
    s.detailFactor = 2.36f;
    r = run(t, 0, 400 * 256, s, o, e);
    EXPECT_TRUE(r.hits.empty());
    // Excluded frames make no hit of the first pass while stored marks are used.
    s.detailFactor = 0.5f;
    Track x(300);
    x.onset(100).flag(102, edit::kFrameExcluded);
    r = run(x, 0, 300 * 256, s, o, e);
    EXPECT_TRUE(r.hits.empty());
    s.useStoredMarks = 0;
    r = run(x, 0, 300 * 256, s, o, e);
    EXPECT_EQ(r.hits.size(), 1u);
}

TEST(DetectHits, OnsetsInsideTheRetriggerWindowAreRecheckedPastTheGuard)
{
    edit::DetectSettings s = settings(400.0f);  // 69 steps
    s.recheckRetriggers = 1;
    Track t(400);
    t.onset(100);
    for (std::int64_t i = 112; i <= 118; ++i)
        t.onset(i, 1.0f, 0.0f);  // re-checks the evaluator rejects (no level near them)
    t.onset(124, 1.0f, 0.6f);     // one it accepts
    t.onset(127, 1.0f, 0.0f);     // inside the guard that acceptance set
    ScriptedOnsets o;
    ScriptedEvaluator e;
    const edit::DetectResult r = run(t, 0, 400 * 256, s, o, e);
    std::vector<std::int64_t> rechecked;
    for (const auto& c : e.evaluations)
        if (c.position != pos(102))
            rechecked.push_back(c.position);
    EXPECT_EQ(rechecked, (std::vector<std::int64_t>{pos(114), pos(115), pos(116), pos(117), pos(118), pos(119), pos(120),
                                                    pos(126)}));
    EXPECT_EQ(framesOf(r.hits), (std::vector<std::int64_t>{pos(102), pos(126)}));
    // A re-check moves neither the retrigger window nor the statistics.
    EXPECT_EQ(e.updates, (std::vector<std::int64_t>{pos(102)}));
    // Without the option the same onsets are candidates only.
    s.recheckRetriggers = 0;
    ScriptedEvaluator plain;
    const edit::DetectResult p = run(t, 0, 400 * 256, s, o, plain);
    EXPECT_EQ(p.hits.size(), 1u);
    EXPECT_EQ(p.candidates.size(), 9u);
    // Onsets within the guard after the decision (882 samples) are not re-checked.
    Track g(300);
    g.onset(100).onset(104, 1.0f, 0.6f).onset(105, 1.0f, 0.6f);
    ScriptedEvaluator guarded;
    s.recheckRetriggers = 1;
    EXPECT_EQ(run(g, 0, 300 * 256, s, o, guarded).hits.size(), 1u);
    EXPECT_EQ(guarded.evaluations.size(), 1u);
}

TEST(DetectHits, PreOnsetAndFlagOptionsReachTheEvaluator)
{
    edit::DetectSettings s = settings();
    s.usePreOnset = 1;
    s.useFlagB = 1;
    Track t(300);
    t.onset(100, 3.0f).flag(100, edit::kFramePreOnset).flag(102, edit::kFrameFlagA | edit::kFrameFlagB);
    t.frames[98].onsetValue = 7.0f;  // a step before the onset counts into the pre-onset maximum
    ScriptedOnsets o;
    o.fireBelow = 5.0f;
    ScriptedEvaluator e;
    run(t, 0, 300 * 256, s, o, e);
    ASSERT_FALSE(e.evaluations.empty());
    const auto& first = e.evaluations.back();
    EXPECT_TRUE(first.flagA);
    EXPECT_TRUE(first.flagB);
    EXPECT_EQ(first.preMax, 7.0f);
    EXPECT_EQ(first.onset, 3.0f);
    // Off unless adaptive.
    s.adaptive = 0;
    ScriptedEvaluator off;
    run(t, 0, 300 * 256, s, o, off);
    ASSERT_FALSE(off.evaluations.empty());
    EXPECT_FALSE(off.evaluations.back().flagA);
    EXPECT_FALSE(off.evaluations.back().flagB);
    EXPECT_EQ(off.evaluations.back().preMax, -1.0f);
}

TEST(DetectHits, TheMapsOwnStagesFindEachOnsetOnce)
{
    // Onsets a second apart over a noise floor, each decaying over four steps.
    Track t(1100);
    std::vector<std::int64_t> spikes;
    for (std::int64_t i = 150; i < 1050; i += 172) {
        for (std::int64_t k = 0; k < 4; ++k) {
            t.frames[static_cast<std::size_t>(i + k)].onsetValue = 60000.0f - 15000.0f * static_cast<float>(k);
            t.frames[static_cast<std::size_t>(i + k)].peak = 0.8f;
        }
        spikes.push_back(i);
    }
    for (auto& f : t.frames)
        f.onsetValue += 10.0f;  // a noise floor
    const edit::DetectResult r = edit::SessionBackend::detectHits(t.frames, 0, 1100 * 256, settings(), 1, 0);
    ASSERT_EQ(r.hits.size(), spikes.size());
    for (std::size_t k = 0; k < spikes.size(); ++k) {
        const std::int64_t step = (r.hits[k].frame - 767) / 256;
        EXPECT_GE(step, spikes[k] - 1) << "spike " << k;
        EXPECT_LE(step, spikes[k] + 4) << "spike " << k;
        EXPECT_EQ((r.hits[k].frame - 767) % 256, 0);
        EXPECT_GT(r.hits[k].level, 0.0f);
    }
}

}  // namespace
}  // namespace kv6::test
