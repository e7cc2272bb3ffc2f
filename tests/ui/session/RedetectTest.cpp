// Re-detection into bank 0, starting the analysis over, the busy status and the
// analysis views of a lane, over a real map session.
#include "SessionFixture.h"

#include "analysis/map/session/MapRuns.h"
#include "runtime/DiagLog.h"
#include "runtime/Fnv1a.h"
#include "ui/session/SessionSupport.h"

#include <bit>
#include <limits>

namespace kv6::test {
namespace {

// Onsets `spacing` steps apart over a noise floor: an onset value that decays over
// four steps, with loud steps after it.
std::vector<map::FrameFeature> spikeFrames(std::size_t n, std::int64_t first, std::int64_t spacing)
{
    std::vector<map::FrameFeature> f(n);
    for (auto& x : f)
        x.onsetValue = 10.0f;
    // The margin of 6 keeps the four decay steps and the three steps after them inside the vector,
    // so no spike is cut off at the end. With n = 1100, first = 150 and spacing = 172 the last
    // start is 1010, because 1182 is out of range.
    for (std::int64_t i = first; i + 6 < static_cast<std::int64_t>(n); i += spacing) {
        for (std::int64_t k = 0; k < 4; ++k) {
            // The values fall 60000, 45000, 30000, 15000 against a floor of 10, so each spike has
            // one clear top at its first step.
            f[static_cast<std::size_t>(i + k)].onsetValue = 60000.0f - 15000.0f * static_cast<float>(k);
            f[static_cast<std::size_t>(i + k)].peak = 0.8f;
        }
    }
    return f;
}

// Holds just the settings these tests share; the other fields keep their defaults, and a test that
// depends on one sets it on the returned copy.
edit::DetectSettings detectSettings()
{
    edit::DetectSettings s;
    s.sampleRate = 44100;
    s.adaptive = 1;
    s.trackOnsetMax = 1;
    return s;
}

// Returns a copy of the frames in stored order, so a list taken before a redetect can still be
// compared after the lane's hits have been replaced. Reads bank 0 only.
std::vector<std::int64_t> hitFrames(const map::MapSession& s, int lane)
{
    std::vector<std::int64_t> out;
    for (const auto& h : s.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits)
        out.push_back(h.frame);
    return out;
}

TEST(ProfileKeys, BlockKeysAndTheFrameHash)
{
    // The expected keys follow (frame / decimation - 767) / 256 when both divisions are exact, and
    // -1 otherwise: 2046 / 2 = 1023, less 767 is 256, which is key 1, while 1535 / 2 leaves a
    // remainder. A decimation of 0 behaves like 1, and a frame before 767 has no key.
    const struct {
        std::int64_t frame, decimation, key;
    } cases[] = {{767, 1, 0},      {1023, 1, 1},  {766, 1, -1}, {768, 1, -1}, {1534, 2, 0},
                 {1535, 2, -1},    {2046, 2, 1},  {511, 1, -1}, {-1, 1, -1}, {767, 0, 0},
                 {256 * 1000 + 767, 1, 1000}};
    for (const auto& c : cases)
        EXPECT_EQ(edit::profileBlockKey(c.frame, c.decimation), c.key) << c.frame << " / " << c.decimation;

    std::vector<map::FrameFeature> f(3);
    // Frame 0 holds values that the range 1 to 4 must leave out, so a hash that starts one frame
    // early shows up as a mismatch.
    f[0].onsetValue = 1.5f;
    f[0].peak = -2.0f;
    f[1].onsetValue = 0.25f;
    f[2].peak = 7.0f;
    const auto fnv = rt::fnv1a32Mix;
    std::uint32_t want = rt::kFnv1a32Basis;
    for (int i = 1; i <= 4; ++i) {  // frames 1, 2 and two past the end
        // Both ends of the range are inclusive, and indices past the end are hashed as default
        // frames instead of being skipped, so the length of the range always affects the hash.
        const map::FrameFeature x = i < 3 ? f[static_cast<std::size_t>(i)] : map::FrameFeature{};
        // The order matters: the bits of onsetValue go in before those of peak, and swapping them
        // would change each hash.
        want = fnv(want, std::bit_cast<std::uint32_t>(x.onsetValue));
        want = fnv(want, std::bit_cast<std::uint32_t>(x.peak));
    }
    EXPECT_EQ(edit::frameHash(f, 1, 4), want);
    // Negative indices contribute nothing, unlike those past the end. A range wholly below zero
    // therefore leaves the FNV-1a basis unchanged, and -5 to 0 equals 0 to 0.
    EXPECT_EQ(edit::frameHash(f, -5, -1), 0x811c9dc5u);
    EXPECT_EQ(edit::frameHash(f, -5, 0), edit::frameHash(f, 0, 0));
}

using Redetect = SessionFixture;

TEST_F(Redetect, NewHitsAreSplicedInWithTheirOldFieldsAndNothingInsideExcludedSpans)
{
    frames(0, 1) = spikeFrames(1100, 150, 172);
    // Feature vectors are indexed in steps of 256 samples while the range is given in samples,
    // hence 1100 * 256 for the whole lane.
    b().redetect(1, 0, 1100 * 256, detectSettings());
    const std::vector<std::int64_t> first = hitFrames(session, 1);
    // The spikes start at steps 150, 322, 494, 666, 838 and 1010, one hit each.
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(session.mapStates[0].revision, 1);
    ASSERT_EQ(rebuildCount(), 1);

    // The old hit at the same frame passes on its fields; one a sample away does not.
    auto& hits = session.mapStates[0].lanes[1].hits;
    hits[0].profileId = 9;
    hits[0].onsetIndex = 1200;
    hits[0].class1 = 5;
    hits[0].rms = 0.3f;
    hits[0].flags = 0x02;
    // Moving the old hit by one sample breaks the exact frame match, so the hit found again at the
    // original frame must come back with profileId 0.
    hits[1].frame += 1;
    hits[1].profileId = 4;
    // The excluded span is a single frame wide and sits exactly on the third hit, so its
    // neighbours are unaffected.
    session.excludedRanges = {{first[2], first[2] + 1}};
    b().redetect(1, 0, 1100 * 256, detectSettings());
    const std::vector<std::int64_t> second = hitFrames(session, 1);
    // Six found less one excluded gives five. It also proves that the shifted old hit was
    // replaced, since keeping it beside the new one would make six.
    EXPECT_EQ(second.size(), 5u);
    EXPECT_EQ(std::count(second.begin(), second.end(), first[2]), 0);
    const auto& now = session.mapStates[0].lanes[1].hits;
    EXPECT_EQ(now[0].profileId, 9);
    EXPECT_EQ(now[0].onsetIndex, 1200);
    EXPECT_EQ(now[0].class1, 5);
    EXPECT_EQ(now[0].rms, 0.3f);
    // Only the bit set above is compared, because detection may set other flags on the new hit.
    EXPECT_EQ(now[0].flags & 0x02, 0x02);
    EXPECT_EQ(now[0].revision, 2);
    EXPECT_EQ(now[1].profileId, 0);
    // The inherited onset index is also stored in the lane's onset map, keyed by the hit's frame.
    EXPECT_EQ(session.mapStates[0].lanes[1].onsets.at(first[0]), 1200);

    // A lane above 5 or an empty range changes nothing.
    const std::int32_t revision = session.mapStates[0].revision;
    b().redetect(6, 0, 1000, detectSettings());
    b().redetect(1, 5000, 5000, detectSettings());
    EXPECT_EQ(session.mapStates[0].revision, revision);
    EXPECT_EQ(hitFrames(session, 1).size(), 5u);
}

TEST_F(Redetect, StoredWindowResultsGiveUnrefinedHitsTheirOnsetBack)
{
    frames(0, 2) = spikeFrames(800, 150, 172);
    b().redetect(2, 0, 800 * 256, detectSettings());
    const std::vector<std::int64_t> found = hitFrames(session, 2);
    ASSERT_GE(found.size(), 2u);
    // Drops what the first detection logged, so that the line count further down covers the second
    // one alone.
    lines.clear();
    const std::int64_t key = edit::profileBlockKey(found[0], 1);
    // A stored result can only be found through a block key, so the first hit must lie on the grid
    // 767 + 256 * k.
    ASSERT_GE(key, 0);
    map::WindowResult r;
    r.block = key;
    r.rms = 0.42f;
    r.back = 8;
    r.firstOnset = 2100;
    r.lane = 2;
    // The hash ties the result to the features it was made from, here from 8 steps before the
    // block, the same as r.back, to 2 steps after it.
    r.hash = edit::frameHash(frames(0, 2), key - 8, key + 2);
    session.windowResults[2] = {r};
    session.windowResultKey = {44100, 1, 1};
    // With the old hits gone nothing can be inherited from a hit at the same frame, so an onset
    // index in the new hits can only come from the stored window result.
    session.mapStates[0].lanes[2].hits.clear();
    b().redetect(2, 0, 800 * 256, detectSettings());
    const auto& hits = session.mapStates[0].lanes[2].hits;
    EXPECT_EQ(hits[0].onsetIndex, 2100);
    EXPECT_EQ(hits[0].rms, 0.42f);
    // Only the first hit has a stored result; the others keep -1, which marks an onset that is not
    // refined.
    EXPECT_EQ(hits[1].onsetIndex, -1);
    const auto unmatched = static_cast<std::int64_t>(found.size()) - 1;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], diag::formatEvent(804, diag::EventValues{}.add(2).add(1).add(unmatched).add(1)));
    // 804 is 0x0324, and the line starts with the event number in hex.
    EXPECT_EQ(lines[0].rfind("D 0x0324 ", 0), 0u);
    EXPECT_EQ(session.editState.matchCounts[2], std::make_pair(std::int64_t{1}, unmatched));
    // Results made at another rate are stale: nothing matches.
    session.windowResultKey = {48000, 1, 1};
    session.mapStates[0].lanes[2].hits.clear();
    b().redetect(2, 0, 800 * 256, detectSettings());
    EXPECT_EQ(session.mapStates[0].lanes[2].hits[0].onsetIndex, -1);
}

