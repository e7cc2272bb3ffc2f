/*
 * Checks the articulation stage from its arithmetic up to its request table. The first tests take
 * single steps: a measure becomes a zone, a rate becomes a window length, a random state becomes a
 * sample, and a shifted hit moves between a segment's list and the carry list. The later tests
 * share a fixture with one synthetic noise burst, whose captured length is set by hand so that
 * records and requests are seen waiting, measured or gone. Random state, carry lists, counters and
 * the request table run on from call to call, so many expected numbers rest on the calls before
 * them.
 */
#include "audio/pass/Articulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

struct ZoneCase {
    const char* name;
    std::uint8_t mode;
    float measure;
    std::int32_t zone;
};

TEST(ArticulationZones, SplitsBoundTheZonesAndATomMeasureOfZeroIsZoneTwo) {
    const ZoneCase cases[] = {
        {"hat below split 1", 1, 0.1f, 0}, {"hat at split 1", 1, 0.2f, 1},  {"hat at split 2", 1, 0.6f, 2},
        {"hat negative", 1, -1.0f, 0},     {"tom exactly 0", 2, 0.0f, 2},   {"tom negative", 2, -1.0f, 2},
        {"tom low", 2, 0.1f, 0},           {"tom at split 2", 2, 0.6f, 2}, {"tom at split 3", 2, 0.9f, 3},
        {"no mode", 0, 0.5f, -1},
    };
    for (const ZoneCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(articulationZone({c.mode, 0.2f, 0.6f, 0.9f}, c.measure), c.zone);
    }
}

struct WindowCase {
    double rate;
    int lane;
    std::int64_t window;
};

TEST(ArticulationWindows, ReadinessWindowsAndRequestBuffersFollowTheMeasureRate) {
    // The hat window is the longer of 60 ms and 24 frames. At 44,100 Hz that is 2646 against 24 x
    // 110 = 2640; at 400 Hz both come to 24. The tom's 2866 samples are just under 65 ms, and a
    // lane without a measure gets 0.
    const WindowCase windows[] = {
        {44100.0, kHatLane, 2646},  // 60 ms beats 24 frames of 110
        {44100.0, kTomLane, 2866},
        {400.0, kHatLane, 24},  // frames under 2 samples count as 1
        {44100.0, 0, 0},
    };
    for (const WindowCase& c : windows) EXPECT_EQ(articulationWindow(c.lane, c.rate), c.window) << c.rate;

    // The first two terms scale with the rate and the third stays 2304. At 192,000 Hz the hat's
    // are 20 ms (3840) and 94 ms (18,048), 24,192 in all, which is too long for the buffer. The
    // tom has no first term, and its 94 ms at 44,100 Hz are 4145.4, cut to 4145.
    const RequestGeometry big = requestGeometry(kHatLane, 192000.0);
    EXPECT_EQ(big.length, 3840 + 18048 + 2304);
    EXPECT_FALSE(big.fits);
    const RequestGeometry tom = requestGeometry(kTomLane, 44100.0);
    EXPECT_EQ(tom.length, 0 + 4145 + 2304);
    EXPECT_TRUE(tom.fits);
}

TEST(SampleDraws, ParkMillerStepsMatchTheMinimalStandardInBothModes) {
    // 10,000 Park-Miller steps from 1 give 1,043,618,065; mode 1 steps twice a draw.
    for (std::uint8_t mode : {1, 2}) {
        SampleDraw draw;
        draw.mode = mode;
        draw.state = 1;
        const int draws = mode == 1 ? 5000 : 10000;
        for (int i = 0; i < draws; ++i) {
            // A result equal to lastSample is drawn again, which would advance the state by extra
            // steps. No sample is -1, so resetting it before the call keeps the step count at
            // exactly 10,000 in both modes.
            draw.lastSample = -1;  // one draw per call
            draw.draw(1, 4, 0, 0, nullptr, 0);
        }
        EXPECT_EQ(draw.state, 1043618065u) << int{mode};
    }
}

