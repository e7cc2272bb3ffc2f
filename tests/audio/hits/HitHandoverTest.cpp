// The hand-over of a lane's hits to its stacked layer engines: which slots take
// a hit, how each engine times and records it, the polarity search (linked
// engines, votes, the window decision against a real kit analysis), the
// capture-ring windows and the lane-event queue with its recent-event ring.
#include "audio/detect/HitMatching.h"
#include "audio/detect/KitAnalysis.h"
#include "audio/hits/HitHandover.h"
#include "audio/voices/LayerChoice.h"
#include "../detect/KitSynth.h"
#include "../detect/TableSynth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

// Drives the hand-over through lanes built by hand: a fixture wires raw engine pointers into lane
// slots, a capture ring is filled with known samples, a hit or lane event goes in, and the test
// reads the posted record, the due queue and the counters. Hits go in by distributeHit, lane
// events by queueLaneEvent, and two tests call decidePolarity or scoreHitWindow directly. Order
// matters within a test: the ring must hold the 2304-sample window that ends at the hit before the
// hit is distributed, and a second hit can move the first record out of the incoming place.
// Fixtures are built anew for each test or case, so counters start from zero.
constexpr std::int32_t kWin = kHandoverWindow;

// Puts one position into the hit, sound and scheduled fields and one level into the three level
// fields, so a test that needs them to differ must overwrite the field afterwards. The sample
// number counts from 1.
detect::HitRecord makeHit(std::int64_t position, float level, std::int8_t group, detect::HitSource source,
                          std::int32_t sample = 1)
{
    detect::HitRecord h;
    h.hitPosition = position;
    h.soundPosition = position;
    h.scheduledPosition = position;
    h.level = level;
    h.levelClamped = level;
    h.rawLevel = level;
    h.articulationClass = group;
    h.sourceKind = static_cast<std::uint8_t>(source);
    h.sampleChoice.sample = sample;
    return h;
}

// A lane with stacked engines that all play a four-sample kit without a
// selection table (hits keep their own sample).
struct Stack {
    // The lane keeps bare pointers to the inline engine and to the engines in its slots, so this
    // struct owns them all and has to outlive each call into the lane.
    std::unique_ptr<LaneEngine> lane = std::make_unique<LaneEngine>();
    // The lane's inline engine holds the capture ring the windows are read from.
    std::unique_ptr<LayerEngine> inlineEngine = std::make_unique<LayerEngine>();
    // Held by pointer so that a growing vector does not move an engine whose address a slot
    // already stores, and references returned by add stay valid.
    std::vector<std::unique_ptr<LayerEngine>> engines;
    // Shared by each engine that add creates, through a pointer into this struct. Changing it
    // changes all of them, and a Stack must not be moved once an engine has been added.
    VoiceInstrument kit;

    Stack()
    {
        kit.sampleCount = 4;
        inlineEngine->production = std::make_unique<HitProduction>();
        // The ring belongs to the production object, which therefore has to exist first. The 8192
        // samples exceed the longest fill in these tests, 8000, so no sample written through a
        // Stack is overwritten.
        prepareCapture(*inlineEngine->production, 8192);
        lane->handover.inlineEngine = inlineEngine.get();
    }

    HitProduction& ring() { return *inlineEngine->production; }

    // Sets up the slot before publishing the engine pointer, so the slot's masks and velocity
    // limits are already in place when the engine becomes visible. The defaults describe a plain
    // slot: no group mask, the full velocity range and mode 0.
    LayerEngine& add(int slot, std::uint8_t groupMask = 0, std::uint8_t low = 0, std::uint8_t high = 127,
                     std::uint8_t mode = 0)
    {
        engines.push_back(std::make_unique<LayerEngine>());
        LayerEngine& e = *engines.back();
        e.instrument = &kit;
        HandoverSlot& s = lane->handover.slots[static_cast<std::size_t>(slot)];
        s.groupMask = groupMask;
        s.velocityLow = low;
        s.velocityHigh = high;
        s.mode = mode;
        s.engine.store(&e);
        return e;
    }

    // Writes a ramp in which the sample at position i has the value i, beginning at position 0.
    // For a hit at 5000 the window is 2697 to 5000, so 6000 samples cover it.
    void fillCapture(std::int64_t count)
    {
        std::vector<float> v(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i)
            v[static_cast<std::size_t>(i)] = static_cast<float>(i);
        writeCapture(ring(), v.data(), static_cast<std::int32_t>(count));
    }
};

// Reports only that a record is waiting in the incoming place, not which hit posted it. After
// several hits the record itself has to be compared as well.
bool took(const LayerEngine& e) { return e.hitQueue.incomingPending != 0; }