TEST_F(Redetect, TheBusyStatusShowsOnlyForWorkThatTakesLong)
{
    // The call takes no session, so what it clears outlives a single test. The unmeasured jobs
    // below rely on there being no estimate for them.
    map::clearThroughput();
    // Puts a job in the lane, replacing the one there. With `measured`, 100 units done in 1.0 busy
    // second give a rate of 100 per second, so left = 100 means 1.0 s to go and left = 20 means
    // 0.2 s.
    const auto job = [&](int lane, double started, std::int64_t left, bool measured) {
        auto j = std::make_shared<map::MapJob>();
        j->startTime = started;
        j->progress = std::make_shared<map::finish::Fwk6>();
        j->progress->planned[1] = 100 + left;
        j->progress->done[1] = 100;
        if (measured) {  // 100 units a second
            j->progress->firstTaken[1] = 1;
            j->progress->busy[1] = 1.0;
        }
        session.currentJob[static_cast<std::size_t>(lane)] = j;
        return j;
    };
    clock = 100.0;
    // 0.3 s in with 1.0 s left: shown at once.
    auto a = job(0, 99.7, 100, true);
    edit::AnalysisBusyState s = b().analysisBusy();
    EXPECT_TRUE(s.busy);
    EXPECT_EQ(s.now, 100.0);
    EXPECT_EQ(session.editState.busyShownCount, 1u);
    EXPECT_EQ(a->markTime, 100.0);
    // Asking again while the same job shows must not count it as shown a second time.
    clock = 100.5;
    EXPECT_TRUE(b().analysisBusy().busy);
    EXPECT_EQ(session.editState.busyShownCount, 1u);
    session.currentJob[0].reset();
    EXPECT_FALSE(b().analysisBusy().busy);

    // 0.3 s in with 0.2 s left: not shown; after a second only when the estimate is unknown.
    clock = 200.0;
    job(1, 199.7, 20, true);
    EXPECT_FALSE(b().analysisBusy().busy);
    // The job is now a full second old, but its known 0.2 s estimate still keeps it hidden. The
    // same job without a measurement shows.
    clock = 200.7;
    EXPECT_FALSE(b().analysisBusy().busy);
    job(1, 199.7, 20, false);
    EXPECT_TRUE(b().analysisBusy().busy);
    session.currentJob[1].reset();
    EXPECT_FALSE(b().analysisBusy().busy);
    // A cancelled job does not count.
    job(2, 10.0, 20, false)->cancel->store(true);
    // Started at 10.0, this job is over 190 s old with no estimate, so its age alone would show
    // it; only the cancel flag keeps it out.
    EXPECT_FALSE(b().analysisBusy().busy);
}

