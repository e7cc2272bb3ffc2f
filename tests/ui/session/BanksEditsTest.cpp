// The interface's base answers, and the session backend's banks, bindings, hit edits,
// batches and detection settings over a real map session.
#include "SessionFixture.h"

#include "ui/edit/model/EditCommands.h"
#include "ui/edit/model/EditViewModel.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace kv6::test {
namespace {

using edit::HitEventKind;


// An interface with no session behind it still answers every call. An id or count is 0, a position
// or bank that does not exist is -1, and a factor such as gain is 1, so callers can use the
// answers without asking first whether a session is there.
TEST(EmptyBackendAnswers, EveryOperationGivesItsBaseAnswer)
{
    edit::EmptyBackend e;
    EXPECT_EQ(e.sampleRate(), 44100u);
    EXPECT_EQ(e.analysisDecimation(), 1);
    EXPECT_EQ(e.currentBank(), 0);
    EXPECT_EQ(e.currentModeScope(), -1);
    EXPECT_EQ(e.bindModeScope(1), -1);
    EXPECT_EQ(e.bindBank(1), -1);
    const edit::HitMap& m = e.hitMap();
    EXPECT_EQ(m.sampleRate, 44100u);
    EXPECT_EQ(m.nextEventId, 1);
    EXPECT_EQ(m.length, 0);
    EXPECT_TRUE(m.events.empty());
    for (const auto& lane : m.hits)
        EXPECT_TRUE(lane.hits.empty());
    // The addresses are compared, not the contents: the three map calls give one and the same
    // object.
    EXPECT_EQ(&e.viewHitMap(), &m);
    EXPECT_EQ(&e.audioMap(), &m);
    // Ids start at 1, as nextEventId shows, so 0 is free to mean that no edit was recorded.
    EXPECT_EQ(e.removeHit(0, 100), 0u);
    EXPECT_EQ(e.removeHitExact(0, 100), 0u);
    EXPECT_EQ(e.addHit(0, 100, 5, 0.5f), 0u);
    EXPECT_EQ(e.addHitFull(0, 100, 5, 1, 0.5f, 3.0f), 0u);
    EXPECT_EQ(e.moveHit(0, 100, 8), 0u);
    EXPECT_EQ(e.setHitVelocity(0, 100, 0.5f), 0u);
    EXPECT_EQ(e.setHitDrum(0, 100, 2), 0u);
    EXPECT_EQ(e.setHitDrumTier(0, 100, 2, 1), 0u);
    EXPECT_EQ(e.setNoteLength(0, 100, 9), 0u);
    EXPECT_FALSE(e.removeEdit(1));
    EXPECT_EQ(e.hitMapSerial(), 0u);
    EXPECT_TRUE(e.allHitsSettled());
    EXPECT_FALSE(e.analysisBusy().busy);
    EXPECT_EQ(e.analysisBusy().now, 0.0);
    const auto facts = e.hitSampleFacts({0, 100}, 100);
    EXPECT_FALSE(facts.found);
    EXPECT_EQ(facts.gain, 1.0f);
    EXPECT_EQ(facts.blend, 1.0f);
    EXPECT_EQ(facts.nextTrigger, -1);
    EXPECT_EQ(facts.nextHit, -1);
    EXPECT_TRUE(e.laneFrames(6).empty());
    // The answer has no storage behind it at all, which is more than having a length of 0.
    EXPECT_EQ(e.laneFrames(6).data(), nullptr);
    EXPECT_FALSE(e.pollMonitor().valid);
    EXPECT_EQ(e.playPosition(), -1);
    EXPECT_EQ(e.playheadPosition(), -1);
    EXPECT_EQ(e.loopSpan().start, 0);
    EXPECT_EQ(e.loopSpan().end, 0);
    EXPECT_EQ(e.liveNowPosition(), -1);
    float out[edit::kHitFeatureCount];
    EXPECT_EQ(e.hitFeatures({0, 100}, out, edit::kHitFeatureCount), 0);
    EXPECT_EQ(e.hitFeatureStart({0, 100}), -1);
    EXPECT_EQ(e.measureHitAt(2, 100), -1.0f);
    const edit::AudioWindow w = e.audioWindow(0, 0, 10);
    EXPECT_TRUE(w.samples.empty());
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(e.currentArticulation(0), 1);
    EXPECT_EQ(e.stackSlotModel(0, 0), nullptr);
    EXPECT_TRUE(e.articulationPresence(0).empty());
    EXPECT_EQ(e.laneZemCaption(0).valid, false);
    EXPECT_EQ(e.layerBlock(0, -1), state::LayerBlock{});
    std::uint32_t none = 0;
    // With a count of 0 the call must accept any pointer and do nothing.
    e.removeEdits(&none, 0);
}

// A backend whose articulation names the test gives.
struct Names final : edit::EditBackend {
    std::vector<std::string> names;
    // Nothing but the names is replaced, so the mask and the presence list tested below come from
    // the interface's own base code working on this list.
    std::vector<std::string> articulationNames(std::uint8_t) override { return names; }
};

TEST(PedalArticulationMask, WordsOfTheNamesMarkPedalArticulations)
{
    // Bit i of the mask stands for name i, so a match on the second name alone gives 2. Names are
    // split into words, also at a capital letter: FootSplash matches through Foot. A plural or a
    // trailing digit still matches (Pedals2), but a longer word does not (Pedalboard). In the
    // fifth case the first three names match: 1 + 2 + 4 = 7.
    const struct {
        std::vector<std::string> names;
        std::uint16_t mask;
    } cases[] = {
        {{"Closed", "Pedal Chick", "Open"}, 2},
        {{"FootSplash"}, 1},
        {{"Pedals2"}, 1},
        {{"Pedalboard"}, 0},
        {{"stomps", "feet", "Chicks", "half"}, 7},
        {{}, 0},
    };
    for (const auto& c : cases) {
        Names b;
        b.names = c.names;
        EXPECT_EQ(b.pedalArticulationMask(0), c.mask) << (c.names.empty() ? "" : c.names[0]);
    }
    // Sixteen articulations at most are examined: the sixteenth sets bit 15, a
    // seventeenth (more than the selection table ever gives) sets nothing.
    Names b;
    b.names.assign(17, "Open");
    b.names[15] = "Pedal";
    b.names[16] = "Pedal";
    EXPECT_EQ(b.pedalArticulationMask(0), 0x8000);
    // The presence list has no limit of sixteen: it gives one entry for each of the 17 names.
    EXPECT_EQ(b.articulationPresence(0), std::vector<bool>(17, true));
}

using Banks = SessionFixture;

// The same clean-up serves two calls. setDetectionParams stores the values and asks for a rebuild,
// while applyDetectionParams stores them and calls the hook for the live detectors.
TEST_F(Banks, DetectionParamsAreSanitisedWhereStoredAndRebuildTheEngines)
{
    // The columns are map threshold, detail, retrigger time and live threshold. A threshold
    // outside 0 to 1 is replaced by 0.187928, not clamped, so 1.0001 does not become 1. A detail
    // outside 0 to 1 becomes 0. The time is clamped to 0 to 400 ms, so 400.5 and infinity give
    // 400, and a NaN gives 42. The bounds themselves are kept.
    const struct {
        edit::DetectionParams in, out;
    } cases[] = {
        {{kNaN, 2.0f, kNaN, -1.0f}, {0.187928f, 0.0f, 42.0f, 0.187928f}},
        {{0.0f, 1.0f, 400.0f, 1.0f}, {0.0f, 1.0f, 400.0f, 1.0f}},
        {{1.0001f, -0.0001f, 400.5f, 0.9999f}, {0.187928f, 0.0f, 400.0f, 0.9999f}},
        {{-0.0001f, 0.5f, -0.5f, kInf}, {0.187928f, 0.5f, 0.0f, 0.187928f}},
        {{0.5f, kInf, kInf, 0.5f}, {0.5f, 0.0f, 400.0f, 0.5f}},
        {{0.5f, 0.25f, -kInf, 0.5f}, {0.5f, 0.25f, 0.0f, 0.5f}},
    };
    for (const auto& c : cases) {
        const std::size_t before = rebuilds.size();
        b().setDetectionParams(c.in);
        const edit::DetectionParams& d = b().audioMap().detection;
        EXPECT_EQ(d.mapThreshold, c.out.mapThreshold);
        EXPECT_EQ(d.detail, c.out.detail);
        EXPECT_EQ(d.retriggerMs, c.out.retriggerMs);
        EXPECT_EQ(d.liveThreshold, c.out.liveThreshold);
        // tuning holds the four values in the order of the struct: 2 is the retrigger time, and
        // below 0 and 3 are the two thresholds.
        EXPECT_EQ(session.tuning[2], c.out.retriggerMs);
        // This must stop the test on failure, because back() on an empty list is undefined.
        ASSERT_EQ(rebuilds.size(), before + 1);
        EXPECT_EQ(rebuilds.back(), std::make_tuple(1, 0, 1));
    }
    // Applying hands them to the live detectors and rebuilds nothing.
    int pushes = 0;
    b().pushLiveDetectionHook = [&] { ++pushes; };
    const std::size_t before = rebuilds.size();
    b().applyDetectionParams({kNaN, 0.5f, 30.0f, 0.3f});
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(rebuilds.size(), before);
    EXPECT_EQ(session.tuning[0], 0.187928f);
    EXPECT_EQ(session.tuning[3], 0.3f);
}

// First the kit state is shown without a binding, where its map carries the bank's header values
// but neither hits nor events, and edits return 0. Then the same bank is bound, and the same calls
// find its hit and write to its log.
TEST_F(Banks, TheKitStateRefusesEditsUnlessABankIsBound)
{
    // Bank 1 gets values of its own, so that the checks below can tell where the map's header was
    // taken from.
    session.mapStates[1].rate = 48000;
    session.mapStates[1].revision = 7;
    session.mapStates[1].length = 960000;
    session.mapStates[1].lanePresent[4] = 0;
    session.editState.nextEventId[1] = 12;
    hit(1, 2, 4800);
    event(1, 3, 2, 4800, 11);
    b().setViewMode(true, true);

    const edit::HitMap& m = b().hitMap();
    EXPECT_EQ(m.sampleRate, 48000u);
    EXPECT_EQ(m.revision, 7);
    EXPECT_EQ(m.length, 960000);
    EXPECT_EQ(m.nextEventId, 12);
    EXPECT_EQ(m.laneEnabled[4], 0);
    EXPECT_TRUE(m.events.empty());
    EXPECT_TRUE(m.hits[2].hits.empty());
    EXPECT_EQ(b().removeHit(2, 4800), 0u);
    EXPECT_FALSE(b().removeEdit(11));
    // A refused edit uses up no id, so the first accepted one below still gets 12.
    EXPECT_EQ(session.editState.nextEventId[1], 12);
    EXPECT_EQ(events(1).size(), 1u);
    EXPECT_TRUE(rebuilds.empty());

    // Bound to bank 1, the map is the bank itself and edits go there.
    EXPECT_EQ(b().bindBank(1), -1);
    EXPECT_EQ(b().currentBank(), 1);
    EXPECT_EQ(b().hitMap().hits[2].hits.size(), 1u);
    EXPECT_EQ(b().removeHit(2, 4800), 12u);
    EXPECT_EQ(events(1).size(), 2u);
    // bindBank returns the binding it replaces: -1 for none the first time, 1 now. Passing -1
    // lifts the binding, and the current bank is the active one again.
    EXPECT_EQ(b().bindBank(-1), 1);
    EXPECT_EQ(session.editState.bankOverride, -1);
    EXPECT_EQ(b().currentBank(), 0);
}

// All kinds of edit draw from one counter, so six calls give ids 1 to 6 in the order made. Values
// out of range do not refuse the edit; they are stored in a corrected form.
TEST_F(Banks, EditsTakeConsecutiveIdsAndTheirCreationFields)
{
    hit(0, 0, 44100, 0.6f);
    // The click is 100 samples away from the hit at 44,100. The event keeps both: the frame asked
    // for, 44,200, and the hit it was resolved to.
    EXPECT_EQ(b().removeHit(0, 44100 + 100), 1u);
    EXPECT_EQ(b().addHitFull(0, 20000, -5, 2, 0.7f, 123.0f), 2u);
    // The tier and the measure are both one step too large here, and each is replaced on its own
    // while the hit is still added.
    EXPECT_EQ(b().addHitFull(0, 30000, 9, 4, 0.7f, 1000001.0f), 3u);
    EXPECT_EQ(b().setNoteLength(0, 44100, -3), 4u);
    EXPECT_EQ(b().setHitDrumTier(0, 44100, 5, 3), 5u);
    EXPECT_EQ(b().moveHit(0, 44100, -64), 6u);
    const auto& e = events(0);
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[0].kind, 0);
    EXPECT_EQ(e[0].resolvedFrame, 44100);  // the nearest hit within 30 ms
    EXPECT_EQ(e[0].originalFrame, 44100 + 100);
    EXPECT_EQ(e[1].value, 0);              // negative lengths stored as 0
    EXPECT_EQ(e[1].tier, 2);
    EXPECT_EQ(e[1].confidence, 123.0f);
    EXPECT_EQ(e[1].level, 0.7f);
    EXPECT_EQ(e[1].unresolved, 0);
    EXPECT_EQ(e[2].tier, 255);             // a tier outside 0..3 is none
    EXPECT_EQ(e[2].confidence, -1.0f);     // a measure above 1,000,000 is none
    EXPECT_EQ(e[3].value, 0);
    EXPECT_EQ(e[4].value, 5);
    EXPECT_EQ(e[4].tier, 3);
    // A move's value is a signed distance, so -64 is kept, unlike the negative lengths above.
    EXPECT_EQ(e[5].value, -64);
    EXPECT_EQ(session.editState.nextEventId[0], 7);
    // Outside a batch each edit asks for its own rebuild.
    EXPECT_EQ(rebuildCount(), 6);