// Each case gets a lane with a single engine in slot 5, so the two hand-over counters tell
// directly whether that slot admitted the hit and by which route.
TEST(HitHandover, ASlotTakesAHitOnlyWhenItsGroupsModeAndVelocityWindowAdmitIt)
{
    struct Case {
        const char* what;
        std::uint8_t groupMask, low, high, mode;
        std::uint8_t stackedMode, laneGroups;
        bool anyGroup, direct;
        float level;
        std::int8_t group;
        bool taken;
    };
    // The level is limited to 0..1, multiplied by 127 and rounded before it meets the inclusive
    // window: 0.5 gives 63.5 and so 64, 0.49 gives 62.23 and so 62, 0.9 gives 114. Bit n of a mask
    // stands for group n, so 0x02 admits group 1 and 0x04 names group 2.
    const Case cases[] = {
        {"no group mask, not any group", 0, 0, 127, 0, 0, 0, false, false, 0.5f, 0, false},
        {"full velocity range takes level 0", 0, 0, 127, 0, 0, 0, true, false, 0.0f, -1, true},
        {"full velocity range takes NaN as 0", 0, 0, 127, 0, 0, 0, true, false, std::nanf(""), -1, true},
        {"0.5 rounds half away to 64", 0, 64, 100, 0, 0, 0, true, false, 0.5f, -1, true},
        {"0.49 is 62, below the window", 0, 64, 100, 0, 0, 0, true, false, 0.49f, -1, false},
        {"above the window", 0, 0, 100, 0, 0, 0, true, false, 0.9f, -1, false},
        {"level above 1 counts as 127", 0, 127, 127, 0, 0, 0, true, false, 3.0f, -1, true},
        {"group in the slot mask", 0x02, 0, 127, 0, 0, 0, false, false, 0.5f, 1, true},
        {"group not in the slot mask", 0x02, 0, 127, 0, 0, 0, false, false, 0.5f, 2, false},
        {"no group never reaches a masked slot", 0xff, 0, 127, 0, 0, 0, true, false, 0.5f, -1, false},
        {"group 8 is no group", 0xff, 0, 127, 0, 0, 0, true, false, 0.5f, 8, false},
        {"plain slot yields the lane's stacked groups", 0, 0, 127, 0, 1, 0x04, true, false, 0.5f, 2, false},
        {"direct: a plain slot takes them", 0, 0, 127, 0, 1, 0x04, true, true, 0.5f, 2, true},
        {"mode 1 slot with stacked mode 2", 0, 0, 127, 1, 2, 0x04, true, false, 0.5f, 2, true},
        {"mode 2 slot with stacked mode 1", 0, 0, 127, 2, 1, 0x04, true, false, 0.5f, 2, true},
        {"mode 1 slot with stacked mode 1", 0, 0, 127, 1, 1, 0x04, true, false, 0.5f, 2, false},
        {"mode slot: group not in the lane mask", 0, 0, 127, 1, 2, 0x04, true, false, 0.5f, 3, false},
        {"mode slot: no group", 0, 0, 127, 1, 2, 0xff, true, false, 0.5f, -1, false},
        {"mode slot skipped with direct", 0, 0, 127, 1, 2, 0x04, true, true, 0.5f, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stack s;
        LayerEngine& e = s.add(5, c.groupMask, c.low, c.high, c.mode);
        s.lane->handover.stackedMode = c.stackedMode;
        s.lane->handover.groupMask = c.laneGroups;
        // No capture has been written here, and admitted detector A hits are still handed over; a
        // missing window does not keep a slot from taking a hit.
        s.lane->distributeHit(makeHit(10000, c.level, c.group, detect::HitSource::DetectorA), 9000, c.anyGroup, c.direct);
        EXPECT_EQ(took(e), c.taken);
        const HandoverCounters& n = s.lane->handover.counters;
        EXPECT_EQ(n.handedMasked + n.handedPlain, c.taken ? 1u : 0u);
        // Only a slot with its own group mask counts as masked. A slot admitted through its mode
        // has mask 0 and is counted as plain.
        EXPECT_EQ(n.handedMasked, c.taken && c.groupMask != 0 ? 1u : 0u);
    }
}

TEST(HitHandover, SlotsWithoutAnEngineOrKitAreSkippedAndEveryAdmittedEngineGetsItsOwnRecord)
{
    Stack s;
    LayerEngine& first = s.add(0);
    LayerEngine& noKit = s.add(1);
    // The engine stays in its slot but has no kit to play, which is a different reason for being
    // skipped than the empty slot 2.
    noKit.instrument = nullptr;
    s.lane->handover.slots[2].velocityLow = 0;  // slot 2 holds no engine
    LayerEngine& last = s.add(63);
    s.fillCapture(6000);
    s.lane->distributeHit(makeHit(5000, 0.7f, -1, detect::HitSource::DetectorA, 3), 4000, true, false);
    EXPECT_TRUE(took(first));
    EXPECT_FALSE(took(noKit));
    EXPECT_TRUE(took(last));
    // Slots 0 and 63 make the two; the skipped slots 1 and 2 add nothing to the count.
    EXPECT_EQ(s.lane->handover.counters.handedPlain, 2u);
    // Without a selection table the engine takes over the sample the hit carries, here 3.
    EXPECT_EQ(first.hitQueue.incoming.sampleChoice.sample, 3);
    EXPECT_EQ(last.hitQueue.incoming.hitPosition, 5000);
}

TEST(HitHandover, EachEngineChoosesItsOwnSampleAndAnInvalidChoiceMakesNoRecord)
{
    // One row; layers 1, 2 and 3 by level (0.3 and 0.7 apart). Layer 2 lists a
    // sample the kit does not have.
    const SelectionTable table = test::makeTable({0.5f}, {{{1, 1}, {1}}, {{1, 2}, {7}}, {{1, 3}, {3}}});
    // Declared after the table because the kit only points to it; the table is then destroyed
    // last.
    Stack s;
    // Three samples make the table's sample 7 an invalid choice, while samples 1 and 3 remain
    // valid.
    s.kit.sampleCount = 3;
    s.kit.selection = &table;
    s.kit.sampleLayers = {1, 0, 3};
    LayerEngine& e = s.add(0);
    e.choiceSettings.layerLimit = 16;
    e.choiceSettings.layerChoice.positionMode = 1;
    e.choiceSettings.layerChoice.enabled = 1;
    e.choiceSettings.layerChoice.threshold1 = 0.3f;
    e.choiceSettings.layerChoice.threshold2 = 0.7f;
    e.choiceSettings.layerChoice.positionColumns = {1, 2, 3, 0};
    // Round robin and hand alternation are switched off so that the level alone decides the
    // sample.
    e.choiceSettings.sampleChoice.roundRobin = 0;
    e.choiceSettings.sampleChoice.handAlternate = 0;
    struct Case {
        float level;
        std::int32_t sample;  // 0: no record
        std::uint16_t layer;
    };
    std::int64_t position = 5000;
    // Level 0.1 lies below 0.3 and picks layer 1 with sample 1; 0.9 lies above 0.7 and picks layer
    // 3 with sample 3; 0.5 falls between them, on layer 2 with sample 7. The invalid case comes
    // last because its check needs an earlier record that has already left the incoming place.
    for (const Case c : {Case{0.1f, 1, 1}, Case{0.9f, 3, 3}, Case{0.5f, 0, 0}}) {
        SCOPED_TRACE(c.level);
        // The step puts each hit after the sounding position of the record before it, so that
        // record is taken in rather than counted as an overlap.
        position += 1000;
        // The hit carries the inline engine's sample 2; the stacked engine chooses its own.
        s.lane->distributeHit(makeHit(position, c.level, -1, detect::HitSource::DetectorB, 2), 0, true, false);
        const detect::HitRecord& r = e.hitQueue.incoming;
        if (c.sample == 0) {
            EXPECT_FALSE(took(e));  // the previous record was taken in, nothing new posted
            EXPECT_EQ(e.handover.noSample, 1u);
            continue;
        }
        EXPECT_EQ(r.hitPosition, position);
        // Neither expected sample is the 2 carried by the hit, so a record that merely copied the
        // hit's sample would show up here.
        EXPECT_EQ(r.sampleChoice.sample, c.sample);
        EXPECT_EQ(r.selectedLayer, c.layer);
    }
}

TEST(HitHandover, ADetectorBHitIsTimedByTheSampleLeadWithoutAWindow)
{
    // H = lead + max(0, lateBy) - alignTerm: due = notBefore (+ -H when H < 0), late = max(H, 0).
    struct Case {
        std::int32_t lead, lateBy, alignTerm;
        std::int64_t scheduled, block;
        std::int64_t due;
        std::int32_t late;
    };
    // For a lead of 120 and a lateBy of 30, H is 150: the due position stays 9000 and the result
    // is 150 samples late. For a lead of 20 and an alignTerm of 50, H is -30 and the due position
    // becomes 9030. In the last case the block start moves the due position from 7000 to 8000, and
    // that shift is not reported as lateness.
    const Case cases[] = {
        {0, 0, 0, 9000, 8000, 9000, 0},
        {120, 0, 0, 9000, 8000, 9000, 120},
        {120, 30, 0, 9000, 8000, 9000, 150},
        {120, -30, 0, 9000, 8000, 9000, 120},  // a negative lateBy adds nothing
        {20, 0, 50, 9000, 8000, 9030, 0},      // H = -30 delays the due time
        {0, 0, 0, 7000, 8000, 8000, 0},        // not before the block
    };
    const std::int32_t leads[] = {0, 0, 60, 0};  // sample 3 leads by 60 x 2
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lead " << c.lead << " lateBy " << c.lateBy << " align " << c.alignTerm);
        Stack s;
        LayerEngine& e = s.add(0);
        std::vector<std::int32_t> table(4, 0);
        // Samples count from 1, so sample 3 reads entry 2. The entry is half the wanted lead
        // because leadScale doubles it again; the leads in the cases are even, so the integer
        // division loses nothing.
        table[2] = c.lead / 2;
        // The engine stores only the address, so the table has to live until distributeHit has
        // returned.
        e.handover.leads = table.data();
        e.handover.leadCount = 4;
        e.handover.leadScale = 2.0f;
        detect::HitRecord hit = makeHit(9000, 0.5f, -1, detect::HitSource::DetectorB, 3);
        hit.scheduledPosition = c.scheduled;
        hit.lateBy = c.lateBy;
        hit.alignTerm = c.alignTerm;
        hit.alignFraction = 0.25f;
        s.lane->distributeHit(hit, c.block, true, false);
        ASSERT_TRUE(took(e));
        const detect::HitRecord& r = e.hitQueue.incoming;
        EXPECT_EQ(r.scheduledPosition, c.due);
        EXPECT_EQ(r.lateBy, c.late);
        EXPECT_EQ(r.soundPosition, 9000);
        EXPECT_FLOAT_EQ(r.alignFraction, 0.25f);  // the hit's own sub-sample offset
        // The counters follow the late result: one late hand-over for any positive value, and the
        // samples themselves added to the sum.
        EXPECT_EQ(s.lane->handover.counters.lateHandovers, c.late > 0 ? 1u : 0u);
        EXPECT_EQ(s.lane->handover.counters.lateSamples, static_cast<std::uint64_t>(c.late));
    }
    // A sample past the lead table leads by 0.
    LayerHandover h;
    h.leads = leads;
    h.leadCount = 4;
    // The scale is left at its default here, so the entry 60 comes back unchanged. With four
    // entries, sample 5 would need entry 4, which is past the end, and sample 0 has no entry.
    EXPECT_EQ(sampleLead(h, 3), 60);
    EXPECT_EQ(sampleLead(h, 5), 0);
    EXPECT_EQ(sampleLead(h, 0), 0);
}