TEST_F(Redetect, RetriggerSuppressionNeedsAWindowLongerThanTheShortest)
{
    // Spikes 30 ms apart: the 42 ms window suppresses every second one.
    frames(0, 0) = spikeFrames(600, 100, 6);
    b().setDetectionParams({0.187928f, 0.0f, 42.0f, 0.187928f});
    const auto suppressed = b().retriggerSuppressed(0);
    EXPECT_FALSE(suppressed.empty());
    // The first three windows are not longer than 20 ms. The last one just is, but it is still too
    // short to reach from one spike to the next, so its list is empty as well.
    for (const float ms : {20.0f, 19.0f, 0.0f, 20.01f}) {
        b().setDetectionParams({0.187928f, 0.0f, ms, 0.187928f});
        EXPECT_TRUE(b().retriggerSuppressed(0).empty()) << ms;
    }
    EXPECT_TRUE(b().retriggerSuppressed(6).empty());
    // With the classifier on, its own list is handed out with the hits' velocities.
    session.editState.classifierEnabled = 1;
    session.editState.classifierReady = 1;
    b().detectionOptions.classification = 1;
    b().detectionOptions.classifier = 1;
    hit(0, 0, 5000, 0.7f);
    // Frame 5000 has a hit to take the velocity 0.7 from; 6000 has none, so it is listed with
    // velocity 0.
    session.editState.suppressedFrames[0] = {5000, 6000};
    const auto listed = b().retriggerSuppressed(0);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].velocity, 0.7f);
    EXPECT_EQ(listed[1].velocity, 0.0f);
    EXPECT_EQ(b().laneSuppressedFrames(0), (std::vector<std::int64_t>{5000, 6000}));
    session.fullKit = 1;
    EXPECT_TRUE(b().retriggerSuppressed(0).empty());
    EXPECT_TRUE(b().laneSuppressedFrames(0).empty());
}