TEST(SampleDraws, PcgDrawsFollowTheReferenceStream) {
    // The reference PCG32 stream seeded with 42 on sequence 54 starts
    // 0xa15c02b7, 0x7b47f409; a range of 2^30 + 1 turns an output o into
    // index 1 + round((o >> 1) / 2).
    SampleDraw draw;
    draw.mode = 0;
    draw.increment = (54u << 1u) | 1u;
    // This is the usual PCG32 seeding written out: one step from state 0 leaves just the
    // increment, then the seed 42 is added and a second step follows. The increment has to be odd,
    // hence the | 1 above.
    draw.state = ((0 * 6364136223846793005ull + draw.increment) + 42u) * 6364136223846793005ull + draw.increment;
    const std::int32_t span = (1 << 30) + 1;
    for (const std::uint32_t expected : {0xa15c02b7u, 0x7b47f409u}) {
        draw.lastSample = -1;
        draw.draw(1, span, 0, 0, nullptr, 0);
        // For the first output, 0xa15c02b7 >> 1 is 1,353,580,891; half of it is 676,790,445.5,
        // which rounds up to 676,790,446 and gives index 676,790,447. Indices count from 1. A
        // double holds these halves exactly, so the comparison can be exact.
        const auto index = static_cast<std::int64_t>(std::trunc(static_cast<double>(expected >> 1) / 2.0 + 0.5)) + 1;
        EXPECT_EQ(draw.lastIndex, index);
    }
}

TEST(SampleDraws, RepeatsAreRedrawnButASingleSampleCellStillYieldsItsSample) {
    const std::vector<std::int32_t> table = {11, 12, 13, 14, 15, 16};
    SampleDraw single;
    single.mode = 1;
    single.state = 7;
    // The arguments are the first index, the number of indices, the cell's start in the table and
    // the cell's size, then the table and its length. Index 1 of the cell at 2 is table[2], which
    // is 13. From the second call on, each draw repeats the last sample, so the redraws must give
    // up and return it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(single.draw(1, 1, 2, 1, table.data(), 6), 13);

    SampleDraw pair;
    pair.mode = 2;
    // The fixed state makes the run repeatable. With two samples, ten draws all hit the previous
    // one about once in 1024 calls, so over the 20 calls below another starting state has roughly
    // a 2% chance of showing a repeat.
    pair.state = 99;
    std::int32_t last = pair.draw(1, 2, 4, 2, table.data(), 6);
    for (int i = 0; i < 20; ++i) {
        const std::int32_t next = pair.draw(1, 2, 4, 2, table.data(), 6);
        EXPECT_NE(next, last);  // ten draws of two samples essentially never repeat
        EXPECT_TRUE(next == 15 || next == 16);
        last = next;
    }

    SampleDraw outside;
    outside.mode = 1;
    EXPECT_EQ(outside.draw(1, 1, 40, 1, table.data(), 6), 0);  // cell start past the table
}

TEST(SampleDraws, AlternateHandsSplitAFiveSampleCellThreeAndTwo) {
    // The result is the first index, counted from 1, and the number of indices, the pair that draw
    // takes first. Hands 0 and 1 get the lower part, which takes the odd sample: 1 to 3 of five.
    // Hands 2 and 3 get the rest: 4 to 5 of five, or 3 to 4 of four.
    EXPECT_EQ(handRange(0, 5), (std::array<std::int32_t, 2>{1, 3}));
    EXPECT_EQ(handRange(1, 5), (std::array<std::int32_t, 2>{1, 3}));
    EXPECT_EQ(handRange(2, 5), (std::array<std::int32_t, 2>{4, 2}));
    EXPECT_EQ(handRange(3, 4), (std::array<std::int32_t, 2>{3, 2}));
}

// Keeps the offset and the two absolute positions in step, since the carry code schedules by
// absolute position and works out a new offset for whichever segment the hit lands in.
detect::HitEntry entryAt(std::int64_t segmentStart, std::int32_t offset, std::int32_t sample = 1) {
    detect::HitEntry e;
    e.offset = offset;
    e.hit.scheduledPosition = segmentStart + offset;
    e.hit.soundPosition = segmentStart + offset;
    e.hit.sampleChoice.sample = sample;
    return e;
}

