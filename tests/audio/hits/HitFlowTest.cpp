/*
 * Follows drum hits through a lane, from synthetic tracks, hand-built scoring windows and external
 * triggers to the list of hits each block returns. Apart from the decimation table, the tests
 * build a LayerEngine with a HitProduction, feed it 512-sample blocks and compare what comes back
 * with positions on the engine timeline. A hit has a due position and waits in a queue until the
 * block that holds it is processed. The tests write straight into HitProduction's fields between
 * blocks, so a setting, overlay or host time must be in place before the processBlock call that is
 * to see it. Counters and logs then account for hits that were late, refused, dropped or
 * superseded.
 */
#include "audio/engine/LaneEngine.h"
#include "audio/hits/HitProduction.h"
#include "audio/voices/LayerEngine.h"

#include "../../analysis/detect/DrumTrack.h"
#include "../detect/TableSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

using detect::HitEntry;
using detect::HitSource;

constexpr std::int32_t kBlock = 512;
// Without a window analysis a hit waits look-ahead - window length = 3528 - 2304 samples.
constexpr std::int64_t kDelay = 3528 - 2304;

// Three samples; the selection table plays sample 1 for every hit.
struct Kit {
    SelectionTable table = test::makeTable({1.0f}, {{{1, 1}, {1}}});
    VoiceInstrument instrument;
    Kit()
    {
        // This count bounds the choice edits: further down, an edit to sample 2 is taken, while
        // one to sample 9 leaves the table's choice standing.
        instrument.sampleCount = 3;
        instrument.selection = &table;
    }
    // The instrument holds the address of this object's own table, so a copy would point into the
    // Kit it was copied from. Deleting the copy constructor also leaves no implicit move, so a Kit
    // stays at the address an engine was given.
    Kit(const Kit&) = delete;
};

// Settings for detector A with decimation switched on, which is why the test over several rates
// can expect a factor of 2 at 96000 and 8 at 384000.
detect::DetectorConfig detectorA(double rate)
{
    detect::DetectorConfig c;
    c.rate = static_cast<float>(rate);
    c.adaptive = 1;
    c.decimate = 1;
    c.trackPeakOdf = 1;
    return c;
}

// The kit stays owned by the caller and the engine gets only the address of its instrument, so the
// Kit must live as long as blocks are processed. Each test declares it before the engine for that
// reason: locals are destroyed in reverse order.
std::unique_ptr<LayerEngine> makeEngine(const Kit* kit, double rate = 44100.0)
{
    auto e = std::make_unique<LayerEngine>();
    e->sampleRate = static_cast<float>(rate);
    e->setInstrument(kit != nullptr ? &kit->instrument : nullptr);
    e->resync();  // adopted now, so the first block keeps the windows handed to it
    HitProductionConfig config;
    config.rate = rate;
    config.maxBlock = kBlock;
    // The object returned here is the one the tests reach later as engine->production. Detector A
    // is installed on it from the start; a test that wants detector B replaces it with
    // useDetectorB. The expectation makes a refused configuration show up here and not as missing
    // hits later.
    HitProduction& h = e->prepareHitProduction(config);
    EXPECT_TRUE(h.useDetectorA(detectorA(rate), kBlock));
    return e;
}

// A window of the scoring pass with a click after its nominal onset.
detect::ScoringWindow window(std::int64_t start, float probability = 0.9f)
{
    // The tests below count from index 1024 as the onset: the hit position is start + 1024 and the
    // due position is 1224 samples after that. For window(0) this gives a hit at 1024 that is due
    // at 2248, which is block 4, offset 200.
    detect::ScoringWindow w;
    w.start = start;
    w.probability = probability;
    w.secondProbability = 0.25f;
    w.baseProbability = 0.5f;
    w.verdictFlag = 3;
    // The click falls from 0.9 at index 1300 to about 0.018 at index 1339. Its first sample is the
    // peak, so multiplying the whole window by a factor scales the measured level by the same
    // factor; the stem gain and threshold tests build on that.
    for (int i = 0; i < 40; ++i)
        w.samples[static_cast<std::size_t>(1300 + i)] = 0.9f * std::exp(-i / 10.0f);
    return w;
}

// A copy of a hit together with the block that returned it. An entry's offset counts from the
// start of its block, so the absolute position is block * kBlock + entry.offset.
struct Heard {
    std::int64_t block;  // block index
    HitEntry entry;
};

// Runs `blocks` silent blocks from block `first`, collecting the hits.
struct Runner {
    LayerEngine& engine;
    // Silent input gives a detector nothing to find, so whatever is heard through a Runner comes
    // from the windows, triggers or posted hits that the test supplied itself.
    std::vector<float> silence = std::vector<float>(kBlock, 0.0f);
    // Grows over all calls of run and step and is never cleared, so later checks in a test must
    // count the hits of its earlier blocks too.
    std::vector<Heard> heard;

    // The block number is absolute and the Runner does not remember where it stopped. To continue
    // a timeline after run(0, 2), the caller passes 2 as the next first block.
    void run(std::int64_t first, std::int64_t blocks)
    {
        for (std::int64_t b = first; b < first + blocks; ++b)
            step(b);
    }
    // Returns the list of this one block for tests that look at its size or order, and also copies
    // its entries to heard.
    LayerEngine::HitList step(std::int64_t b)
    {
        const LayerEngine::HitList list =
            engine.processBlock(b * kBlock, {silence.data(), silence.data(), kBlock});
        for (std::int32_t i = 0; i < list.count; ++i)
            heard.push_back({b, list.entries[i]});
        return list;
    }
};

// The factor is a power of two, the smallest that brings the rate to 50000 or less. 100000 / 2 is
// exactly 50000 and keeps factor 2, while 100001 / 2 = 50000.5 is still too high and moves on to
// 4. Decimation switched off gives 1, and so does a rate that is not a number, for which no
// comparison holds.
TEST(HitDecimation, SmallestFactorAtOrBelowFiftyKilohertz)
{
    const struct {
        bool on;
        double rate;
        std::int32_t factor;
    } cases[] = {
        {true, 8000, 1},   {true, 44100, 1},  {true, 50000, 1},  {true, 50001, 2},  {true, 96000, 2},
        {true, 100000, 2}, {true, 100001, 4}, {true, 192000, 4}, {true, 200001, 8}, {true, 384000, 8},
        {false, 192000, 1}, {true, std::numeric_limits<double>::quiet_NaN(), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect::hitDecimation(c.on, c.rate), c.factor) << c.rate << " " << c.on;
}

TEST(HitFlow, DetectorAHitsCarryTheTrackOnsetsAndLogTheirPhase)
{
    const double rate = 44100.0;
    std::vector<test::DrumHit> hits = test::groove(0.25, 1);
    const test::DrumTrack track = test::makeDrumTrack(rate, 2.6, hits);
    const Kit kit;
    auto engine = makeEngine(&kit, rate);
    HitProduction& h = *engine->production;
    PhaseLog phase;
    // With a reference other than 0, a log that failed to subtract it would store different low
    // bytes and fail the comparison at the end.
    phase.reference = 100;
    h.phaseLog = &phase;

    std::vector<HitEntry> out;
    std::vector<std::int64_t> blockOf;
    // The division drops an incomplete last block: 1100 samples would give two blocks and leave 76
    // unread. The engine therefore never reads past the end of the track.
    const auto blocks = static_cast<std::int64_t>(track.samples.size()) / kBlock;
    for (std::int64_t b = 0; b < blocks; ++b) {
        h.hostTimeOffset = b * kBlock;  // the host timeline equals the engine timeline
        const float* x = track.samples.data() + b * kBlock;
        const LayerEngine::HitList list = engine->processBlock(b * kBlock, {x, x, kBlock});
        for (std::int32_t i = 0; i < list.count; ++i) {
            out.push_back(list.entries[i]);
            // The entry knows only its offset within the block, so the block index is kept beside
            // it to rebuild the absolute position.
            blockOf.push_back(b);
        }
    }
    // An assertion and not an expectation, because the loop below pairs hit i with onset i and
    // would read out of range or compare the wrong pairs if a hit were missing or doubled.
    ASSERT_EQ(out.size(), track.onsets.size());
    EXPECT_EQ(phase.written.load(), static_cast<std::uint32_t>(track.onsets.size()));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const detect::HitRecord& r = out[i].hit;
        EXPECT_EQ(r.sourceKind, static_cast<std::uint8_t>(HitSource::DetectorA));
        EXPECT_EQ(r.sampleChoice.sample, 1);
        EXPECT_EQ(r.hostPosition, r.hitPosition);
        // The onset lies within 2 ms of the synthesised one.
        EXPECT_NEAR(static_cast<double>(r.onsetHostPosition), static_cast<double>(track.onsets[i]), 0.002 * rate) << i;
        EXPECT_EQ(r.extraDelay, kDelay);
        // The hit sounds 1224 samples after its sound position, which is more than two blocks. It
        // is therefore often returned by a later block than the one its onset lies in.
        EXPECT_EQ(r.scheduledPosition, r.soundPosition + kDelay);
        EXPECT_EQ(blockOf[i] * kBlock + out[i].offset, r.scheduledPosition) << i;
        EXPECT_GT(r.level, 0.0f);
        EXPECT_TRUE(std::isfinite(r.level));
        // The log keeps only the low byte of the distance to the reference. A hit at 1000 with
        // reference 100 gives 900, and 900 & 0xFF is 132.
        const auto entry = phase.entries[i].load();
        EXPECT_EQ(entry, static_cast<std::uint16_t>((r.hitPosition - 100) & 0xFF)) << i;
    }
}