TEST_F(Redetect, CandidatesAreTheOnsetsThatMadeNoHit)
{
    frames(0, 4) = spikeFrames(600, 100, 6);
    const auto candidates = b().detectCandidates(4);
    // detectCandidates takes only a lane, so its settings come from the backend. The reference run
    // spells out the same values, and a change of those defaults has to be made here too.
    edit::DetectSettings s = detectSettings();
    s.threshold = 0.187928f;
    s.detailFactor = 0.5f;
    s.retriggerMs = 42.0f;
    const edit::DetectResult whole = edit::SessionBackend::detectHits(frames(0, 4), 0, 600 * 256, s, 0, 0);
    // Guards the loop below, which would pass without checking anything if both lists were empty.
    ASSERT_FALSE(candidates.empty());
    ASSERT_EQ(candidates.size(), whole.candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        EXPECT_EQ(candidates[i].frame, whole.candidates[i].frame);
        for (const auto& h : whole.hits)
            EXPECT_NE(h.frame, candidates[i].frame);
    }
    EXPECT_TRUE(hitFrames(session, 4).empty());    // nothing is committed
    EXPECT_TRUE(b().detectCandidates(3).empty());  // no frames
    EXPECT_TRUE(b().detectCandidates(6).empty());
}

TEST_F(Redetect, LiveHitsShowOutsideTaggedSpansAndNeverInKitMode)
{
    map::resetSpanSet(session.spanSets[0], 1000000);
    map::tagLaneSpans(session.spanSets[0], 1, 0, 20000, 5);
    map::LiveCandidate in{};
    in.frame = 10000;
    map::LiveCandidate out{};
    out.frame = 50000;
    out.q = 0.6f;
    out.windowOffset = 2300;
    map::LiveCandidate skipped{};
    skipped.frame = 60000;
    skipped.skip = 1;
    map::LiveCandidate late{};
    late.frame = 2000000;
    // Each candidate tests one rule: `in` lies inside the tagged span, `skipped` carries the skip
    // flag and `late` lies past the set's end at 1000000. Only `out` is left to show.
    session.liveCandidates[1] = {in, out, skipped, late};
    const auto marks = b().laneLiveHits(1);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].displayFrame, 50000 - 3);
    EXPECT_EQ(marks[0].delta, -3);
    EXPECT_EQ(marks[0].level, 0.6f);
    session.fullKit = 1;
    EXPECT_TRUE(b().laneLiveHits(1).empty());
    EXPECT_TRUE(b().laneLiveHits(6).empty());
}