    // The mirror the views read carries them under the interface's names.
    const edit::HitMap& m = b().hitMap();
    ASSERT_EQ(m.events.size(), 6u);
    EXPECT_EQ(m.events[1].measure, 123.0f);
    EXPECT_EQ(m.events[1].velocity, 0.7f);
    EXPECT_EQ(m.events[5].kind, static_cast<std::uint8_t>(HitEventKind::move));
    EXPECT_EQ(m.nextEventId, 7);
    // The two adds are in the event log alone. The lane's own list still holds one hit, at its
    // first level.
    ASSERT_EQ(m.hits[0].hits.size(), 1u);
    EXPECT_EQ(m.hits[0].hits[0].velocity, 0.6f);
    // This is -1 as an unsigned 32-bit number.
    EXPECT_EQ(m.hits[0].hits[0].onsetOffset, 0xffffffffu);

    // A log that holds ids the counter has not reached gives the next edit a fresh one.
    event(0, 3, 1, 500, 40);
    // The counter stood at 7, but the log holds 40, so the next id is one above the largest.
    // Counting on from 7 would in time give out 40 a second time.
    EXPECT_EQ(b().setHitVelocity(1, 500, 0.2f), 41u);
}

// The lane is checked before anything is recorded: no event, no id taken, no rebuild and nothing
// for redetectLoss to count.
TEST_F(Banks, AnEditOnALaneAbove5RecordsNothing)
{
    for (const std::uint8_t lane : {6, 9, 255}) {
        EXPECT_EQ(b().removeHit(lane, 100), 0u);
        EXPECT_EQ(b().addHitFull(lane, 100, 1, 0, 0.5f, 1.0f), 0u);
        EXPECT_EQ(b().moveHit(lane, 100, 5), 0u);
        EXPECT_EQ(b().setHitDrumTier(lane, 100, 1, 1), 0u);
    }
    EXPECT_TRUE(events(0).empty());
    EXPECT_EQ(session.editState.nextEventId[0], 1);
    EXPECT_TRUE(rebuilds.empty());
    EXPECT_EQ(b().redetectLoss(false).otherEdits, 0);
}