// Obtains the detector B settings by way of a lane: resetDetector fills a temporary LaneDetector
// for this rate and block size, and configureDetectorB works from the preset found in it. The
// reset has to come first, since the preset is read right after it.
detect::DetectorBConfig detectorB(float rate)
{
    render::LaneConfig lane;
    lane.sampleRate = rate;
    lane.mode = 1;
    lane.maximumBlock = kBlock;
    lane.block = kBlock;
    render::LaneDetector d;
    render::resetDetector(d, lane, 1);
    return detect::configureDetectorB(d.preset, 1, rate, 0.187928f, kBlock, false);
}

// Runs the same track twice, with window scoring off and on. The detector should find the same
// candidates both times; what changes is whether they become hits or are only recorded as
// superseded.
TEST(HitFlow, DetectorBTriggersAreHitsAndItsCandidatesEventsOrSuperseded)
{
    const double rate = 44100.0;
    const test::DrumTrack track =
        test::makeDrumTrack(rate, 2.0, {{0.2, test::Drum::Kick, 1.0f}, {0.7, test::Drum::Snare, 0.8f},
                                        {1.2, test::Drum::Kick, 0.9f}, {1.6, test::Drum::Snare, 1.0f}});
    const Kit kit;
    std::int32_t seen[2] = {0, 0};
    for (const bool scoring : {false, true}) {
        auto engine = makeEngine(&kit, rate);
        HitProduction& h = *engine->production;
        // Replaces the detector A that makeEngine installed, so the hits of this test come from
        // detector B.
        h.useDetectorB(detectorB(static_cast<float>(rate)));
        h.scoringEnabled = scoring;
        PhaseLog phase;
        phase.reference = 0;
        h.phaseLog = &phase;
        std::int32_t events = 0;
        std::vector<detect::HitRecord> hits;
        for (std::int64_t b = 0; (b + 1) * kBlock <= static_cast<std::int64_t>(track.samples.size()); ++b) {
            const float* x = track.samples.data() + b * kBlock;
            const LayerEngine::HitList list = engine->processBlock(b * kBlock, {x, x, kBlock});
            for (std::int32_t i = 0; i < list.count; ++i) {
                // A hit enters where its sound starts, never before its trigger's end.
                EXPECT_EQ(b * kBlock + list.entries[i].offset, list.entries[i].hit.scheduledPosition);
                EXPECT_GE(list.entries[i].hit.scheduledPosition, list.entries[i].hit.soundPosition);
                hits.push_back(list.entries[i].hit);
            }
            for (std::int32_t i = 0; i < h.eventCount; ++i) {
                // The same candidate carries a different outcome in the two passes: triggered with
                // reason 0 when scoring is off, not triggered with reason 5 when it is on.
                const detect::DetectionRecord& r = h.eventView[i];
                EXPECT_EQ(r.triggered, scoring ? 0 : 1);
                EXPECT_EQ(r.reason, scoring ? 5 : 0);
                EXPECT_EQ(r.windowLength, detect::kScoreWindowLength);
            }
            // The event view covers just the block that was processed last, so its count has to be
            // added up before the next block replaces it.
            events += h.eventCount;
        }
        seen[scoring ? 1 : 0] = events;
        // Detector B's hits come from its triggers; while windows are scored (kit mode's
        // verdicts) the scored windows are the hits instead, as for detector A.
        EXPECT_EQ(phase.written.load(), static_cast<std::uint32_t>(events));
        // With scoring on, no window was added by hand, so nothing can play. The triggers still
        // leave their traces: in the counter of superseded detector B triggers, in the scoring
        // counter and in the phase log. The remaining checks index into hits, which is empty here.
        if (scoring) {
            EXPECT_TRUE(hits.empty());
            EXPECT_EQ(h.counters.supersededB, track.onsets.size());
            EXPECT_EQ(h.scoring.superseded, static_cast<std::uint64_t>(events));
            continue;
        }
        ASSERT_EQ(hits.size(), track.onsets.size()) << scoring;
        EXPECT_EQ(h.counters.supersededB, 0u);
        for (std::size_t i = 0; i < hits.size(); ++i) {
            EXPECT_EQ(hits[i].sourceKind, static_cast<std::uint8_t>(HitSource::DetectorB));
            EXPECT_EQ(hits[i].sampleChoice.sample, 1);
            EXPECT_NEAR(static_cast<double>(hits[i].hitPosition), static_cast<double>(track.onsets[i]), 0.002 * rate)
                << i;
        }
        EXPECT_EQ(phase.written.load(), static_cast<std::uint32_t>(events));
        EXPECT_EQ(h.scoring.superseded, scoring ? static_cast<std::uint64_t>(events) : 0u);
        EXPECT_EQ(h.scoring.reasonCounters[5].load(), scoring ? static_cast<std::uint32_t>(events) : 0u);
    }
    // Equal counts in both passes show that scoring changes what becomes of a trigger and not how
    // many are found.
    EXPECT_EQ(seen[0], static_cast<std::int32_t>(track.onsets.size()));
    EXPECT_EQ(seen[0], seen[1]);
}