TEST(HitHandover, AWindowedHitWaitsForThePendingQueuesLeadDifference)
{
    // Without an analysis the offsets are 0: due = position + clamp(D - (L1 + L2), 0, D)
    // for a detector hit, position + (D - (L1 + L2)) unclamped for a scored window;
    // never before notBefore, the difference being the late result.
    struct Case {
        detect::HitSource source;
        std::int64_t lookAhead, windowLength, offset;
        std::int64_t block;
        std::int64_t due;
        std::int32_t late;
    };
    // With 3528 and 2304 the wait is 1224, giving 6224. A block at 6300 pushes that back by 76,
    // which becomes the late result. An offset of 200 shortens the wait to 1024 and gives 6024.
    const Case cases[] = {
        {detect::HitSource::DetectorA, 3528, 2304, 0, 5000, 6224, 0},
        {detect::HitSource::ScoredWindow, 3528, 2304, 0, 5000, 6224, 0},
        {detect::HitSource::DetectorA, 2000, 2304, 0, 4000, 5000, 0},     // clamped at 0
        {detect::HitSource::ScoredWindow, 2000, 2304, 0, 4000, 4696, 0},  // earlier by 304
        {detect::HitSource::ScoredWindow, 2000, 2304, 0, 4800, 4800, 104},
        {detect::HitSource::DetectorA, 3528, 2304, 0, 6300, 6300, 76},
        {detect::HitSource::External, 3528, 2304, 200, 5000, 6024, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << int(c.source) << " lookAhead " << c.lookAhead << " block "
                                        << c.block);
        Stack s;
        LayerEngine& e = s.add(0);
        e.hitQueue.lookAhead = c.lookAhead;
        e.hitQueue.windowLength = c.windowLength;
        e.hitQueue.offset = static_cast<std::int32_t>(c.offset);
        // The fill reaches past the hit at 5000, so the whole window is present in each case and
        // only the timing values differ.
        s.fillCapture(6000);
        s.lane->distributeHit(makeHit(5000, 0.5f, -1, c.source), c.block, true, false);
        ASSERT_TRUE(took(e));
        EXPECT_EQ(e.hitQueue.incoming.scheduledPosition, c.due);
        EXPECT_EQ(e.hitQueue.incoming.lateBy, c.late);
    }
}