TEST_F(Banks, RemovingEditsByIdAsksForARebuildOnlyWhenOneWent)
{
    for (int i = 0; i < 6; ++i)
        b().setHitVelocity(static_cast<std::uint8_t>(i % 6), 1000 * i, 0.5f);
    // The six edits above took ids 1 to 6 and asked for rebuilds of their own, which are dropped
    // so that the counts below start at 0.
    rebuilds.clear();
    EXPECT_FALSE(b().removeEdit(99));
    EXPECT_TRUE(rebuilds.empty());
    EXPECT_TRUE(b().removeEdit(3));
    EXPECT_EQ(rebuildCount(), 1);
    // In any order, with repeats, the same events go as with the ids sorted.
    const std::uint32_t unordered[] = {6, 1, 6, 99, 4};
    // From {6, 1, 6, 99, 4} the events 1, 4 and 6 go; the repeat and the unknown 99 are passed
    // over. As 3 went before, 2 and 5 are left, and the whole list costs one rebuild.
    b().removeEdits(unordered, 5);
    EXPECT_EQ(rebuildCount(), 2);
    std::vector<std::int32_t> left;
    for (const auto& e : events(0))
        left.push_back(e.sequence);
    EXPECT_EQ(left, (std::vector<std::int32_t>{2, 5}));
    b().removeEdits(unordered, 0);
    // A null list is ignored even when the count says 3. Like the empty list and the unknown id,
    // it asks for no rebuild.
    b().removeEdits(nullptr, 3);
    const std::uint32_t unknown[] = {42};
    b().removeEdits(unknown, 1);
    EXPECT_EQ(rebuildCount(), 2);
}