// The smallest host a run accepts here: it reports no restriction, and its lanes have an empty
// engine view.
struct CountingHost final : map::MapRunHost {
    std::uint8_t mapSpanOnly() const noexcept override { return 0; }
    std::uint8_t mapResultsBlocked() const noexcept override { return 0; }
    map::LaneEngineView laneEngine(int) const noexcept override { return {}; }
};

TEST_F(Redetect, HoldingCancelsTheRunsAndReleasingStartsThePendingLanes)
{
    CountingHost host;
    session.runHost = &host;
    auto source = std::make_shared<map::finish::Fsa6>();
    // Reports no captured spans and reads no samples, so the run started on release has no audio
    // to work on.
    source->capturedSpans = [](const map::FrameSpan&, std::vector<map::finish::KeyedSpan>&, const std::atomic<bool>*) { return false; };
    source->readCaptured = [](std::int64_t, std::int64_t, std::vector<float>&, const std::atomic<bool>*) { return 0; };
    session.finishingStageProvider = [source](unsigned char) { return source; };
    // The local pointer keeps the job alive after the session lets go of it, so its cancelled
    // state can still be read.
    auto running = std::make_shared<map::MapJob>();
    session.currentJob[2] = running;
    b().setAnalysisHold(true);
    EXPECT_TRUE(running->cancelled());
    EXPECT_EQ(session.currentJob[2], nullptr);
    EXPECT_EQ(session.holdRuns, 1);
    // Held, a run only records its range.
    session.runLaneMap(host, 4, 0, 48000, false, 0.2f, 42.0f, 0.5f);
    EXPECT_EQ(session.pendingSpans[4].size(), 1u);
    EXPECT_EQ(session.laneStats[4].runsStarted, 0u);
    b().setAnalysisHold(false);
    EXPECT_EQ(session.holdRuns, 0);
    // The release starts only lanes with a recorded range: lane 4 has one, lane 3 does not.
    EXPECT_EQ(session.laneStats[4].runsStarted, 1u);
    EXPECT_EQ(session.laneStats[3].runsStarted, 0u);
    // The destructor lets a held analysis go.
    b().setAnalysisHold(true);
    backend.reset();
    EXPECT_EQ(session.holdRuns, 0);
    // The host lives on this function's stack while the session belongs to the fixture, so the
    // pointer must be cleared before the host goes.
    session.runHost = nullptr;
}

TEST_F(Redetect, CoverageIsTheSettledPartOfTheAnalysedFramesPlusThePendingWindows)
{
    session.analysisFactor = 4;
    // One step is 256 * 4 = 1024 frames, so {0, 10} becomes [0, 10240) and 20 becomes 20480. The
    // huge end is max / 100, and times 1024 it would exceed 64 bits.
    session.featureSets[0].covered[3] = {{0, 10}, {20, std::numeric_limits<std::int64_t>::max() / 100}};
    map::resetSpanSet(session.spanSets[0], std::numeric_limits<std::int64_t>::max());
    // The two tags differ but touch at 30000, and coverage treats them as one settled stretch from
    // 5000 to 40000.
    map::tagLaneSpans(session.spanSets[0], 3, 5000, 30000, 1);
    map::tagLaneSpans(session.spanSets[0], 3, 30000, 40000, 2);
    // The first window overlaps the end of the settled stretch and extends it to 45000. The second
    // stands alone and, though listed later, comes first in the sorted result.
    session.spanSets[0].pending[3] = {{39000, 45000}, {100, 200}};
    const auto spans = b().laneCoverage(3, false);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].start, 100);
    EXPECT_EQ(spans[0].end, 200);
    EXPECT_EQ(spans[1].start, 5000);   // settled [5000, 40000) over analysed [0, 10240)
    EXPECT_EQ(spans[1].end, 10240);
    EXPECT_EQ(spans[2].start, 20480);  // and over [20480, ...), joined with a pending window
    EXPECT_EQ(spans[2].end, 45000);
    // The frame counts saturate instead of wrapping.
    const auto analysed = edit::analysedSpans(session.featureSets[0].covered, 3, 4);
    EXPECT_EQ(analysed.back().end, std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(b().laneCoverage(6, false).empty());
    EXPECT_TRUE(b().laneCoverage(3, true).empty());
}