TEST(CarryOver, AHitShiftedPastTheSegmentReturnsInTheNextAtItsNewOffset) {
    ArticulationHitList list;
    CarryOverList carry;
    ArticulationCounters counters;
    detect::HitEntry e = entryAt(1000, 50);
    ASSERT_TRUE(shiftEntryLater(e, 30, false, counters));
    // The hit moves from 1050 to 1080, past the segment's end at 1064, so it goes to the carry
    // list and not to this segment's list. In the next segment it sits at 1080 - 1064 = 16.
    placeShiftedEntry(e, list, carry, counters, 1000, 64);
    EXPECT_EQ(list.count, 0);
    ASSERT_EQ(carry.count, 1);
    EXPECT_EQ(counters.carried, 1);
    EXPECT_EQ(counters.laterShiftTotal, 30);

    list.entries[0] = entryAt(1064, 10);
    list.entries[1] = entryAt(1064, 16);
    list.entries[2] = entryAt(1064, 20);
    list.count = 3;
    // The carried hit is merged by offset, behind an entry with the same offset. Among 10, 16 and
    // 20 it lands at index 2, and its extra delay of 30 tells it from the entry that was already
    // at 16.
    returnCarriedHits(carry, list, 4, 1064, 64);
    EXPECT_EQ(carry.count, 0);
    ASSERT_EQ(list.count, 4);
    EXPECT_EQ(list.entries[2].offset, 16);
    EXPECT_EQ(list.entries[2].hit.extraDelay, 30);  // after the equal offset
    EXPECT_EQ(list.entries[3].offset, 20);
}

TEST(CarryOver, HeldShiftsOnlyCountAndAFullCarryListClampsToTheLastSample) {
    ArticulationCounters counters;
    detect::HitEntry held = entryAt(0, 5);
    EXPECT_FALSE(shiftEntryLater(held, 12, true, counters));
    EXPECT_EQ(held.offset, 5);
    EXPECT_EQ(counters.heldShiftSum, 12);

    ArticulationHitList list;
    CarryOverList carry;
    carry.count = kCarryOverSize;
    detect::HitEntry e = entryAt(2000, 60);
    shiftEntryLater(e, 30, false, counters);
    // With the carry list full, a hit due at 2090 cannot wait for the next segment. It is played
    // on the last sample, 2063, and its extra delay shrinks from 30 to the 3 samples it really
    // moved.
    placeShiftedEntry(e, list, carry, counters, 2000, 64);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.entries[0].offset, 63);
    EXPECT_EQ(list.entries[0].hit.scheduledPosition, 2063);
    EXPECT_EQ(list.entries[0].hit.extraDelay, 3);
}

TEST(CarryOver, CarriedHitsWithoutAValidSampleOrKitAreDroppedAndLaterOnesWait) {
    ArticulationHitList list;
    CarryOverList carry;
    carry.entries[0] = entryAt(0, 500, 9);  // sample beyond the kit
    carry.entries[1] = entryAt(0, 900, 2);  // not yet due
    carry.entries[2] = entryAt(0, 70, 2);
    carry.count = 3;
    // The segment covers 64 to 127 and the kit has 4 samples. Sample 9 is dropped, the hit at 70
    // enters at offset 6, and the one due at 900 stays and closes up to index 0.
    returnCarriedHits(carry, list, 4, 64, 64);
    ASSERT_EQ(carry.count, 1);
    EXPECT_EQ(carry.entries[0].hit.scheduledPosition, 900);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.entries[0].offset, 6);

    // The remaining hit is due now, but with a kit of 0 samples it is discarded without being
    // listed.
    returnCarriedHits(carry, list, 0, 900, 64);
    EXPECT_EQ(carry.count, 0);
    EXPECT_EQ(list.count, 1);
}

// The measure points at setup, the host at the measure and the history at the audio vector.
// Members are destroyed in reverse order, so setup outlives its users, and the audio must not be
// resized after SetUp.
struct QueueFixture : ::testing::Test {
    std::unique_ptr<map::HitMeasureSetup> setup = std::make_unique<map::HitMeasureSetup>();
    map::HitMeasure measure;
    std::unique_ptr<LaneMeasureHost> host = std::make_unique<LaneMeasureHost>();
    LaneMeasureState lane;
    std::vector<float> audio;
    ArticulationCounters counters;
    QueueStageSettings settings{1, {1, 0.3f, 0.7f, 0.0f}};