// The block stays at 512 samples for each rate, so it lasts 64 ms at 8000 and about 1.3 ms at
// 384000. The hits must be found whatever share of a stroke one block holds.
TEST(HitFlow, RatesFromEightTo384KilohertzFindTheHitsWithTheirFactor)
{
    const struct {
        double rate;
        std::int32_t factor;
    } cases[] = {{8000, 1}, {44100, 1}, {96000, 2}, {192000, 4}, {384000, 8}};
    for (const auto& c : cases) {
        const test::DrumTrack track = test::makeDrumTrack(
            c.rate, 1.5, {{0.3, test::Drum::Kick, 1.0f}, {0.9, test::Drum::Snare, 0.9f}});
        const Kit kit;
        auto engine = makeEngine(&kit, c.rate);
        HitProduction& h = *engine->production;
        std::vector<detect::HitRecord> hits;
        for (std::int64_t b = 0; (b + 1) * kBlock <= static_cast<std::int64_t>(track.samples.size()); ++b) {
            // Host time is moved along with the engine position before each block, so that the
            // host onset can be compared directly with the onset in the track.
            h.hostTimeOffset = b * kBlock;
            const float* x = track.samples.data() + b * kBlock;
            const LayerEngine::HitList list = engine->processBlock(b * kBlock, {x, x, kBlock});
            for (std::int32_t i = 0; i < list.count; ++i)
                hits.push_back(list.entries[i].hit);
        }
        // The factor agrees with the decimation table at the top: 384000 / 8 = 48000, and 8000
        // needs no decimation.
        EXPECT_EQ(h.factor, c.factor) << c.rate;
        ASSERT_EQ(hits.size(), track.onsets.size()) << c.rate;
        // The tolerance of 2 ms is counted in samples of the input rate, 16 at 8000 and 768 at
        // 384000. A position left in decimated samples would miss it by far.
        for (std::size_t i = 0; i < hits.size(); ++i)
            EXPECT_NEAR(static_cast<double>(hits[i].onsetHostPosition), static_cast<double>(track.onsets[i]),
                        0.002 * c.rate)
                << c.rate << " hit " << i;
    }
}

// A lane running detector B plays a scored window (the kit classifier's verdict) as
// detector A's lanes do: from the scheduled queue at its due.
TEST(HitFlow, OnADetectorBLaneAScoredWindowIsTheHit)
{
    const Kit kit;
    auto engine = makeEngine(&kit);
    HitProduction& h = *engine->production;
    h.useDetectorB(detectorB(44100.0));
    h.scoringEnabled = true;
    // The window goes in before the first block runs. Its hit lies at 1024 and is due at 2248, so
    // five blocks, 0 to 4, are just enough to hear it.
    ASSERT_TRUE(h.addScoringWindow(window(0)));
    Runner runner{*engine};
    runner.run(0, 5);
    ASSERT_EQ(runner.heard.size(), 1u);
    const detect::HitRecord& r = runner.heard[0].entry.hit;
    EXPECT_EQ(r.sourceKind, static_cast<std::uint8_t>(HitSource::ScoredWindow));
    EXPECT_EQ(runner.heard[0].block * kBlock + runner.heard[0].entry.offset, 1024 + kDelay);
    EXPECT_FLOAT_EQ(r.windowProbability, 0.9f);
}

// A separated stem is quieter than its drum: a loud stroke and one at a third
// of it on a quiet stem play in the strokes' order and range, not the stem's.
TEST(HitFlow, KitModePlaysAWindowsPeakTimesTheLanesStemGain)
{
    // A gain of 0 means that no gain is applied, so the peak is played as measured. Otherwise the
    // level is peak times gain, limited to 1: with gain 25 the loud stroke would reach 0.06 * 25 =
    // 1.5 and plays at 1, while the soft one plays at 0.02 * 25 = 0.5.
    const struct {
        const char* name;
        float gain;
        float loud, soft;  // the levels played
    } cases[] = {
        {"as measured", 0.0f, 0.06f, 0.02f},
        {"a quiet stem's gain", 10.0f, 0.6f, 0.2f},
        {"no harder than the hardest", 25.0f, 1.0f, 0.5f},
    };
    for (const auto& c : cases) {
        const Kit kit;
        auto engine = makeEngine(&kit);
        HitProduction& h = *engine->production;
        h.scoringEnabled = true;
        h.stemLevelGain = c.gain;
        for (const float peak : {0.06f, 0.02f}) {
            // The start positions fix the order of the two hits. The loud window is due at -752
            // and plays late at offset 0, the soft one is due at 248, so heard[0] is the loud one.
            detect::ScoringWindow w = window(peak > 0.05f ? -3000 : -2000);
            // The window's own peak is 0.9, so dividing by it first makes the new peak exactly the
            // wanted value.
            for (float& v : w.samples)
                v *= peak / 0.9f;
            ASSERT_TRUE(h.addScoringWindow(w));
        }
        Runner runner{*engine};
        runner.run(0, 2);
        ASSERT_EQ(runner.heard.size(), 2u) << c.name;
        // Only the played level carries the gain. The raw level stays at the measured peak in each
        // case, even where the played level was limited.
        const detect::HitRecord& loud = runner.heard[0].entry.hit;
        const detect::HitRecord& soft = runner.heard[1].entry.hit;
        EXPECT_NEAR(loud.level, c.loud, 1e-4f) << c.name;
        EXPECT_NEAR(soft.level, c.soft, 1e-4f) << c.name;
        // The peak stays the hit's raw level: what the bleed check compares with the stems.
        EXPECT_NEAR(loud.rawLevel, 0.06f, 1e-6f) << c.name;
        EXPECT_NEAR(soft.rawLevel, 0.02f, 1e-6f) << c.name;
    }
}