TEST_F(Redetect, ReanalysisKeepsTheSurvivingEditsAndIsRefusedWhilePlaying)
{
    bool reanalysed = false;
    b().reanalysedHook = [&] { reanalysed = true; };
    hit(0, 0, 9000, 0.5f, 1800);
    hit(0, 0, 12000);
    session.mapStates[0].lanes[0].onsets[9000] = 1800;
    frames(0, 0, 50);
    frames(1, 2, 70);
    b().moveHit(0, 9000, 40);   // survives
    b().addHit(0, 15000, 0, 0.5f);  // a manual add: dropped
    // Forgets the rebuilds caused by the edits above, so the count at the end belongs to the
    // reanalysis.
    rebuilds.clear();

    engine->stage.transportPlaying.store(1);
    EXPECT_FALSE(b().reanalyseAudioMap());
    EXPECT_FALSE(b().reanalyseKitMap());
    // Each of the two refusals writes its own line, with number 800, which is 0x0320.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], diag::formatEvent(800, diag::EventValues{}.add(0).add(0).add(0).add(0).add(0)));
    EXPECT_EQ(lines[0].rfind("D 0x0320", 0), 0u);
    EXPECT_EQ(b().redetectLoss(false).addedHits, 0);  // nothing is reported while playing
    engine->stage.transportPlaying.store(0);
    // redetectLoss only predicts: the added hit would be lost and the move kept, and the map is
    // still unchanged when the reanalysis runs.
    EXPECT_EQ(b().redetectLoss(false).addedHits, 1);
    EXPECT_EQ(b().redetectLoss(false).keptEdits, 1);

    lines.clear();
    EXPECT_TRUE(b().reanalyseAudioMap());
    EXPECT_TRUE(reanalysed);
    ASSERT_EQ(lines.size(), 1u);
    // The 50 and 70 are the sizes of the two feature sets filled above, taken before they are
    // cleared.
    EXPECT_EQ(lines[0], diag::formatEvent(801, diag::EventValues{}.add(2).add(1).add(50).add(70).add(1)));
    EXPECT_EQ(lines[0].rfind("D 0x0321 ", 0), 0u);
    EXPECT_TRUE(session.mapStates[0].lanes[0].hits.empty());
    EXPECT_TRUE(session.featureSets[0].features[0].empty());
    // The hits and features are gone, yet the move event and the onset index of frame 9000 remain;
    // both refer to the hit by frame and so do not need it to exist.
    ASSERT_EQ(events(0).size(), 1u);
    EXPECT_EQ(events(0)[0].kind, 2);
    EXPECT_EQ(events(0)[0].flags, 0x21);
    EXPECT_EQ(session.mapStates[0].lanes[0].onsets.at(9000), 1800);
    ASSERT_EQ(rebuildCount(), 1);

    // In the kit state both are refused without a line.
    lines.clear();
    b().setViewMode(true, false);
    EXPECT_FALSE(b().reanalyseAudioMap());
    EXPECT_FALSE(b().reanalyseKitMap());
    EXPECT_TRUE(lines.empty());
    b().setViewMode(false, false);
    event(1, 3, 1, 100, 1);
    hit(1, 1, 100);
    EXPECT_TRUE(b().reanalyseKitMap());
    EXPECT_EQ(lines.back(), diag::formatEvent(801, diag::EventValues{}.add(1).add(0).add(0).add(0).add(1)));
    EXPECT_TRUE(b().hasCommittedMap());
}

}  // namespace
}  // namespace kv6::test