    void SetUp() override {
        setup->prepare(44100.0);
        measure.configure(44100.0, 0.15f, setup.get(), nullptr);
        host->measure = &measure;
        audio.assign(40000, 0.0f);
        std::uint32_t x = 1;
        for (std::size_t i = 1000; i < audio.size(); ++i) {
            x = x * 1664525u + 1013904223u;
            // Silence up to 1000 puts the onset at a known place. The 24-bit value scales to -1 up
            // to just under 1 and fades by a factor of e every 5000 samples; unsigned wrap-around
            // makes the noise the same in each run.
            audio[i] = (static_cast<float>(x >> 8) / 8388608.0f - 1.0f) * std::exp(-(static_cast<float>(i) - 1000.0f) / 5000.0f);
        }
        lane.history = {audio.data(), 30000, 0, 1, 0};
    }
    // Only the written count moves, as the audio is already complete. The history spans 30,000
    // samples, so a count of 38,000 leaves 8000 as the oldest one held.
    void historyUpTo(std::int64_t written) { lane.history.written = written; }
    void queueAt(ArticulationQueue& queue, std::int64_t position) {
        detect::HitRecord r;
        r.onsetPosition = position;
        queue.records[static_cast<std::size_t>(queue.count++)] = r;
    }
};

TEST_F(QueueFixture, RecordsWaitForTheirWindowAndAreMeasuredTheSameHoweverTheBlocksFell) {
    const std::int64_t window = articulationWindow(kHatLane, 44100.0);
    std::vector<float> seen;
    for (const std::int64_t written : {1000 + window, std::int64_t{1000} + window + 4000}) {
        ArticulationQueue queue;
        queueAt(queue, 1000);
        historyUpTo(1000 + window - 1);  // one sample short
        runArticulationQueue(queue, *host, lane, kHatLane, settings, counters, [](const detect::HitRecord&) {
            ADD_FAILURE() << "handed over too early";
        });
        ASSERT_EQ(queue.count, 1);
        historyUpTo(written);
        runArticulationQueue(queue, *host, lane, kHatLane, settings, counters, [&](const detect::HitRecord& r) {
            seen.push_back(r.articulationLevel);
            EXPECT_EQ(r.articulationClass, articulationZone(settings.splits, r.articulationLevel));
        });
        EXPECT_EQ(queue.count, 0);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_GE(seen[0], 0.0f);
    // Exact equality is intended: with 2646 or 6646 samples available after the onset, the measure
    // must read the same window and do the same arithmetic.
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(counters.handedOver, 2);
    EXPECT_EQ(lane.hatOpennessPos, 1000);
}

TEST_F(QueueFixture, RecordsWithoutPositionOutOfHistoryOrUnmeasurableAreDropped) {
    ArticulationQueue queue;
    queueAt(queue, -1);
    queueAt(queue, 100);    // left the 30,000-sample history below
    queueAt(queue, 36000);  // not yet captured: waits
    historyUpTo(38000);
    int handed = 0;
    // Position -1 and position 100, which is below the oldest held sample 8000, are dropped. The
    // record at 36,000 needs samples up to 38,646, so it stays and moves to the front of the
    // queue.
    runArticulationQueue(queue, *host, lane, kHatLane, settings, counters, [&](const detect::HitRecord&) { ++handed; });
    EXPECT_EQ(handed, 0);
    EXPECT_EQ(counters.dropped, 2);
    ASSERT_EQ(queue.count, 1);
    EXPECT_EQ(queue.records[0].onsetPosition, 36000);

    // Measured, but articulation off or no zones: dropped.
    for (const QueueStageSettings off : {QueueStageSettings{0, {1, 0.3f, 0.7f, 0.0f}}, QueueStageSettings{1, {0, 0.3f, 0.7f, 0.0f}}}) {
        ArticulationQueue later;
        queueAt(later, 10000);
        runArticulationQueue(later, *host, lane, kHatLane, off, counters, [&](const detect::HitRecord&) { ++handed; });
        EXPECT_EQ(later.count, 0);
    }
    EXPECT_EQ(handed, 0);
    EXPECT_EQ(counters.dropped, 4);
}

}  // namespace
}  // namespace kv6::render