// An id may change only to one that is not 0, not in use and within the signed 32-bit range.
// 0x80000000 is the first value past that range.
TEST_F(Banks, AnEventIdIsGivenBackOnlyWhereItIsFree)
{
    b().removeHit(1, 1000);  // id 1
    b().removeHit(5, 2000);  // id 2
    const std::uint64_t serial = b().hitMapSerial();
    struct Case {
        const char* label;
        std::uint32_t from, to;
        bool ok;
    };
    // The cases run in order on one log and build on each other: the fifth turns 1 into 7, and the
    // sixth needs that 7 to turn it back.
    const Case cases[] = {
        {"an id in use", 1, 2, false},
        {"id 0", 1, 0, false},
        {"an unknown event", 9, 7, false},
        {"above the largest id", 1, 0x80000000u, false},
        {"a free id", 1, 7, true},
        {"back again", 7, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(b().reassignEventId(c.from, c.to), c.ok);
    }
    std::vector<std::int32_t> ids;
    for (const auto& e : events(0))
        ids.push_back(e.sequence);
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2}));
    // The ids are again 1 and 2, yet the serial has moved, so a reader that compares serials looks
    // at the map again.
    EXPECT_NE(b().hitMapSerial(), serial);
    // The mirror the editor reads follows, and the next edit takes a fresh id.
    ASSERT_TRUE(b().reassignEventId(2, 40));
    // The event keeps its place at the end of the log; just its id changes. The next edit then
    // counts on from 40.
    EXPECT_EQ(b().hitMap().events.back().id, 40u);
    EXPECT_EQ(b().removeHit(2, 3000), 41u);
}