TEST(HitFlow, ScoredWindowsWaitInTheScheduledQueueAndMergeByDue)
{
    const Kit kit;
    auto engine = makeEngine(&kit);
    HitProduction& h = *engine->production;
    h.scoringEnabled = true;
    // due = start + 1024 + 1224: before the block (played late at 0), at 248, at 300, in block 4.
    for (const std::int64_t start : {-3000LL, -2000LL, 0LL, -1948LL})
        ASSERT_TRUE(h.addScoringWindow(window(start)));
    // The window starting at 0 was added third but is due last, at 2248. The one starting at -1948
    // is due at 300 and has to overtake it, so the order of adding must not decide the order of
    // playing.
    Runner runner{*engine};
    runner.run(0, 5);
    ASSERT_EQ(runner.heard.size(), 4u);
    // A due position before the block is raised to the block's start, and the amount cut off is
    // reported: the window starting at -3000 is due at -752, plays at offset 0 and is 752 samples
    // late. The last one is due at 2248 = 4 * 512 + 200.
    const struct {
        std::int64_t block;
        std::int32_t offset;
        std::int64_t start;
        std::int32_t lateBy;
    } want[] = {{0, 0, -3000, 752}, {0, 248, -2000, 0}, {0, 300, -1948, 0}, {4, 200, 0, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        // No host time is set in this test, and the hits then carry -1 as their host position. The
        // level is the click's peak of 0.9, unchanged.
        const Heard& got = runner.heard[i];
        const detect::HitRecord& r = got.entry.hit;
        EXPECT_EQ(got.block, want[i].block) << i;
        EXPECT_EQ(got.entry.offset, want[i].offset) << i;
        EXPECT_EQ(r.sourceKind, static_cast<std::uint8_t>(HitSource::ScoredWindow));
        EXPECT_EQ(r.hitPosition, want[i].start + 1024);
        EXPECT_EQ(r.lateBy, want[i].lateBy) << i;
        EXPECT_EQ(r.extraDelay, kDelay);
        EXPECT_FLOAT_EQ(r.windowProbability, 0.9f);
        EXPECT_FLOAT_EQ(r.windowSecondProbability, 0.25f);
        EXPECT_EQ(r.verdictFlag, 3);
        EXPECT_FLOAT_EQ(r.level, 0.9f);
        EXPECT_EQ(r.hostPosition, -1);
    }
    // The late window counts as queued as well, so the two counters overlap.
    EXPECT_EQ(h.counters.lateWindows, 1u);
    EXPECT_EQ(h.counters.queuedWindows, 4u);

    // Windows far ahead fill the 16 places; the rest are dropped and counted.
    for (std::int64_t b = 5; b < 8; ++b) {
        // Eight windows go in before each of three blocks, 24 in all. Each block takes the added
        // windows over into the scheduled queue, which makes room for the next eight. These
        // windows are due near 100000, so none leaves the queue by playing.
        for (std::int64_t k = 0; k < 8; ++k)
            ASSERT_TRUE(h.addScoringWindow(window(100000 + b * 100 + k)));
        runner.step(b);
    }
    // The first 16 of the 24 stay and the last 8 are counted as dropped. A dropped window does not
    // raise the queued counter, which stands at 4 + 16.
    EXPECT_EQ(h.scheduled.count, kScheduledHits);
    EXPECT_EQ(h.counters.queuedWindows, 4u + 16u);
    EXPECT_EQ(h.counters.droppedQueued, 8u);
    // No block runs between these calls, so the intake itself fills up. It takes kScoringWindows
    // windows and then refuses the next by returning false, although the scheduled queue was
    // already full before; the two limits are separate.
    for (std::int32_t k = 0; k < kScoringWindows; ++k)
        EXPECT_TRUE(h.addScoringWindow(window(0)));
    EXPECT_FALSE(h.addScoringWindow(window(0)));
}

TEST(HitFlow, EditsRemoveRelevelRechooseAndMoveHits)
{
    // One window with its event at 24 (host 24), due at 1248: block 2, offset 224.
    struct Case {
        const char* name;
        EditItem edit;
        bool removed;
        std::size_t hits;
        std::int64_t block;
        std::int32_t offset;
        std::int32_t sample;
        std::uint8_t editChoice;
        float level;
        std::int32_t lateBy;
    };
    // Each edit carries the level 0.3, but only the Level edit may apply it; the Choice and Move
    // cases still expect 0.9. The key 24 is the host position of the hit under test, the window
    // start -1000 plus 1024.
    const auto edit = [](EditType type, std::int64_t value) {
        EditItem e;
        e.key = 24;
        e.hitPosition = 24;
        e.type = static_cast<std::uint8_t>(type);
        e.value = value;
        e.level = 0.3f;
        return e;
    };
    // A move value is a distance and not a target. Moving by 100 turns the due position 1248 into
    // 1348, which is block 2, offset 324. Moving by -2000 gives -752, so the hit plays at the
    // start of block 0 and is 752 samples late. A choice that cannot be met leaves both the sample
    // and the editChoice mark as they would be without an edit.
    const Case cases[] = {
        {"no edit", EditItem{}, false, 1, 2, 224, 1, 0, 0.9f, 0},
        {"removed", EditItem{}, true, 0, 0, 0, 0, 0, 0.0f, 0},
        {"level", edit(EditType::Level, 0), false, 1, 2, 224, 1, 0, 0.3f, 0},
        {"choice", edit(EditType::Choice, 2), false, 1, 2, 224, 2, 1, 0.9f, 0},
        {"choice beyond the kit keeps the match", edit(EditType::Choice, 9), false, 1, 2, 224, 1, 0, 0.9f, 0},
        {"moved later", edit(EditType::Move, 100), false, 1, 2, 324, 1, 0, 0.9f, 0},
        {"moved before the block", edit(EditType::Move, -2000), false, 1, 0, 0, 1, 0, 0.9f, 752},
    };
    for (const Case& c : cases) {
        const Kit kit;
        auto engine = makeEngine(&kit);
        HitProduction& h = *engine->production;
        // HitProduction gets only the address of the overlay, so the overlay must stay alive and
        // in place while the blocks run.
        EditOverlay overlay;
        if (c.removed)
            overlay.lanes[3].removed = {24};
        else if (c.edit.type != 0)
            overlay.lanes[3].edits = {c.edit};
        h.overlay = &overlay;
        // The lane index selects which entry of overlay.lanes applies and must match the entry
        // filled above.
        h.lane = 3;
        h.scoringEnabled = true;
        // Edits are keyed by host position. With an offset of 0 in block 0 the hit at 24 gets host
        // position 24 and the key matches.
        h.hostTimeOffset = 0;
        ASSERT_TRUE(h.addScoringWindow(window(-1000)));
        Runner runner{*engine};
        runner.run(0, 4);
        ASSERT_EQ(runner.heard.size(), c.hits) << c.name;
        EXPECT_EQ(h.counters.removedHits, c.removed ? 1u : 0u) << c.name;
        // A removed hit leaves heard empty, so there is no first element to check.
        if (c.hits == 0)
            continue;
        const Heard& got = runner.heard[0];
        EXPECT_EQ(got.block, c.block) << c.name;
        EXPECT_EQ(got.entry.offset, c.offset) << c.name;
        EXPECT_EQ(got.entry.hit.sampleChoice.sample, c.sample) << c.name;
        EXPECT_EQ(got.entry.hit.editChoice, c.editChoice) << c.name;
        EXPECT_FLOAT_EQ(got.entry.hit.level, c.level) << c.name;
        EXPECT_EQ(got.entry.hit.lateBy, c.lateBy) << c.name;
        // The host position stays 24 even after a move: it identifies the hit, while the due
        // position says when it sounds.
        EXPECT_EQ(got.entry.hit.hostPosition, 24) << c.name;
    }
}

TEST(HitFlow, MovedHitLeavesTheListUnlessTheScheduledQueueIsFull)
{
    // Moving a hit beyond the current block needs a place in the scheduled queue. The second pass
    // takes all the places beforehand to show that the hit then plays at its old position and is
    // not lost.
    for (const bool full : {false, true}) {
        const Kit kit;
        auto engine = makeEngine(&kit);
        HitProduction& h = *engine->production;
        EditOverlay overlay;
        EditItem move;
        move.key = move.hitPosition = 1100;
        move.type = static_cast<std::uint8_t>(EditType::Move);
        // Added to the due position 1300, this gives 2300, which lies in block 4 and so outside
        // the block that finds the hit.
        move.value = 1000;
        overlay.lanes[0].edits = {move};
        h.overlay = &overlay;
        h.scoringEnabled = true;
        Runner runner{*engine};
        for (std::int64_t b = 0; b < 2; ++b) {
            // When full is set, two blocks with eight windows each fill the 16 places of the
            // queue. The windows are due near 100000 and are still waiting when the hit below is
            // posted.
            for (std::int64_t k = 0; full && k < 8; ++k)
                ASSERT_TRUE(h.addScoringWindow(window(100000 + b * 100 + k)));
            runner.step(b);
        }
        // A detector-A hit as step A leaves it in the pending queue, due at 1300.
        detect::HitRecord r;
        // The hit and host positions equal the edit's key of 1100, so the move applies to this
        // hit. The due position 1300 lies in block 2, which covers 1024 to 1535.
        r.hitPosition = r.soundPosition = 1100;
        r.scheduledPosition = 1300;
        r.hostPosition = 1100;
        r.sourceKind = static_cast<std::uint8_t>(HitSource::DetectorA);
        engine->hitQueue.post(r);
        // Blocks 0 and 1 have already run, so the host time is set to the start of block 2, the
        // next one to be processed.
        h.hostTimeOffset = 2 * kBlock;
        runner.run(2, 3);
        ASSERT_EQ(runner.heard.size(), 1u) << full;
        const Heard& got = runner.heard[0];
        // Without a free place the hit stays in the list of block 2 at offset 276. With one it
        // moves to block 4, offset 252, and its extra delay is worked out anew from the sound
        // position: 2300 - 1100 = 1200.
        if (full) {
            EXPECT_EQ(got.block, 2);
            EXPECT_EQ(got.entry.offset, 1300 - 2 * kBlock);
        } else {
            EXPECT_EQ(got.block, 4);  // due 1300 + 1000
            EXPECT_EQ(got.entry.offset, 2300 - 4 * kBlock);
            EXPECT_EQ(got.entry.hit.scheduledPosition, 2300);
            EXPECT_EQ(got.entry.hit.extraDelay, 2300 - 1100);
        }
    }
}

TEST(HitFlow, ExternalTriggersTakeTheirLeadAndKeep128DueHits)
{
    const Kit kit;
    auto engine = makeEngine(&kit);
    HitProduction& h = *engine->production;
    h.settings.externalTriggerMode = 1;
    // This setting does not decide when the hits below sound. The lead of 100 in the handover
    // does, as their alignTerm and offsets show.
    h.settings.externalLead = 2000;
    // The handover stores a bare pointer into this vector, which must not be resized or destroyed
    // while blocks are processed.
    const std::vector<std::int32_t> leads = {100};
    engine->handover.leads = leads.data();
    engine->handover.leadCount = 1;

    // Intake: out of the block, not finite, past 256.
    const struct {
        // For a block starting at 0, position -1 lies before it and 512 + 3528 = 4040 is the first
        // position too far ahead. A level that is not finite is refused even at a valid position.
        std::int64_t position;
        float level;
        bool taken;
    } intake[] = {
        {1000, 0.8f, true},
        {50, 0.6f, true},
        {-1, 0.5f, false},
        {kBlock + 3528, 0.5f, false},
        {60, std::numeric_limits<float>::quiet_NaN(), false},
        {70, std::numeric_limits<float>::infinity(), false},
    };
    for (const auto& t : intake)
        EXPECT_EQ(h.addExternalTrigger({t.position, t.level, 0, -1}, 0, kBlock), t.taken) << t.position;
    // All four refusals count as dropped. The two with a level that is not finite are counted a
    // second time in notFinite.
    EXPECT_EQ(h.counters.droppedTriggers, 4u);
    EXPECT_EQ(h.counters.notFinite, 2u);

    Runner runner{*engine};
    // The triggers were added with the later one first, and are heard in the order of their due
    // positions. The trigger at 50 is due at -50 and plays at offset 0; the one at 1000 is due at
    // 900, which is block 1, offset 388.
    runner.run(0, 2);
    ASSERT_EQ(runner.heard.size(), 2u);
    // Lead 100: due = position - 100, raised to the block start; lateBy what the start cut.
    EXPECT_EQ(runner.heard[0].block, 0);
    EXPECT_EQ(runner.heard[0].entry.offset, 0);
    EXPECT_EQ(runner.heard[0].entry.hit.lateBy, 50);
    EXPECT_EQ(runner.heard[1].block, 1);
    EXPECT_EQ(runner.heard[1].entry.offset, 900 - kBlock);
    const detect::HitRecord& r = runner.heard[1].entry.hit;
    EXPECT_EQ(r.sourceKind, static_cast<std::uint8_t>(HitSource::External));
    // The hit position of an external trigger lies the look-ahead of 3528 samples before the
    // position it was given, here at -2528.
    EXPECT_EQ(r.hitPosition, 1000 - 3528);
    EXPECT_EQ(r.alignTerm, 100);
    EXPECT_EQ(r.lateBy, 0);
    EXPECT_FLOAT_EQ(r.level, 0.8f);
    EXPECT_FLOAT_EQ(r.rawLevel, 0.8f);

    // 129 hits due in one block: the 129th is lost. 127 more triggers lie beyond
    // the block's horizon and wait in the list, which then holds 256.
    const std::int64_t later = 2 * kBlock + kBlock + 3000;
    // Positions 1024 to 1152 minus the lead of 100 give due positions from 924 to 1052. The early
    // ones are raised to 1024, so all 129 fall into block 2.
    for (std::int64_t k = 0; k < 129; ++k)
        ASSERT_TRUE(h.addExternalTrigger({2 * kBlock + k, 0.5f, 0, -1}, 2 * kBlock, kBlock));
    for (std::int64_t k = 0; k < 127; ++k)
        ASSERT_TRUE(h.addExternalTrigger({later, 0.5f, 0, -1}, 2 * kBlock, kBlock));
    // The position itself is valid. The call fails because 129 + 127 = 256 triggers already fill
    // the list.
    EXPECT_FALSE(h.addExternalTrigger({2 * kBlock, 0.5f, 0, -1}, 2 * kBlock, kBlock));
    // The counter is compared with its value just before the block, so only the loss in this block
    // is measured.
    const std::uint64_t droppedBefore = h.output.dropped;
    const LayerEngine::HitList list = runner.step(2);
    ASSERT_EQ(list.count, kOutputHits);
    EXPECT_EQ(h.output.dropped, droppedBefore + 1);
    // Many of these hits share offset 0. They must keep the order in which they were added, and
    // the one that finds no place is the last, at 1152.
    for (std::int32_t i = 0; i < list.count; ++i)
        EXPECT_EQ(list.entries[i].hit.hitPosition, 2 * kBlock + i - 3528) << i;
    EXPECT_EQ(h.triggerCount, 127);

    // The waiting triggers enter the delayed queue once inside the horizon;
    // leaving external-trigger mode empties it and counts every entry.
    runner.run(3, 2);
    // The triggers at 4536 are due at 4436, in block 8. After block 4 they have therefore left the
    // list but not yet sounded, and all 127 stand in the delayed queue.
    EXPECT_EQ(h.triggerCount, 0);
    EXPECT_EQ(h.delayed.count, 127);
    const std::uint64_t before = h.counters.droppedDelayed;
    // The mode is read when the next block runs, so the queue is emptied by the step that follows
    // and not by this assignment.
    h.settings.externalTriggerMode = 0;
    runner.step(5);
    EXPECT_EQ(h.delayed.count, 0);
    EXPECT_EQ(h.counters.droppedDelayed, before + 127);
}

TEST(HitFlow, RefusedAndNonFiniteWindowsAreRecordedCountedAndNeverHits)
{
    const Kit kit;
    auto engine = makeEngine(&kit);
    HitProduction& h = *engine->production;
    h.scoringEnabled = true;
    // The quiet window has a peak of 0.9 * 0.3 = 0.27 and falls below this threshold, while the
    // unchanged window with 0.9 passes.
    h.settings.levelThreshold = 0.5f;
    detect::ScoringWindow quiet = window(-2000);
    for (float& v : quiet.samples)
        v *= 0.3f;
    detect::ScoringWindow broken = window(-2000);
    // Index 1310 lies inside the click, which runs from 1300 to 1339. One such sample is enough to
    // refuse the whole window.
    broken.samples[1310] = std::numeric_limits<float>::quiet_NaN();
    detect::ScoringWindow unsure = window(-2000, std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE(h.addScoringWindow(quiet));
    ASSERT_TRUE(h.addScoringWindow(broken));
    ASSERT_TRUE(h.addScoringWindow(unsure));
    ASSERT_TRUE(h.addScoringWindow(window(-2000)));
    Runner runner{*engine};
    runner.step(0);
    // Refused windows are recorded as events too, in the order they were added, so a reason can be
    // matched to its window by index. Reason 6 is the level below the threshold, 11 a value that
    // is not finite, and 0 an accepted hit.
    ASSERT_EQ(h.eventCount, 4);
    const std::uint8_t reasons[] = {6, 11, 11, 0};
    for (std::int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(h.eventView[i].reason, reasons[i]) << i;
        EXPECT_EQ(h.eventView[i].triggered, reasons[i] == 0 ? 1 : 0) << i;
    }
    EXPECT_EQ(h.scoring.reasonCounters[6].load(), 1u);
    EXPECT_EQ(h.scoring.reasonCounters[11].load(), 2u);
    EXPECT_EQ(h.scoring.notFinite, 2u);
    ASSERT_EQ(runner.heard.size(), 1u);
    EXPECT_TRUE(std::isfinite(runner.heard[0].entry.hit.level));
    EXPECT_TRUE(std::isfinite(runner.heard[0].entry.hit.windowProbability));
}

TEST(HitFlow, NonFiniteInputNeverReachesAHitOrTheCaptureRing)
{
    const double rate = 44100.0;
    test::DrumTrack track =
        test::makeDrumTrack(rate, 1.5, {{0.3, test::Drum::Kick, 1.0f}, {0.9, test::Drum::Snare, 0.9f}});
    // Every 997th sample is spoiled, by turns with a NaN and a negative infinity: index 500 gives
    // 500 / 997 = 0 and a NaN, index 1497 gives 1 and an infinity. The step is shorter than two
    // blocks, so the bad values keep coming through the whole track.
    for (std::size_t i = 500; i < track.samples.size(); i += 997)
        track.samples[i] = (i / 997) % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                              : -std::numeric_limits<float>::infinity();
    // The loud sample is written after the loop, so it would replace a spoiled value that happened
    // to fall on the onset.
    const std::int64_t loud = track.onsets[0];
    track.samples[static_cast<std::size_t>(loud)] = 3.0f;  // beyond full scale: the ring holds it clamped
    const Kit kit;
    auto engine = makeEngine(&kit, rate);
    HitProductionConfig config;
    config.rate = rate;
    config.maxBlock = kBlock;
    config.captureLength = 4096;
    // Prepares the engine a second time, now with a capture ring. The returned reference is used
    // from here on, and the lane must still find its hits although no detector is installed again.
    HitProduction& h = engine->prepareHitProduction(config);
    std::vector<detect::HitRecord> hits;
    for (std::int64_t b = 0; (b + 1) * kBlock <= static_cast<std::int64_t>(track.samples.size()); ++b) {
        const float* x = track.samples.data() + b * kBlock;
        const LayerEngine::HitList list = engine->processBlock(b * kBlock, {x, x, kBlock});
        for (std::int32_t i = 0; i < list.count; ++i)
            hits.push_back(list.entries[i].hit);
        // The ring is checked in the very block that wrote the sample. It holds 4096 samples, so
        // eight blocks later the same place would have been overwritten.
        if (loud >= b * kBlock && loud < (b + 1) * kBlock) {
            EXPECT_EQ(h.captureRing[static_cast<std::size_t>(loud % 4096)], 1.0f);
        }
    }
    EXPECT_EQ(hits.size(), track.onsets.size());
    for (const detect::HitRecord& r : hits) {
        EXPECT_TRUE(std::isfinite(r.level) && std::isfinite(r.rawLevel) && std::isfinite(r.levelClamped));
        EXPECT_GE(r.scheduledPosition, r.hitPosition);
    }
    for (const float v : h.captureRing)
        EXPECT_TRUE(std::isfinite(v) && v >= -1.0f && v <= 1.0f);
    // The counter gives the total number of samples captured and does not wrap with the ring. The
    // incomplete last block is never processed, hence the rounding down to whole blocks.
    EXPECT_EQ(h.captureWritten, static_cast<std::uint64_t>(track.samples.size() / kBlock * kBlock));
}

// Compares each window that the lane copies at hand-over, sample by sample, with the track that
// was fed in. The ring is longer than the track, so both windows can still be read after the last
// block.
TEST(HitFlow, TheHandOverReadsTheWindowsHitProductionCaptured)
{
    const double rate = 44100.0;
    test::DrumTrack track =
        test::makeDrumTrack(rate, 1.2, {{0.3, test::Drum::Kick, 1.0f}, {0.9, test::Drum::Snare, 0.9f}});
    track.samples[static_cast<std::size_t>(track.onsets[1]) - 5] = 2.0f;  // both read it clamped
    const Kit kit;
    auto engine = makeEngine(&kit, rate);
    HitProductionConfig config;
    config.rate = rate;
    config.maxBlock = kBlock;
    config.captureLength = 1 << 17;  // the whole track
    engine->prepareHitProduction(config);

    // The lane reads its windows from the inline engine, with no ring of its own.
    auto lane = std::make_unique<LaneEngine>();
    // The lane borrows the engine and has no samples of its own. Here no block is run on the lane;
    // only distributeHit is called.
    lane->handover.inlineEngine = engine.get();
    auto stacked = std::make_unique<LayerEngine>();
    stacked->instrument = &kit.instrument;
    lane->handover.slots[0].engine.store(stacked.get());

    std::vector<detect::HitRecord> hits;
    std::int64_t lastBlock = 0;
    for (std::int64_t b = 0; (b + 1) * kBlock <= static_cast<std::int64_t>(track.samples.size()); ++b) {
        const float* x = track.samples.data() + b * kBlock;
        const LayerEngine::HitList list = engine->processBlock(b * kBlock, {x, x, kBlock});
        for (std::int32_t i = 0; i < list.count; ++i)
            hits.push_back(list.entries[i].hit);
        lastBlock = b * kBlock;
    }
    ASSERT_EQ(hits.size(), 2u);
    for (const detect::HitRecord& hit : hits) {
        SCOPED_TRACE(hit.hitPosition);
        // Hits are handed over after the whole track has run. Each call fills handover.scratch
        // anew, so the window must be compared before the next hit is distributed.
        lane->distributeHit(hit, lastBlock, true, false);
        ASSERT_EQ(stacked->hitQueue.incomingPending, 1);
        // Cleared by hand since the stacked engine processes no blocks here. Otherwise the second
        // hit would find the first still pending and the count would be 2.
        stacked->hitQueue.incomingPending = 0;
        for (std::int64_t k = 0; k < kHandoverWindow; ++k) {
            // The window ends with the hit itself: the last index gives p = hitPosition, and index
            // 0 lies kHandoverWindow - 1 samples earlier. Positions before the start of the track
            // read as 0, and louder samples are expected limited to the range from -1 to 1.
            const std::int64_t p = hit.hitPosition - (kHandoverWindow - 1) + k;
            const float want = p < 0 ? 0.0f : std::clamp(track.samples[static_cast<std::size_t>(p)], -1.0f, 1.0f);
            ASSERT_EQ(lane->handover.scratch[static_cast<std::size_t>(k)], want) << "window index " << k;
        }
    }
}

TEST(HitFlow, EngineWithoutAnAlgorithmIsResetNeverThrown)
{
    // Converting this type to a detector throws. The variant's emplace destroys the old detector
    // before it builds the new one, so a throw in between leaves it holding no alternative at all.
    struct Breaks {
        operator detect::OnsetDetectorB() const { throw 1; }
    };
    const Kit kit;
    auto engine = makeEngine(&kit);
    HitProduction& h = *engine->production;
    // Placed before the failure so that the reset has something to clear; the trigger count must
    // be 0 afterwards and nothing may be heard.
    ASSERT_TRUE(h.addExternalTrigger({10, 0.5f, 0, -1}, 0, kBlock));
    EXPECT_THROW(h.algorithm.emplace<detect::OnsetDetectorB>(Breaks{}), int);
    ASSERT_TRUE(h.algorithm.valueless_by_exception());
    Runner runner{*engine};
    EXPECT_NO_THROW(runner.step(0));
    EXPECT_EQ(h.counters.invalidAlgorithm, 1u);
    EXPECT_FALSE(h.algorithm.valueless_by_exception());
    // The block that finds the empty variant is spent on the reset, so the next one counts as the
    // first block again.
    EXPECT_TRUE(h.firstBlock);
    EXPECT_EQ(h.triggerCount, 0);
    EXPECT_TRUE(runner.heard.empty());
    // The counter stays at 1 over two more blocks, which shows that the reset left a usable
    // algorithm behind.
    EXPECT_NO_THROW(runner.run(1, 2));
    EXPECT_EQ(h.counters.invalidAlgorithm, 1u);
}

TEST(HitFlow, RebaseClearsTheGateMemoryAndRestartsAtTheNextBlock)
{
    const Kit kit;
    auto engine = makeEngine(&kit);
    HitProduction& h = *engine->production;
    h.useDetectorB(detectorB(44100.0f));
    PhaseLog phase;
    h.phaseLog = &phase;
    h.scoringEnabled = true;
    h.gateEnabled = true;
    // Its hit lies at -976 and is due at 248. The accepted hit leaves its mark in the gate's
    // memory, which the rebase then has to clear.
    ASSERT_TRUE(h.addScoringWindow(window(-2000)));
    Runner runner{*engine};
    runner.run(0, 2);
    EXPECT_EQ(h.hitOrigin, 0);
    EXPECT_NE(h.scoring.gateLastAccepted, std::numeric_limits<std::int64_t>::min());
    h.rebase(5000);
    // The smallest integer stands for no accepted hit yet. Zero could not, because it is a
    // possible hit position, and so are negative values such as -976.
    EXPECT_EQ(h.scoring.gateLastAccepted, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(phase.reference, 5000);
    // The jump from block 1 to block 40 stands for a host that restarts elsewhere. The origin must
    // be taken from the block that actually arrives, 40 * 512 = 20480, and not from the value
    // given to rebase.
    runner.step(40);
    EXPECT_EQ(h.hitOrigin, 40 * kBlock);
    EXPECT_FALSE(h.firstBlock);
}

TEST(HitFlow, DetectorAGoesOnAcrossATimelineRebase)
{
    const double rate = 44100.0;
    const test::DrumTrack track = test::makeDrumTrack(
        rate, 2.0, {{0.3, test::Drum::Kick, 1.0f}, {0.9, test::Drum::Snare, 0.9f}, {1.5, test::Drum::Kick, 0.8f}});
    const Kit kit;
    auto engine = makeEngine(&kit, rate);
    HitProduction& h = *engine->production;
    PhaseLog phase;
    h.phaseLog = &phase;
    const std::int64_t rebaseBlock = 50;  // 0.58 s: between the first and second hit
    const std::int64_t shift = rebaseBlock * kBlock;
    std::vector<std::int64_t> onsets;
    for (std::int64_t b = 0; (b + 1) * kBlock <= static_cast<std::int64_t>(track.samples.size()); ++b) {
        // The rebase comes before the first block of the new timeline. Position 25600 of the track
        // then becomes position 0, while the audio itself runs on without a gap.
        if (b == rebaseBlock)
            h.rebase(0);
        const std::int64_t start = b * kBlock - (b >= rebaseBlock ? shift : 0);  // the new timeline
        h.hostTimeOffset = start;
        const float* x = track.samples.data() + b * kBlock;
        const LayerEngine::HitList list = engine->processBlock(start, {x, x, kBlock});
        // Hits from the new timeline are shifted back by 25600 samples, so that all three can be
        // compared with the onsets of the uninterrupted track.
        for (std::int32_t i = 0; i < list.count; ++i)
            onsets.push_back(list.entries[i].hit.onsetHostPosition + (b >= rebaseBlock ? shift : 0));
    }
    EXPECT_EQ(phase.written.load(), 2u);  // logged from the rebase on
    ASSERT_EQ(onsets.size(), track.onsets.size());
    for (std::size_t i = 0; i < onsets.size(); ++i)
        EXPECT_NEAR(static_cast<double>(onsets[i]), static_cast<double>(track.onsets[i]), 0.002 * rate) << i;
}

TEST(HitFlow, KitChangeEmptiesTheQueuesAndCountsThem)
{
    const Kit first;
    // Both kits have the same content, so it is the handing over of another instrument that counts
    // as a change and not a difference in its samples.
    const Kit second;
    auto engine = makeEngine(&first);
    HitProduction& h = *engine->production;
    h.scoringEnabled = true;
    h.settings.externalTriggerMode = 0;
    for (std::int64_t k = 0; k < 5; ++k)
        ASSERT_TRUE(h.addScoringWindow(window(50000 + k)));
    Runner runner{*engine};
    // One block moves the windows from the intake into the scheduled queue. They are due near
    // 52000 and stay there until the kit changes.
    runner.step(0);
    ASSERT_EQ(h.scheduled.count, 5);
    // Three external triggers due after the next block wait in the delayed queue.
    h.settings.externalTriggerMode = 1;
    // The triggers lie from 3512 on, within the intake limit for block 1 of 1024 + 3528 = 4552, so
    // they are accepted and still waiting after that block.
    h.settings.externalLead = 3528;
    for (std::int64_t k = 0; k < 3; ++k)
        ASSERT_TRUE(h.addExternalTrigger({kBlock + 3000 + k, 0.5f, 0, -1}, kBlock, kBlock));
    runner.step(1);
    ASSERT_EQ(h.delayed.count, 3);
    ASSERT_EQ(h.scheduled.count, 5);
    // Unlike in makeEngine, no resync follows. The next block takes up the new kit itself, empties
    // both queues and adds their contents to the drop counters.
    engine->setInstrument(&second.instrument);
    runner.step(2);
    EXPECT_EQ(h.scheduled.count, 0);
    EXPECT_EQ(h.delayed.count, 0);
    EXPECT_EQ(h.counters.droppedQueued, 5u);
    EXPECT_EQ(h.counters.droppedDelayed, 3u);
    EXPECT_TRUE(runner.heard.empty());
}

}  // namespace
}  // namespace kv6::render

namespace kv6::render {
namespace {

// Gives an event its place on the engine timeline, since the event alone holds only an offset
// within its block.
struct Pretrigger {
    std::int64_t at;  // absolute position of the event
    PretriggerEvent event;
};

// Each detected hit of a lane that plays `lead` samples early gives one event,
// keyed as the hit: `lead` samples before the hit sounds, or at the start of
// the block that produced the hit when that is later. Without a lead, none.
TEST(HitFlow, PretriggerEventsComeLeadAheadOfEachHitOnce)
{
    const double rate = 44100.0;
    const test::DrumTrack track = test::makeDrumTrack(rate, 2.6, test::groove(0.25, 1));
    // A hit sounds 1224 samples after its sound position, which bounds how early it can be
    // announced. Leads of 1 and 600 leave enough time, and 4000 is longer than the whole delay, so
    // each event comes late. With 1224 the target is the sound position itself, and the result
    // depends on where the blocks fall; there only the general rule is checked.
    const struct {
        std::int32_t lead;
        bool allInTime;  // every event lands exactly lead samples ahead
        bool allLate;    // every event comes at offset 0 of the producing block
    } cases[] = {{0, false, false}, {1, true, false}, {600, true, false}, {1224, false, false}, {4000, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lead);
        const Kit kit;
        auto engine = makeEngine(&kit, rate);
        HitProduction& h = *engine->production;
        h.pretriggerLead = c.lead;
        std::vector<HitEntry> hits;
        std::vector<std::int64_t> starts;
        std::vector<Pretrigger> events;
        std::vector<std::pair<std::int64_t, std::int64_t>> producedIn;  // identity, block start
        const auto blocks = static_cast<std::int64_t>(track.samples.size()) / kBlock;
        for (std::int64_t b = 0; b < blocks; ++b) {
            // This gives each hit its own host position, which serves below as the key that joins
            // hit, log entry and event.
            h.hostTimeOffset = b * kBlock;
            const float* x = track.samples.data() + b * kBlock;
            const LayerEngine::HitList list = engine->processBlock(b * kBlock, {x, x, kBlock});
            for (std::int32_t i = 0; i < list.count; ++i) {
                hits.push_back(list.entries[i]);
                starts.push_back(b * kBlock + list.entries[i].offset);
            }
            // The log names the hits produced in this block, which may sound only blocks later. It
            // is read after each block because the next one writes its own.
            for (std::int32_t i = 0; i < h.logCount; ++i)
                producedIn.emplace_back(h.log[static_cast<std::size_t>(i)].hit.hostPosition, b * kBlock);
            const PretriggerEventView view = pretriggerEvents(h);
            for (std::int32_t i = 0; i < view.count; ++i) {
                ASSERT_GE(view.events[i].offset, 0);
                ASSERT_LT(view.events[i].offset, kBlock);
                if (i > 0) {
                    EXPECT_LE(view.events[i - 1].offset, view.events[i].offset) << "in offset order";
                }
                events.push_back({b * kBlock + view.events[i].offset, view.events[i]});
            }
        }
        ASSERT_EQ(hits.size(), track.onsets.size());
        if (c.lead == 0) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), hits.size());
        for (std::size_t i = 0; i < hits.size(); ++i) {
            const detect::HitRecord& r = hits[i].hit;
            const auto same = [&](const Pretrigger& p) { return p.event.key == r.hostPosition; };
            // Checked before find_if is dereferenced: exactly one event must carry the key,
            // neither none nor a repeat from a later block.
            ASSERT_EQ(std::count_if(events.begin(), events.end(), same), 1) << "hit " << i;
            const Pretrigger& p = *std::find_if(events.begin(), events.end(), same);
            std::int64_t produced = -1;
            for (const auto& [identity, block] : producedIn)
                if (identity == r.hostPosition)
                    produced = block;
            ASSERT_GE(produced, 0) << "hit " << i;
            // A hit that sounds at 10000 and was produced in the block starting at 9216 gets its
            // event at 9400 with a lead of 600. With a lead of 4000 the target of 6000 has passed,
            // and the event comes at 9216.
            EXPECT_EQ(p.at, std::max(starts[i] - c.lead, produced)) << "hit " << i;
            if (c.allInTime) {
                EXPECT_EQ(p.at, starts[i] - c.lead) << "hit " << i;
            }
            if (c.allLate) {
                EXPECT_EQ(p.at, produced) << "hit " << i;
            }
            EXPECT_EQ(p.event.position, r.hitPosition);
            EXPECT_EQ(p.event.secondPosition, r.hostPosition);
            EXPECT_EQ(p.event.reference, r.onsetHostPosition);
            EXPECT_EQ(p.event.velocity, r.levelClamped);
            // The flags of an event hold the source kind of its hit; the scored windows in the
            // next test give another value here.
            EXPECT_EQ(p.event.flags, static_cast<std::uint8_t>(HitSource::DetectorA));
        }
    }
}

// Scored windows wait in the scheduled queue across blocks: an event comes in
// the block its target falls in, even blocks after the window was scored; a
// window scored too late for its lead gets its event at once. Without a host
// time the key is the hit position.
TEST(HitFlow, PretriggerEventsOfQueuedWindowsComeInTheirOwnBlock)
{
    const Kit kit;
    auto engine = makeEngine(&kit);
    HitProduction& h = *engine->production;
    h.scoringEnabled = true;
    h.pretriggerLead = 300;
    // Dues 248 and 2248 (see the merge test above): targets -52 and 1948.
    ASSERT_TRUE(h.addScoringWindow(window(-2000)));
    ASSERT_TRUE(h.addScoringWindow(window(0)));
    Runner runner{*engine};
    std::vector<std::pair<std::int64_t, PretriggerEvent>> events;
    // The first target, -52, has passed when block 0 starts, so its event comes there at offset 0.
    // The second, 1948, falls into block 3 at offset 412, one block before its hit sounds in block
    // 4.
    for (std::int64_t b = 0; b < 5; ++b) {
        runner.step(b);
        const PretriggerEventView view = pretriggerEvents(h);
        for (std::int32_t i = 0; i < view.count; ++i)
            events.emplace_back(b, view.events[i]);
    }
    ASSERT_EQ(runner.heard.size(), 2u);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, 0);
    EXPECT_EQ(events[0].second.offset, 0);
    // Host time is not set here, so the key is the hit position, -976.
    EXPECT_EQ(events[0].second.key, -2000 + 1024);
    EXPECT_EQ(events[0].second.flags, static_cast<std::uint8_t>(HitSource::ScoredWindow));
    EXPECT_EQ(events[1].first, 3);
    EXPECT_EQ(events[1].second.offset, 1948 - 3 * kBlock);
    EXPECT_EQ(events[1].second.key, 1024);
    EXPECT_EQ(runner.heard[1].block * kBlock + runner.heard[1].entry.offset - h.pretriggerLead,
              3 * kBlock + events[1].second.offset);

    // A window already queued when the lane starts playing early, its target
    // passed, is announced at once, and only once.
    h.pretriggerLead = 0;
    ASSERT_TRUE(h.addScoringWindow(window(5 * kBlock - 1024 + 100)));  // due 5*512 + 100 + 1224
    // This block moves the window into the scheduled queue while the lead is still 0, so it is
    // queued without being announced.
    runner.step(5);
    EXPECT_EQ(pretriggerEvents(h).count, 0);
    h.pretriggerLead = 2000;  // target 3884 - 2000, before block 6
    // The target of 1884 lies before block 6, which starts at 3072, so the event comes at offset
    // 0. The next step must not repeat it, even though the hit is still queued when block 7
    // starts.
    runner.step(6);
    ASSERT_EQ(pretriggerEvents(h).count, 1);
    EXPECT_EQ(pretriggerEvents(h).events[0].offset, 0);
    runner.step(7);
    EXPECT_EQ(pretriggerEvents(h).count, 0);
    ASSERT_EQ(runner.heard.size(), 3u);
    EXPECT_EQ(runner.heard[2].block, 7);

    // A target exactly at a block's end belongs to the next block, at its offset 0,
    // never at offset `frames` of the block before.
    ASSERT_TRUE(h.addScoringWindow(window(10 * kBlock + 2000 - 1024 - kDelay)));  // due 10*512 + 2000
    // The lead is still 2000, so the due position 7120 gives the target 5120. That is the end of
    // block 9 and the first sample of block 10, and the counts per block show which of the two
    // announces it.
    std::vector<std::int32_t> counts;
    for (std::int64_t b = 8; b <= 11; ++b) {
        runner.step(b);
        const PretriggerEventView view = pretriggerEvents(h);
        counts.push_back(view.count);
        if (b == 10) {
            ASSERT_EQ(view.count, 1);
            EXPECT_EQ(view.events[0].offset, 0);
        }
    }
    EXPECT_EQ(counts, (std::vector<std::int32_t>{0, 0, 1, 0}));
}

}  // namespace
}  // namespace kv6::render