namespace kv6::render {
namespace {

TEST_F(QueueFixture, RequestsMeasureFromTheFoundOnsetOnceTheirBufferIsCaptured) {
    // The burst in the history starts at 1000; a request played a little
    // before it finds the same onset and so the same measure.
    // (Requests played at 1330 and 1400 search spans that both hold it.)
    const RequestGeometry g = requestGeometry(kHatLane, 44100.0);
    float early = -1.0f;
    float late = -1.0f;
    // The request's buffer starts preOffset + lead before the played position, so this count
    // leaves it one sample short of its end.
    historyUpTo(1400 + g.length - g.preOffset - g.lead - 1);
    EXPECT_EQ(measureRequest(*host, lane.history, kHatLane, 1400, early), RequestOutcome::Waiting);
    historyUpTo(29000);
    ASSERT_EQ(measureRequest(*host, lane.history, kHatLane, 1400, early), RequestOutcome::Measured);
    ASSERT_EQ(measureRequest(*host, lane.history, kHatLane, 1330, late), RequestOutcome::Measured);
    EXPECT_EQ(early, late);
    EXPECT_GE(early, 0.0f);

    historyUpTo(40000);  // the 30,000-sample history no longer holds the start
    EXPECT_EQ(measureRequest(*host, lane.history, kHatLane, 1400, early), RequestOutcome::Gone);
    // The geometry is worked out from the measure's current rate, so raising it here is enough to
    // make the buffer too long. That gives Failed, not Waiting, as no further audio would help.
    host->measure->rate = 192000.0;  // a hat buffer of 24,192 samples cannot fit
    EXPECT_EQ(measureRequest(*host, lane.history, kHatLane, 20000, early), RequestOutcome::Failed);
}

}  // namespace
}  // namespace kv6::render

namespace kv6::render {
namespace {

TEST_F(QueueFixture, RequestTableFollowsTheTimelineAndPublishesMeasures) {
    auto table = std::make_unique<ArticulationRequestTable>();
    const std::array<const AnalysisHistory*, 2> histories{&lane.history, &lane.history};
    const std::array<std::uint8_t, 2> automatic{1, 1};
    const RequestGeometry g = requestGeometry(kHatLane, 44100.0);
    const std::int64_t notYet = 1400 + g.length - g.preOffset - g.lead - 1;

    // Made in segment 0 while its buffer is not all captured: it waits, and a
    // continuing segment measures it.
    historyUpTo(notYet);
    ASSERT_TRUE(table->request(kHatLane, 5, 77, 1400));
    EXPECT_TRUE(table->request(kHatLane, 5, 77, 1400)) << "listed once";
    runArticulationRequests(*table, *host, histories, automatic, 0, 0, 512);
    EXPECT_EQ(table->counts[0], 1);
    historyUpTo(29000);
    // Both start positions follow on from the previous call by its 512 frames, which marks the
    // segment as continuing and keeps the waiting request alive.
    runArticulationRequests(*table, *host, histories, automatic, 512, 512, 512);
    EXPECT_EQ(table->counts[0], 0);
    ASSERT_EQ(table->resultWrite.load(), 1);
    EXPECT_EQ(table->results[0].id, 5);
    EXPECT_EQ(table->results[0].lane, kHatLane);
    EXPECT_EQ(table->results[0].frame, 77);
    EXPECT_GE(table->results[0].measure, 0.0f);

    // A waiting request does not survive a jump of the timeline.
    historyUpTo(notYet);
    table->request(kHatLane, 6, 78, 1400);
    runArticulationRequests(*table, *host, histories, automatic, 1024, 1024, 512);
    EXPECT_EQ(table->counts[0], 1);
    historyUpTo(29000);
    // A continuing segment would start at 1536. The jump drops the request even though its buffer
    // is now fully captured.
    runArticulationRequests(*table, *host, histories, automatic, 4096, 9000, 512);
    EXPECT_EQ(table->counts[0], 0);
    EXPECT_EQ(table->dropped, 1);

    // Made after a jump, its buffer starts before the new anchor: dropped.
    table->request(kTomLane, 7, 79, 1400);
    runArticulationRequests(*table, *host, histories, automatic, 20000, 30000, 512);
    EXPECT_EQ(table->counts[1], 0);
    EXPECT_EQ(table->dropped, 2);

    // With automatic articulation off the lane's requests are left alone.
    table->request(kTomLane, 8, 80, 25000);
    runArticulationRequests(*table, *host, histories, {1, 0}, 20512, 30512, 512);
    EXPECT_EQ(table->counts[1], 1);
    EXPECT_EQ(table->resultWrite.load(), 1);

    // A full list counts an overflow per lane.
    for (std::int32_t id = 100; table->counts[0] < kArticulationRequests; ++id) table->request(kHatLane, id, 0, 25000);
    EXPECT_FALSE(table->request(kHatLane, 999, 0, 25000));
    EXPECT_EQ(table->overflows[0], 1);
    EXPECT_EQ(table->overflows[1], 0);
}

}  // namespace
}  // namespace kv6::render