// Follows one record through its whole path: built from the hit, posted to the engine, taken over
// by the pending queue and listed at its due position.
TEST(HitHandover, TheRecordIsTheEnginesOwnAndItsQueueReleasesItAtTheDuePosition)
{
    Stack s;
    LayerEngine& e = s.add(0);
    // Gives the engine's queue a block position before the hit arrives, matching the start passed
    // to distributeHit.
    e.hitQueue.beginBlock(4000);
    s.fillCapture(6000);
    detect::HitRecord hit = makeHit(5000, 0.8f, 2, detect::HitSource::DetectorA, 2);
    // Only the raw level changes; levelClamped keeps 0.8. Since 1.4 limited to 1 would give 1.0,
    // the 0.8 checked below shows that the field is copied and not worked out again.
    hit.level = 1.4f;
    hit.hostPosition = 77000;
    hit.editChoice = 1;
    hit.choicePosition = 1;
    hit.keepPolarity = 1;
    hit.mapFrame = 12;
    hit.settingsGeneration = 9;
    hit.windowProbability = 0.9f;
    s.lane->distributeHit(hit, 4000, true, false);
    ASSERT_TRUE(took(e));
    // A copy rather than a reference, because the later queue calls take the record out of the
    // incoming place.
    const detect::HitRecord r = e.hitQueue.incoming;
    EXPECT_EQ(r.hitPosition, 5000);
    EXPECT_EQ(r.scheduledPosition, 5000 + 1224);
    EXPECT_FLOAT_EQ(r.level, 1.4f);
    EXPECT_FLOAT_EQ(r.levelClamped, 0.8f);
    EXPECT_EQ(r.hostPosition, 77000);
    EXPECT_EQ(r.articulationClass, 2);
    EXPECT_EQ(r.sampleChoice.sample, 2);
    EXPECT_EQ(r.selectedLayer, 0);  // no selection table
    // What belongs to the producer's record is not carried over.
    EXPECT_EQ(r.editChoice, 0);
    EXPECT_EQ(r.choicePosition, 255);
    EXPECT_EQ(r.keepPolarity, 0);
    EXPECT_EQ(r.mapFrame, -1);
    EXPECT_EQ(r.settingsGeneration, 0);
    EXPECT_FLOAT_EQ(r.windowProbability, -1.0f);
    EXPECT_FLOAT_EQ(r.analysisBlock.scale, 1.0f);

    // The pending queue takes the record and lists it in the block it falls due in.
    e.hitQueue.beginBlock(6000);
    // The due position is 6224. A block of 200 samples from 6000 ends at 6199 and lists nothing;
    // the one from 6200 with 64 samples contains it at offset 24.
    const HitQueue::Collected none = e.hitQueue.collectBlock(200);
    EXPECT_EQ(none.count, 0);
    e.hitQueue.beginBlock(6200);
    const HitQueue::Collected due = e.hitQueue.collectBlock(64);
    ASSERT_EQ(due.count, 1);
    EXPECT_EQ(due.entries[0].offset, 24);
    EXPECT_EQ(due.entries[0].hit.hitPosition, 5000);
}

TEST(HitHandover, ARecordStillPostedWhenTheNextHitArrivesIsCountedAsAnOverlap)
{
    Stack s;
    LayerEngine& e = s.add(0);
    s.fillCapture(8000);
    // The first record sounds at 5000; a hit at 5000 finds it still posted, one at 5001 does not.
    s.lane->distributeHit(makeHit(5000, 0.5f, -1, detect::HitSource::DetectorA), 4000, true, false);
    // The overlap test compares the new hit with the sounding position, 5000, and not with the
    // later due position. The newer record replaces the posted one, which is why the level then
    // reads 0.6.
    s.lane->distributeHit(makeHit(5000, 0.6f, -1, detect::HitSource::DetectorA), 4000, true, false);
    EXPECT_EQ(e.handover.overlaps, 1u);
    EXPECT_FLOAT_EQ(e.hitQueue.incoming.level, 0.6f);
    s.lane->distributeHit(makeHit(5001, 0.7f, -1, detect::HitSource::DetectorA), 4000, true, false);
    EXPECT_EQ(e.handover.overlaps, 1u);
    // The hit at 5001 lies past the posted record's position, so that record moves to the current
    // place instead of being lost, and the incoming place is free for the new one.
    EXPECT_EQ(e.hitQueue.currentPending, 1);
    EXPECT_FLOAT_EQ(e.hitQueue.current.level, 0.6f);
}