// Two adds two levels deep give one rebuild, at the outer end. A batch without edits gives none.
TEST_F(Banks, NestedBatchesRebuildOnceAtTheOutermostEndAndOnlyWhenAsked)
{
    b().endBatch();  // without a batch: nothing
    b().beginBatch();
    b().beginBatch();
    b().addHit(0, 100, 0, 0.5f);
    b().addHit(0, 200, 0, 0.5f);
    b().endBatch();
    EXPECT_TRUE(rebuilds.empty());
    b().endBatch();
    ASSERT_EQ(rebuildCount(), 1);
    EXPECT_EQ(rebuilds[0], std::make_tuple(1, 0, 1));
    // A surplus end is ignored. It must not take the depth below zero either, or the batches that
    // follow would end at the wrong level.
    b().endBatch();
    EXPECT_EQ(rebuildCount(), 1);
    b().beginBatch();
    b().beginBatch();
    b().endBatch();
    b().endBatch();
    EXPECT_EQ(rebuildCount(), 1);
}

// Inside a batch the mirror follows the backend's own edits without rehashing the log;
// after every step it must equal the map a second backend builds from the session, and
// the serial must move exactly when the map changed, inside the batch and after it.
TEST_F(Banks, TheMirrorKeptInStepThroughABatchEqualsARebuiltOne)
{
    // Events are compared field by field and in order, since a log with the same events in another
    // order is a different log. For the lanes, the numbers of hits and added hits are compared.
    const auto same = [](const edit::HitMap& a, const edit::HitMap& c) {
        if (a.events.size() != c.events.size() || a.nextEventId != c.nextEventId)
            return false;
        for (std::size_t i = 0; i < a.events.size(); ++i) {
            const edit::HitEvent& x = a.events[i];
            const edit::HitEvent& y = c.events[i];
            if (std::tie(x.id, x.kind, x.lane, x.frame, x.signature, x.value, x.velocity, x.resolvedFrame, x.unresolved,
                         x.flags, x.tier, x.measure, x.linkId, x.linkPos, x.linkKey, x.originalFrame) !=
                std::tie(y.id, y.kind, y.lane, y.frame, y.signature, y.value, y.velocity, y.resolvedFrame, y.unresolved,
                         y.flags, y.tier, y.measure, y.linkId, y.linkPos, y.linkKey, y.originalFrame))
                return false;
        }
        for (std::size_t l = 0; l < a.hits.size(); ++l)
            if (a.hits[l].hits.size() != c.hits[l].hits.size() || a.hits[l].added.size() != c.hits[l].added.size())
                return false;
        return true;
    };
    for (int k = 0; k < 8; ++k)
        hit(0, 1, 1000 * (k + 1));
    event(0, 1, 2, 50, 7);  // a restored log whose ids run ahead of the counter
    std::uint64_t serial = b().hitMapSerial();
    // Each step checks two things: the mirror equals one built from nothing, and the serial has
    // moved since the step before exactly when the map has. It then stores the new serial, so
    // several edits before one step count as one change.
    const auto step = [&](const char* what, bool changes) {
        SCOPED_TRACE(what);
        // A new backend has no mirror yet, so its map can come from the session alone.
        edit::SessionBackend fresh(session, engine.get());
        EXPECT_TRUE(same(b().hitMap(), fresh.hitMap()));
        const std::uint64_t now = b().hitMapSerial();
        EXPECT_EQ(now != serial, changes);
        serial = now;
    };
    b().beginBatch();
    step("opened", false);
    const std::uint32_t a1 = b().addHitFull(2, 300, 10, 1, 0.7f, 4.0f);
    // The restored event has id 7, so the first add gets 8 although the counter was behind.
    EXPECT_EQ(a1, 8u);
    step("add", true);
    const std::uint32_t m1 = b().moveHit(1, 2000, 30);
    const std::uint32_t v1 = b().setHitVelocity(1, 3000, 0.25f);
    step("move and velocity", true);
    // The move has id 9 and the velocity edit 10, so this takes an event out of the middle of the
    // log.
    EXPECT_TRUE(b().removeEdit(m1));
    step("remove by id", true);
    EXPECT_FALSE(b().removeEdit(999));
    step("remove of an unknown id", false);
    const std::uint32_t r1 = b().removeHit(1, 4000);
    b().beginBatch();  // a command's own batch inside the outer one
    // The list names 10 twice and the restored 7, so two events go.
    const std::uint32_t ids[] = {v1, 7, v1};
    b().removeEdits(ids, 3);
    b().endBatch();
    step("nested removal of several", true);
    // Event 11 takes the free lower id 3, so from here on the ids in the log no longer rise with
    // its order.
    ASSERT_TRUE(b().reassignEventId(r1, 3));
    step("id given back", true);
    // An edit made past the backend mid-batch is still seen.
    event(0, 0, 1, 5000, 90);
    step("outside append", true);
    EXPECT_EQ(b().addHit(1, 6000, 0, 0.5f), 91u);  // the counter saw the outside id
    step("add after it", true);
    // Id 8 becomes 200, well past the counter, and the next add must follow with 201.
    ASSERT_TRUE(b().reassignEventId(a1, 200));
    step("id moved past the counter", true);
    EXPECT_EQ(b().addHit(1, 7000, 0, 0.5f), 201u);
    step("add after the move", true);
    b().endBatch();
    // Ending the batch asks for the rebuild but changes no event, so the serial stays.
    step("closed", false);
    events(0).back().value = 12;  // an in-place change outside a batch is hashed again
    step("outside change after the batch", true);
}