TEST(HitHandover, CaptureReadsGiveZerosForWhatTheRingDoesNotHold)
{
    LaneHandover lane;
    // Filled with -1 so that a zero afterwards must have been written by the read.
    std::vector<float> none(static_cast<std::size_t>(kWin), -1.0f);
    EXPECT_FALSE(readCapture(lane, 10, none.data(), kWin));  // no inline engine: all zeros
    EXPECT_EQ(none.front(), 0.0f);
    LayerEngine inlineEngine;
    lane.inlineEngine = &inlineEngine;
    prepareCapture(lane, 3000);  // an inline engine without hit production has no ring
    EXPECT_FALSE(readCapture(lane, 10, none.data(), kWin));
    inlineEngine.production = std::make_unique<HitProduction>();
    prepareCapture(lane, 3000);  // the lane's ring is its inline engine's: 4096 samples
    // The requested 3000 samples are raised to 4096, the next power of two.
    ASSERT_EQ(inlineEngine.production->captureRing.size(), 4096u);
    std::vector<float> v(5000);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(i) + 1.0f;
    // One write longer than the ring: only the last 4096 samples remain, indices 904 to 4999,
    // while captureWritten still counts all 5000. Each value is its index plus 1, so 0 can only
    // mean a missing sample.
    writeCapture(lane, v.data(), 5000);
    EXPECT_EQ(inlineEngine.production->captureWritten, 5000u);
    struct Case {
        std::int64_t end;
        bool all;
        float first, last;
    };
    // A window ending at 3207 begins at 904, the oldest sample held, with the value 905. Ending at
    // 3206 it needs index 903, which is gone, so the first value is 0 and the read reports false.
    // Ending at 5000 it asks for one sample not yet written, and only the last value is 0.
    for (const Case c : {Case{4999, true, 2697.0f, 5000.0f}, Case{3207, true, 905.0f, 3208.0f},
                         Case{3206, false, 0.0f, 3207.0f}, Case{5000, false, 2698.0f, 0.0f},
                         Case{100, false, 0.0f, 0.0f}}) {
        SCOPED_TRACE(c.end);
        std::vector<float> out(static_cast<std::size_t>(kWin), -1.0f);
        EXPECT_EQ(readCapture(lane, c.end, out.data(), kWin), c.all);
        EXPECT_FLOAT_EQ(out.front(), c.first);
        EXPECT_FLOAT_EQ(out.back(), c.last);
    }
    EXPECT_EQ(captureIndex(lane, -1), -1);
    lane.decimation = 4;
    // Division rounds down and not towards zero: -1 / 4 gives -1, where truncation would give 0
    // and name a real sample.
    EXPECT_EQ(captureIndex(lane, -1), -1);
    EXPECT_EQ(captureIndex(lane, 7), 1);
}

TEST(HitHandover, AnEngineFollowsThePolarityItsLinkedEnginesDecided)
{
    Stack s;
    LayerEngine& leader = s.add(0);
    LayerEngine& follower = s.add(1);
    LayerEngine& other = s.add(2);
    leader.linkGroup = follower.linkGroup = 3;
    other.linkGroup = 4;
    // The leader's decision is set by hand, so the test does not depend on the leader's slot being
    // served first.
    leader.polarityBit = 1;
    leader.polarityDecided = 1;
    LinkedLayers linked;
    linked.engines = {&leader, &follower, &other};
    linked.count = 3;
    // Only these two ask the callback. The context is a plain pointer to the list above, which
    // therefore has to outlive the hits. Three votes are preset so that it is visible whether an
    // answer clears them.
    for (LayerEngine* e : {&follower, &other}) {
        e->polarityCallback = &LayerEngine::linkedPolarity;
        e->polarityContext = &linked;
        e->handover.autoPolarity = 1;
        e->handover.armed = 1;
        e->handover.voteCount = 3;
    }
    s.fillCapture(6000);
    s.lane->distributeHit(makeHit(5000, 0.5f, -1, detect::HitSource::DetectorA), 4000, true, false);
    EXPECT_EQ(follower.polarityBit, 1);
    EXPECT_EQ(follower.polarityDecided, 1);
    EXPECT_EQ(follower.handover.voteCount, 0);
    EXPECT_EQ(follower.handover.polarityAnswers, 1u);
    // No engine of link group 4 decided: nothing changes.
    EXPECT_EQ(other.polarityBit, 0);
    EXPECT_EQ(other.polarityDecided, 0);
    EXPECT_EQ(other.handover.voteCount, 3);

    // The same answer again is not counted; a changed one is.
    s.lane->distributeHit(makeHit(6000, 0.5f, -1, detect::HitSource::DetectorA), 4000, true, false);
    EXPECT_EQ(follower.handover.polarityAnswers, 1u);
    // The follower has already decided, yet it still takes the new answer: with a window present
    // the link is asked again at later hits, so linked engines stay in step.
    leader.polarityBit = 0;
    s.lane->distributeHit(makeHit(7000, 0.5f, -1, detect::HitSource::DetectorA), 4000, true, false);
    EXPECT_EQ(follower.polarityBit, 0);
    EXPECT_EQ(follower.handover.polarityAnswers, 2u);

    // Detector B hits bring no window: the callback is not asked.
    leader.polarityBit = 1;
    s.lane->distributeHit(makeHit(8000, 0.5f, -1, detect::HitSource::DetectorB), 4000, true, false);
    EXPECT_EQ(follower.polarityBit, 0);
}

TEST(HitHandover, WindowlessHitsVoteWhileThePolaritySearchIsOpenKeepingTheLastEight)
{
    Stack s;
    LayerEngine& e = s.add(0);
    e.handover.autoPolarity = 1;
    e.handover.armed = 1;
    // Ten hits with one left out give nine votes, at 1000 to 1300 and 1500 to 1900. Eight are
    // kept, so the vote at 1000 drops out and the oldest left is 1100.
    for (int k = 0; k < 10; ++k) {
        detect::HitRecord hit = makeHit(1000 + k * 100, 0.5f, -1, detect::HitSource::DetectorB);
        hit.keepPolarity = k == 4 ? 1 : 0;  // keeps its polarity: no vote
        s.lane->distributeHit(hit, 0, true, false);
    }
    ASSERT_EQ(e.handover.voteCount, kPolarityVotes);
    EXPECT_EQ(e.handover.votes.front().position, 1100);
    EXPECT_EQ(e.handover.votes.back().position, 1900);
    // A vote also remembers the kit the engine was playing at the time of the hit.
    EXPECT_EQ(e.handover.votes.back().kit, &s.kit);

    // A blocked or decided search takes no votes.
    e.handover.blocked = 1;
    s.lane->distributeHit(makeHit(3000, 0.5f, -1, detect::HitSource::DetectorB), 0, true, false);
    EXPECT_EQ(e.handover.votes.back().position, 1900);
    // The block is lifted before the decision is set, so the next hit is turned away by the
    // decision alone.
    e.handover.blocked = 0;
    e.polarityDecided = 1;
    s.lane->distributeHit(makeHit(3100, 0.5f, -1, detect::HitSource::DetectorB), 0, true, false);
    EXPECT_EQ(e.handover.votes.back().position, 1900);
}

// An engine whose window analysis knows one kit sample.
struct AnalysedEngine {
    std::unique_ptr<Instrument> inst;
    std::unique_ptr<detect::Al6> al6 = std::make_unique<detect::Al6>();
    VoiceInstrument kit;
    std::unique_ptr<LayerEngine> engine = std::make_unique<LayerEngine>();

    AnalysedEngine()
    {
        inst = test::makeInstrument({test::rampHit(6000, 100, 20, 11)}, 44100);
        EXPECT_TRUE(al6->init(test::keyAt(44100.0f), 1).ok());
        EXPECT_TRUE(detect::buildAl6(*inst, *al6).ok());
        kit.sampleCount = 1;
        engine->instrument = &kit;
        engine->handover.analysis = al6.get();
    }
    // Builds a silent window with the head of the kit's sample starting at the given place.
    // Analysis records count from 0 while samples count from 1, so record 0 belongs to sample 1. A
    // negative gain gives the inverted hit.
    std::vector<float> window(std::size_t at, float gain) const
    {
        std::vector<float> w(static_cast<std::size_t>(kWin), 0.0f);
        test::place(w, al6->head(0), al6->records[0].length, at, gain);
        return w;
    }
};

TEST(HitHandover, TheWindowIsTheCaptureRingEndingAtTheHitPosition)
{
    // Ring index i = floor((position - start - base) / factor), start being the
    // position of the ring's first sample: an engine made while the device ran
    // (a kit loaded with the player stopped) starts its ring there, not at 0.
    // The kit sample's head sits 900 samples into the window that ends at the
    // hit's index, so the engine aligns it 900 samples into its window exactly
    // when that window was read.
    struct Case {
        std::int64_t base;
        std::int32_t factor;
        std::int64_t position;
        std::int64_t lastIndex;
        std::int64_t start;
    };
    // With base -3 and factor 4, position 17000 gives 17003 / 4 = 4250.75 and so index 4250. With
    // a ring that starts at 560000, position 565000 gives index 5000.
    for (const Case c : {Case{0, 1, 5000, 5000, 0}, Case{1000, 1, 5000, 4000, 0}, Case{0, 2, 9001, 4500, 0},
                         Case{-3, 4, 17000, 4250, 0}, Case{0, 1, 565000, 5000, 560000}, Case{0, 1, 5001, 5000, 1}}) {
        SCOPED_TRACE(testing::Message() << "base " << c.base << " factor " << c.factor << " start " << c.start);
        Stack s;
        AnalysedEngine a;
        s.lane->handover.slots[0].engine.store(a.engine.get());
        s.lane->handover.captureBase = c.base;
        s.lane->handover.decimation = c.factor;
        std::vector<float> ring(6000, 0.0f);
        // The window begins at lastIndex - 2303. For index 5000 that is 2697, and the head starts
        // at 3597.
        test::place(ring, a.al6->head(0), a.al6->records[0].length,
                    static_cast<std::size_t>(c.lastIndex - (kWin - 1) + 900));
        writeCapture(s.ring(), ring.data(), 6000);
        // Moves the end position without touching the number of samples written, which places the
        // first of the 6000 samples at c.start instead of 0.
        s.ring().captureEnd += c.start;
        s.lane->distributeHit(makeHit(c.position, 0.5f, -1, detect::HitSource::DetectorA), 0, true, false);
        ASSERT_TRUE(took(*a.engine));
        const detect::HitRecord& r = a.engine->hitQueue.incoming;
        // The term is the same 900 for factors 1, 2 and 4, so it counts ring samples and is not
        // multiplied by the factor.
        EXPECT_EQ(r.alignTerm, 900);
        EXPECT_EQ(r.alignOffset, -900);
        EXPECT_EQ(r.alignFlag, 0);  // accepted
        // The sound waits the look-ahead less the window and the head's place in it.
        EXPECT_EQ(r.scheduledPosition, c.position + 3528 - 2304 - 900);
    }
}