// Bank 0 is the active one. An edit on bank 1 is stored in that bank's log without a rebuild; the
// same edit on bank 0 then asks for one, which shows that the bank makes the difference.
TEST_F(Banks, AnEditOnTheBoundBankThatIsNotActiveAsksForNoRebuild)
{
    b().bindBank(1);
    EXPECT_NE(b().addHit(0, 100, 0, 0.5f), 0u);
    EXPECT_TRUE(rebuilds.empty());
    EXPECT_EQ(events(1).size(), 1u);
    b().bindBank(0);
    EXPECT_NE(b().addHit(0, 100, 0, 0.5f), 0u);
    EXPECT_EQ(rebuildCount(), 1);
}

TEST_F(Banks, AMoveReappliesTheLogOnTheKitBankOnly)
{
    // An earlier event of each bank that no longer matches its hit: only the kit
    // bank's log is applied again by a move.
    for (const int bank : {0, 1}) {
        hit(bank, 3, 9000);
        map::HitEditEvent& stale = event(bank, 3, 3, 9000, 1);
        // The hit lies at 9000, so 1234 can be told from a frame found by applying the log again.
        // Bank 0 must keep it, and bank 1 must replace it.
        stale.resolvedFrame = 1234;
        // The stale event already has id 1, so the move that follows gets 2.
        session.editState.nextEventId[static_cast<std::size_t>(bank)] = 2;
    }
    b().bindBank(0);
    b().moveHit(3, 9000, 10);
    EXPECT_EQ(events(0)[0].resolvedFrame, 1234);
    b().bindBank(1);
    b().moveHit(3, 9000, 10);
    EXPECT_NE(events(1)[0].resolvedFrame, 1234);
}

// The serial must follow what the session holds, not just the edits made through the backend.
// Asking twice without a change gives the same number.
TEST_F(Banks, TheHitMapSerialMovesWithEveryChangeAndOnlyThen)
{
    const std::uint64_t first = b().hitMapSerial();
    EXPECT_EQ(b().hitMapSerial(), first);
    b().addHit(0, 100, 0, 0.5f);
    const std::uint64_t second = b().hitMapSerial();
    EXPECT_NE(second, first);
    hit(0, 1, 5000);  // a commit of the session behind the backend's back
    EXPECT_NE(b().hitMapSerial(), second);
    EXPECT_EQ(b().hitMap().hits[1].hits.size(), 1u);
}

// The hit with flag 8 counts as settled and the plain one does not. Turning off lane 2 takes its
// unsettled hit out of the question, and so does being in bank 1.
TEST_F(Banks, AllHitsSettledLooksAtEnabledLanesOfBank0)
{
    EXPECT_TRUE(b().allHitsSettled());
    hit(0, 1, 100).flags = 8;
    EXPECT_TRUE(b().allHitsSettled());
    hit(0, 2, 100);
    EXPECT_FALSE(b().allHitsSettled());
    session.mapStates[0].lanePresent[2] = 0;
    EXPECT_TRUE(b().allHitsSettled());
    hit(1, 0, 100);  // bank 1 does not count
    EXPECT_TRUE(b().allHitsSettled());
}

// A command that fails half way through its perform.
struct ThrowingCmd final : edit::HitMapCmdBase {
    bool perform(edit::EditViewModel&) override { throw std::runtime_error("lost the session"); }
    bool undo(edit::EditViewModel&) override { return true; }
    std::string name() const override { return "Throws"; }
};

TEST_F(Banks, TheBankBindingGoesBackWhenACommandThrows)
{
    edit::EditViewModel model;
    model.attachBackend(backend.get());
    // The wrapper binds bank 1 for the length of the inner command. When that throws, the
    // exception must still reach the caller, and the binding must be back at none; otherwise later
    // edits would go to bank 1.
    edit::BankBoundEditCmd bound(std::make_unique<ThrowingCmd>(), 1);
    EXPECT_THROW(bound.perform(model), std::runtime_error);
    EXPECT_EQ(session.editState.bankOverride, -1);
    EXPECT_EQ(b().currentBank(), 0);
    {
        // The binding lasts as long as this object. It remembers the one it replaced, here -1, and
        // puts it back at the closing brace.
        edit::ScopedBankBinding binding(b(), 1);
        EXPECT_EQ(session.editState.bankOverride, 1);
        EXPECT_EQ(binding.previous(), -1);
    }
    EXPECT_EQ(session.editState.bankOverride, -1);
    // The fixture owns the backend and the model got a plain pointer to it, so the two are parted
    // before the model is destroyed.
    model.attachBackend(nullptr);
}

}  // namespace
}  // namespace kv6::test