TEST(HitHandover, DecidePolarityFlipsOnlyWhenTheOppositePolarityScoresClearlyBetter)
{
    struct Case {
        const char* what;
        float gain;
        std::uint8_t bit;
        std::int32_t sample;
        bool decided;
        std::uint8_t bitAfter;
    };
    // The decision toggles the bit instead of setting it, so an inverted window turns 0 into 1 and
    // 1 into 0. The kit holds one sample, which leaves 1 as the only valid number; 0 and 2 fall on
    // either side of it.
    const Case cases[] = {
        {"upright hit keeps the bit", 1.0f, 0, 1, true, 0},
        {"inverted hit flips it", -1.0f, 0, 1, true, 1},
        {"inverted hit flips a set bit back", -1.0f, 1, 1, true, 0},
        {"sample 0 decides nothing", -1.0f, 0, 0, false, 0},
        {"sample past the kit decides nothing", -1.0f, 0, 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnalysedEngine a;
        LayerEngine& e = *a.engine;
        e.polarityBit = c.bit;
        const std::vector<float> w = a.window(900, c.gain);
        const PolarityDecision d = e.decidePolarity(w.data(), c.sample, 1000000);
        EXPECT_EQ(d.decided, c.decided);
        EXPECT_EQ(e.polarityBit, c.bitAfter);
        // A refused decision leaves the search open as well as the bit unchanged, so a later hit
        // can still decide.
        EXPECT_EQ(e.polarityDecided, c.decided ? 1 : 0);
        if (c.decided) {
            const PolarityDiagnostics& g = e.handover.lastDecision;
            EXPECT_EQ(g.flipped, c.gain < 0.0f ? 1 : 0);
            EXPECT_EQ(g.byDecision, 1);
            EXPECT_EQ(g.position, 1000000);
            EXPECT_GT(d.score, 0.9f);  // the winning polarity's score
            EXPECT_EQ(e.handover.polarityDecisions, 1u);
        }
    }
    // Without a kit or an analysis nothing is decided.
    AnalysedEngine a;
    // An inverted window is used so that a decision made by mistake would flip the bit and fail
    // the last check.
    const std::vector<float> w = a.window(900, -1.0f);
    a.engine->handover.analysis = nullptr;
    EXPECT_FALSE(a.engine->decidePolarity(w.data(), 1, 0).decided);
    // The analysis is put back before the kit is removed, so each missing pointer is tested on its
    // own.
    a.engine->handover.analysis = a.al6.get();
    a.engine->instrument = nullptr;
    EXPECT_FALSE(a.engine->decidePolarity(w.data(), 1, 0).decided);
    EXPECT_EQ(a.engine->polarityBit, 0);
}

TEST(HitHandover, AnOpenPolaritySearchFlipsOnAnInvertedWindowAndAlignsTheFlippedOne)
{
    for (const float gain : {1.0f, -1.0f}) {
        SCOPED_TRACE(gain);
        AnalysedEngine a;
        LayerEngine& e = *a.engine;
        // Both flags are needed to open the search; without a decision yet, the first scored
        // window settles the polarity.
        e.handover.autoPolarity = 1;
        e.handover.armed = 1;
        const std::vector<float> w = a.window(900, gain);
        const detect::HitRecord hit = makeHit(50000, 0.5f, -1, detect::HitSource::DetectorA, 1);
        // Calls the scoring step without a lane, so no capture ring is involved. The polarity is
        // settled before the alignment, which is why the inverted window also reaches a score
        // above 0.9 and the same place, 900.
        const HandoverResult r = scoreHitWindow(e, hit, w.data(), kWin, 40000, false, false, 1);
        EXPECT_EQ(e.polarityBit, gain < 0.0f ? 1 : 0);
        EXPECT_EQ(e.polarityDecided, 1);
        EXPECT_TRUE(r.aligned);
        ASSERT_TRUE(took(e));
        EXPECT_GT(e.hitQueue.incoming.alignScore, 0.9f);
        EXPECT_EQ(e.hitQueue.incoming.alignFlag, 0);
        EXPECT_EQ(e.hitQueue.incoming.alignTerm, 900);

        // Decided: a later inverted window no longer flips it.
        const std::vector<float> inverted = a.window(900, -gain);
        scoreHitWindow(e, makeHit(60000, 0.5f, -1, detect::HitSource::DetectorA, 1), inverted.data(), kWin, 40000,
                       false, false, 2);
        EXPECT_EQ(e.polarityBit, gain < 0.0f ? 1 : 0);
        EXPECT_EQ(e.handover.polarityDecisions, 1u);
    }
}

// A lane whose inline engine takes lane events; the capture ring holds
// positions 0..written - 1 (block base 0, factor 1).
struct EventLane {
    std::unique_ptr<LaneEngine> lane = std::make_unique<LaneEngine>();
    std::unique_ptr<LayerEngine> inlineEngine = std::make_unique<LayerEngine>();
    VoiceInstrument kit;

    explicit EventLane(std::int64_t written = 10000)
    {
        kit.sampleCount = 2;
        inlineEngine->instrument = &kit;
        lane->handover.inlineEngine = inlineEngine.get();
        inlineEngine->production = std::make_unique<HitProduction>();
        prepareCapture(ring(), 16384);
        std::vector<float> v(static_cast<std::size_t>(written), 0.1f);
        writeCapture(ring(), v.data(), static_cast<std::int32_t>(written));
    }
    HitProduction& ring() const { return *inlineEngine->production; }
    // Makes an event with a known level. Such an event keeps its position; a test that wants the
    // attack search has to make the level negative.
    LaneEvent event(std::int64_t position, std::int32_t sample = 1) const
    {
        LaneEvent e;
        e.position = position;
        e.sample = sample;
        e.level = 0.5f;
        e.levelClamped = 0.5f;
        return e;
    }
};

TEST(HitHandover, ALaneEventWhoseWindowStartsBeforeTheFirstValidPositionIsTooEarly)
{
    // f = a + b - block base; the window is f - 2303 .. f.
    struct Case {
        std::int64_t firstValid;
        std::int64_t f;
        bool queued;
    };
    // For f = 5303 the window starts at 3000, so a first valid position of 3000 just admits it and
    // 3001 does not. The last written position is 9999; a window ending at 10000 is refused too
    // and counted under the same counter.
    for (const Case c : {Case{3000, 5303, true}, Case{3001, 5303, false}, Case{0, 9999, true}, Case{0, 10000, false}}) {
        SCOPED_TRACE(testing::Message() << "first valid " << c.firstValid << " f " << c.f);
        EventLane l;
        l.lane->handover.firstValid = c.firstValid;
        // The position handed over is the sum of the last two arguments, (f - 4000) + 4000 = f.
        l.lane->queueLaneEvent(l.event(c.f), c.f - 4000, 4000);
        const HandoverCounters& n = l.lane->handover.counters;
        EXPECT_EQ(n.eventsSeen, 1u);
        EXPECT_EQ(n.eventsTooEarly, c.queued ? 0u : 1u);
        EXPECT_EQ(l.lane->handover.events.count, c.queued ? 1 : 0);
    }
}

TEST(HitHandover, LaneEventsQueueInDueOrderUntilTheRecentRingIsBusy)
{
    EventLane l;
    l.lane->handover.lookAhead = 3528;
    // Out of order: the queue keeps them by due position, as lane events.
    for (const std::int64_t f : {6000, 5000, 7000})
        l.lane->queueLaneEvent(l.event(f), f - 4000, 4000);
    const DueQueue<kLaneEventQueue>& q = l.lane->handover.events;
    ASSERT_EQ(q.count, 3);
    EXPECT_EQ(q.entries[0].hit.hitPosition, 5000);
    EXPECT_EQ(q.entries[0].due, 5000 + 1224);
    EXPECT_EQ(q.entries[2].hit.hitPosition, 7000);
    EXPECT_EQ(q.entries[1].hit.sourceKind, static_cast<std::uint8_t>(detect::HitSource::LaneEvent));

    // Every entry stays busy while its due position is not before b: 192 fit, the 193rd is dropped.
    EventLane busy;
    for (int k = 0; k < kRecentEvents + 1; ++k)
        busy.lane->queueLaneEvent(busy.event(5000 + k), 1000 + k, 4000);
    // The recent ring and the due queue are separate limits. The event refused by the ring still
    // counts as seen, while events that find a ring entry but no room in the queue are counted as
    // dropped and keep their entry.
    EXPECT_EQ(busy.lane->handover.counters.eventsBusy, 1u);
    EXPECT_EQ(busy.lane->handover.counters.eventsSeen, static_cast<std::uint64_t>(kRecentEvents + 1));
    EXPECT_EQ(busy.lane->handover.events.count, kLaneEventQueue);
    EXPECT_EQ(busy.lane->handover.events.dropped, static_cast<std::uint64_t>(kRecentEvents - kLaneEventQueue));
    EXPECT_EQ(busy.lane->handover.counters.eventQueueFull, static_cast<std::uint64_t>(kRecentEvents - kLaneEventQueue));

    // Once the blocks pass their due positions the entries are free again; a
    // replayed (counted) event is not counted as seen again.
    busy.lane->queueLaneEvent(busy.event(7777), 5000 - 99000, 99000);
    // The event lands at -94000 + 99000 = 5000, which the capture still holds, while the block
    // position 99000 lies beyond the due positions of the old entries.
    EXPECT_EQ(busy.lane->handover.counters.eventsBusy, 1u);
    EXPECT_EQ(busy.lane->handover.counters.eventsSeen, static_cast<std::uint64_t>(kRecentEvents + 2));
    // Entry 0 is reused, so the refused event did not advance the ring. The entry keeps both the
    // event's own position, 7777, and the computed one, 5000.
    EXPECT_EQ(busy.lane->handover.recent[0].eventPosition, 7777);
    EXPECT_EQ(busy.lane->handover.recent[0].position, 5000);
    LaneEvent replay = busy.event(7778);
    replay.counted = 1;
    busy.lane->queueLaneEvent(replay, 5000 - 99000, 99000);
    EXPECT_EQ(busy.lane->handover.counters.eventsSeen, static_cast<std::uint64_t>(kRecentEvents + 2));
    EXPECT_EQ(busy.lane->handover.recent[1].eventPosition, 7778);
}

TEST(HitHandover, ALaneEventWithoutALevelMovesToItsWindowsAttackInModesTwoAndThree)
{
    for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{3}}) {
        SCOPED_TRACE(int(mode));
        // Nothing is written by the constructor, so the samples written below start at position 0
        // and an index in v is also a position.
        EventLane l(0);
        std::vector<float> v(9000, 0.0f);
        v[8000] = 0.3f;  // below half the peak
        v[8010] = -0.8f;
        v[8020] = 1.0f;
        writeCapture(l.ring(), v.data(), 9000);
        l.lane->handover.eventMode = mode;
        LaneEvent e = l.event(8500);
        // A negative level stands for an event without one; event() would otherwise supply 0.5.
        e.level = -1.0f;
        l.lane->queueLaneEvent(e, 4500, 4000);
        ASSERT_EQ(l.lane->handover.events.count, 1);
        // The window runs from 6197 to 8500 and its peak is 1.0. The first sample whose magnitude
        // reaches half of that is the -0.8 at 8010, so the sign does not matter and the larger
        // sample at 8020 comes too late. In mode 0 the event stays at 8500.
        EXPECT_EQ(l.lane->handover.events.entries[0].hit.hitPosition, mode == 0 ? 8500 : 8010);
        // The missing level is recorded as 0 in all three modes, whether or not the position
        // moved, so -1 does not reach the queue.
        EXPECT_FLOAT_EQ(l.lane->handover.events.entries[0].hit.level, 0.0f);
    }
}

}  // namespace
}  // namespace kv6::render
