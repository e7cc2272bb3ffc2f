// The stacked engines of a lane in its live stage: what the segment's
// preparation derives and clears, the polarity that follows linked engines,
// the polarity votes decided from the inline engine's onsets or from the
// analysis history against a real kit analysis, and the hand-over of logged
// and detector-B hits to the slots that take them.
#include "audio/detect/KitAnalysis.h"
#include "audio/hits/HitHandover.h"
#include "audio/hits/HitProduction.h"
#include "audio/hits/OnsetDetectorB.h"
#include "audio/pass/LanePass.h"
#include "audio/pass/LaneStackStage.h"
#include "audio/voices/LayerChoice.h"
#include "analysis/detect/DrumTrack.h"
#include "audio/detect/KitSynth.h"
#include "audio/detect/TableSynth.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

// Window length in history values. The last value sits at the end position, so a window ending at
// p starts kWin - 1 values earlier.
constexpr std::int32_t kWin = kHandoverWindow;

// A lane's slots with stacked engines that share one kit; the first analysed
// engine knows the kit sample's head, so polarity decisions are real.
struct LaneStackStage : ::testing::Test {
    std::unique_ptr<LaneHandover> slots = std::make_unique<LaneHandover>();
    std::unique_ptr<LaneStackState> stack = std::make_unique<LaneStackState>();
    std::unique_ptr<LanePassState> lane = std::make_unique<LanePassState>();
    // Slots hold raw engine pointers, so the engines are owned here through unique_ptr: growing
    // the vector moves the owners and leaves the engines at their addresses. Cases that replace
    // the slots leave earlier engines alive but unreachable from the new slots.
    std::vector<std::unique_ptr<LayerEngine>> engines;
    VoiceInstrument kit;
    std::unique_ptr<Instrument> inst;
    // Built on first use by addAnalysed and then shared, since engines keep a plain pointer to it.
    // It has to stay in place as long as an engine may analyse a window.
    std::unique_ptr<detect::Al6> al6 = std::make_unique<detect::Al6>();

    LaneStackStage() { kit.sampleCount = 1; }

    LayerEngine& add(int slot, std::uint8_t mode = 0, std::uint8_t groupMask = 0, bool withKit = true) {
        engines.push_back(std::make_unique<LayerEngine>());
        LayerEngine& e = *engines.back();
        e.instrument = withKit ? &kit : nullptr;
        // The remembered instrument starts equal to the current one, so preparation sees no change
        // and performs no resync unless a test alters one of them.
        e.rememberedInstrument = e.instrument;
        HandoverSlot& s = slots->slots[static_cast<std::size_t>(slot)];
        s.mode = mode;
        s.groupMask = groupMask;
        s.engine.store(&e);
        return e;
    }

    // An engine whose window analysis knows the kit's one sample, with its
    // polarity search open.
    LayerEngine& addAnalysed(int slot) {
        if (inst == nullptr) {
            inst = test::makeInstrument({test::rampHit(6000, 100, 20, 11)}, 44100);
            // Failures are reported with EXPECT because this helper returns a reference, and the
            // fatal ASSERT forms need a function returning void.
            EXPECT_TRUE(al6->init(test::keyAt(44100.0f), 1).ok());
            EXPECT_TRUE(detect::buildAl6(*inst, *al6).ok());
        }
        LayerEngine& e = add(slot);
        e.handover.analysis = al6.get();
        e.handover.autoPolarity = 1;
        e.handover.armed = 1;
        return e;
    }

    // A window holding the kit sample's head 900 samples in, scaled by gain.
    std::vector<float> window(float gain) const {
        std::vector<float> w(static_cast<std::size_t>(kWin), 0.0f);
        // A gain of -1 places the head upside down, which the tests expect to be decided as
        // polarity bit 1.
        test::place(w, al6->head(0), al6->records[0].length, 900, gain);
        return w;
    }

    // Appends a vote in the engine's own list. Votes carry the kit they were cast for; without an
    // explicit one it is the fixture's kit, the one the engines from add play.
    void vote(LayerEngine& e, std::int64_t position, const void* voteKit = nullptr) {
        e.handover.votes[static_cast<std::size_t>(e.handover.voteCount++)] =
            PolarityVote{position, 0.5f, 1, voteKit != nullptr ? voteKit : &kit};
    }
};

TEST_F(LaneStackStage, PreparationDerivesThePlainSlotFlagAndTheLaneGroupMaskFromSlotsWithAKit) {
    struct SlotSpec {
        std::uint8_t mode, mask;
        bool kit;
    };
    struct Case {
        const char* what;
        std::uint8_t articulation;
        std::vector<SlotSpec> slots;
        // Expected return value: whether at least one slot has an engine with a kit.
        bool anyKit;
        std::uint8_t plain, mask;
    };
    // The mode whose groups count depends on the lane's articulation: mode 2 under articulation 1,
    // modes 1 and 3 under articulation 2, none under 0. A plain slot has mode 0; it sets the flag
    // and its own mask is left out, as 0x10 shows. In the last case 0x01 and 0x08 join to 0x09.
    const Case cases[] = {
        {"no engines", 1, {}, false, 0, 0},
        {"engines without a kit count for nothing", 1, {{0, 0, false}, {2, 0x03, false}}, false, 0, 0},
        {"a plain slot with a kit", 0, {{0, 0x10, true}}, true, 1, 0},
        {"mode 2 under hat articulation", 1, {{2, 0x05, true}}, true, 0, 0x05},
        {"mode 2 under toms articulation", 2, {{2, 0x05, true}}, true, 0, 0},
        {"mode 1 under toms articulation", 2, {{1, 0x06, true}}, true, 0, 0x06},
        {"mode 1 under hat articulation", 1, {{1, 0x06, true}}, true, 0, 0},
        {"no articulation takes no groups", 0, {{1, 0x06, true}, {2, 0x01, true}}, true, 0, 0},
        {"groups of several slots join", 2, {{1, 0x01, true}, {0, 0, true}, {3, 0x08, true}}, true, 1, 0x09},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case may fill fewer slots than the one before it, so old slots would leak into the
        // next case: slot 7 is filled by the second case but not by the third.
        slots = std::make_unique<LaneHandover>();
        stack = std::make_unique<LaneStackState>();
        stack->settings.articulationMode = c.articulation;
        // A stale mask with all bits set shows that preparation rebuilds the mask instead of
        // adding to the old one, even when there are no engines.
        slots->groupMask = 0xff;
        int slot = 0;
        // Engines go to slots 0, 7 and 14, so the scan has to continue past empty slots.
        for (const SlotSpec& s : c.slots) add(slot++ * 7, s.mode, s.mask, s.kit);
        EXPECT_EQ(prepareStackedEngines(*slots, *stack, 0), c.anyKit);
        EXPECT_EQ(stack->plainSlot, c.plain);
        EXPECT_EQ(slots->groupMask, c.mask);
        // The articulation mode is copied to the slots in each case, including the one without
        // engines.
        EXPECT_EQ(slots->stackedMode, c.articulation);
    }
}

TEST_F(LaneStackStage, PreparationResyncsEveryEngineAndEmptiesItsPerBlockLists) {
    LayerEngine& kept = add(0);
    LayerEngine& dropped = add(5);
    // The rate and last output feed the fade tail: its length is 5 ms of this rate, and it starts
    // from the last value that was heard.
    dropped.sampleRate = 44100.0f;
    dropped.lastOutput[0] = 0.25f;
    dropped.instrument = nullptr;  // the kit loading took its instrument away
    for (LayerEngine* e : {&kept, &dropped}) {
        e->hitLog.count = 3;
        e->startList.count = 9;
    }
    prepareStackedEngines(*slots, *stack, 8192);
    // Just the engine whose instrument differs from the remembered one is resynced. The other gets
    // no tail, yet its lists are emptied all the same.
    EXPECT_EQ(stack->counters.resyncs, 1u);
    EXPECT_EQ(dropped.rememberedInstrument, nullptr);
    // 0.005 x 44100 = 220.5, cut down to 220 whole samples.
    EXPECT_EQ(dropped.tailLength, 220);  // 5 ms at 44.1 kHz
    EXPECT_FLOAT_EQ(dropped.tailFrom[0], 0.25f);
    EXPECT_EQ(kept.tailLength, 0);
    for (LayerEngine* e : {&kept, &dropped}) {
        EXPECT_EQ(e->hitLog.count, 0u);
        EXPECT_EQ(e->startList.count, 0u);
    }
}

TEST_F(LaneStackStage, ALinkedEngineSettlesThePolarityWhenItAnswersSomethingNew) {
    // The callback answers through the lane's linked layers: the leader decides.
    struct Case {
        const char* what;
        bool leaderDecided;
        std::uint8_t leaderBit;
        // The asking engine's group; 0 means it is not linked, and the leader is then given group
        // 2 so that it stays a valid linked layer.
        std::int32_t linkGroup;
        std::uint8_t autoPolarity;
        std::uint8_t decidedBefore, bitBefore;
        bool applied;
        std::uint8_t bitAfter;
    };
    // An undecided engine accepts an answer even if the bit equals its current 0, because the
    // decided flag still changes. Once decided, only a different bit counts, so repeated answers
    // in later segments do not clear the votes again.
    const Case cases[] = {
        {"undecided takes the answer", true, 1, 2, 1, 0, 0, true, 1},
        {"undecided takes an equal answer too", true, 0, 2, 1, 0, 0, true, 0},
        {"a decided engine takes a different answer", true, 1, 2, 1, 1, 0, true, 1},
        {"a decided engine ignores the same answer", true, 1, 2, 1, 1, 1, false, 1},
        {"no answer leaves it", false, 1, 2, 1, 0, 0, false, 0},
        {"no link group: not asked", true, 1, 0, 1, 0, 0, false, 0},
        {"automatic polarity off: not asked", true, 1, 2, 0, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        slots = std::make_unique<LaneHandover>();
        stack = std::make_unique<LaneStackState>();
        auto leaderOwner = std::make_unique<LayerEngine>();
        LayerEngine& leader = *leaderOwner;
        leader.linkGroup = c.linkGroup == 0 ? 2 : c.linkGroup;
        leader.polarityDecided = c.leaderDecided ? 1 : 0;
        leader.polarityBit = c.leaderBit;
        LayerEngine& e = add(3);
        LinkedLayers linked;
        // The callback receives this list as its context and reads the leader through it, so both
        // must outlive the preparation call below.
        linked.engines = {&leader};
        linked.count = 1;
        e.polarityCallback = &LayerEngine::linkedPolarity;
        e.polarityContext = &linked;
        e.linkGroup = c.linkGroup;
        e.handover.autoPolarity = c.autoPolarity;
        e.polarityDecided = c.decidedBefore;
        e.polarityBit = c.bitBefore;
        e.handover.voteCount = 4;
        prepareStackedEngines(*slots, *stack, 0);
        EXPECT_EQ(e.polarityBit, c.bitAfter);
        // Taking an answer discards the votes collected so far. An ignored or missing answer must
        // leave all four in place for the engine's own search.
        EXPECT_EQ(e.handover.voteCount, c.applied ? 0 : 4);
        EXPECT_EQ(e.handover.polarityAnswers, c.applied ? 1u : 0u);
        EXPECT_EQ(stack->counters.linkAnswers, c.applied ? 1u : 0u);
        if (c.applied) {
            EXPECT_EQ(e.polarityDecided, 1);
        }
    }
}

TEST(VoteTolerance, GrowsWithTheDecimationOfHighRates) {
    struct Case {
        float rate;
        bool decimate;
        std::int32_t t;
    };
    // The expected numbers fit 2 plus 1, 2, 4 and 8 as the rate rises. 100000 still belongs to the
    // lower step and 100001 starts the next; without decimation 96 kHz stays at 3.
    const Case cases[] = {{44100.0f, true, 3},  {96000.0f, false, 3}, {96000.0f, true, 4},  {100000.0f, true, 4},
                          {100001.0f, true, 6}, {192000.0f, true, 6}, {384000.0f, true, 10}};
    for (const Case& c : cases) EXPECT_EQ(voteTolerance(c.rate, c.decimate), c.t) << c.rate << " " << c.decimate;
}

TEST_F(LaneStackStage, AVoteWithinTheToleranceOfAnOnsetDecidesFromThatOnsetsWindow) {
    // At 96 kHz with decimation the tolerance is 4: a vote 4 samples off the
    // onset matches, one 5 off does not. The onset's window is inverted, so a
    // decision flips the bit.
    struct Case {
        std::int64_t voteOffset;
        std::int64_t windowLength;
        bool ownKit;
        bool decided;
    };
    // Besides the distance, a match needs a full-length window and a vote for the engine's own
    // kit: half a window (1152) or another kit's vote leaves the polarity undecided even at
    // distance 0.
    const Case cases[] = {{4, kWin, true, true}, {-4, kWin, true, true}, {5, kWin, true, false},
                          {0, 1152, true, false}, {0, kWin, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.voteOffset << " length " << c.windowLength);
        slots = std::make_unique<LaneHandover>();
        stack = std::make_unique<LaneStackState>();
        stack->settings.decimate = 1;
        LayerEngine& e = addAnalysed(0);
        e.sampleRate = 96000.0f;
        int otherKit = 0;
        vote(e, 50000 + c.voteOffset, c.ownKit ? nullptr : &otherKit);
        auto production = std::make_unique<HitProduction>();
        const std::vector<float> w = window(-1.0f);
        // The vote is compared with the first position, 50000, while the decision is recorded at
        // the second, 51024. The entry points into w, which therefore has to live until the votes
        // have run.
        production->detectorB.onsetLog[0] = OnsetLogEntry{50000, 51024, w.data(), c.windowLength};
        production->detectorB.onsetLogCount = 1;
        runPolarityVotes(*slots, *stack, production.get(), *lane);
        EXPECT_EQ(e.polarityDecided, c.decided ? 1 : 0);
        EXPECT_EQ(e.polarityBit, c.decided ? 1 : 0);
        if (c.decided) {
            EXPECT_EQ(e.handover.lastDecision.position, 51024);
        }
        // The lane's history was never prepared here, so a decision in these cases can come from
        // the onset log alone.
        EXPECT_EQ(stack->counters.historyVotes, 0u);  // the history holds nothing
    }
}

TEST_F(LaneStackStage, WithoutAMatchingOnsetOneVoteDecidesFromTheAnalysisHistory) {
    // History of 8192 values at factor 1 from position 0; the inverted kit head
    // sits 900 samples into the window that ends at the vote's position.
    lane->prepareHistory(8192, 1, 0);
    std::vector<float> values(6000, 0.0f);
    const std::int64_t position = 5000;
    LayerEngine& e = addAnalysed(0);
    // The window ending at 5000 starts at 5000 - 2303 = 2697, so the head goes to 3597. That is
    // the same offset of 900 that the window helper uses.
    test::place(values, al6->head(0), al6->records[0].length, static_cast<std::size_t>(position - (kWin - 1) + 900),
                -1.0f);
    lane->writeHistory(values.data(), 6000);
    int otherKit = 0;
    vote(e, -1);                  // no position: skipped
    vote(e, position, &otherKit);  // another kit: skipped
    vote(e, 7000);                 // not in the history yet: skipped
    vote(e, position);
    // Without a production there is no onset log to match, which sends the votes to the history.
    // The three unusable votes come first, so they must be passed over without ending the search.
    runPolarityVotes(*slots, *stack, nullptr, *lane);
    EXPECT_EQ(stack->counters.historyVotes, 1u);
    EXPECT_EQ(e.polarityDecided, 1);
    EXPECT_EQ(e.polarityBit, 1);
    EXPECT_EQ(e.handover.lastDecision.position, position);

    // A decided engine takes no more history votes.
    runPolarityVotes(*slots, *stack, nullptr, *lane);
    // The count stays at 1 on a second run, so a decided engine does not have its window analysed
    // again in each block.
    EXPECT_EQ(stack->counters.historyVotes, 1u);
}

TEST_F(LaneStackStage, ALinkedAnswerEndsTheVotesBeforeAnyWindowIsRead) {
    lane->prepareHistory(8192, 1, 0);
    std::vector<float> values(6000, 0.0f);
    lane->writeHistory(values.data(), 6000);
    auto leaderOwner = std::make_unique<LayerEngine>();
    LayerEngine& leader = *leaderOwner;
    leader.linkGroup = 1;
    leader.polarityDecided = 1;
    leader.polarityBit = 1;
    LinkedLayers linked;
    linked.engines = {&leader};
    linked.count = 1;
    LayerEngine& e = addAnalysed(0);
    e.linkGroup = 1;
    e.polarityCallback = &LayerEngine::linkedPolarity;
    e.polarityContext = &linked;
    // This window, 2697 to 5000, could be read from the 6000 values written. The zero history
    // count below therefore shows that the linked answer came first, not that the read failed.
    vote(e, 5000);
    runPolarityVotes(*slots, *stack, nullptr, *lane);
    EXPECT_EQ(e.polarityBit, 1);
    EXPECT_EQ(e.handover.voteCount, 0);
    EXPECT_EQ(stack->counters.linkAnswers, 1u);
    EXPECT_EQ(stack->counters.historyVotes, 0u);
}

// Builds a record whose three positions agree and whose level is unclamped, so a test varies just
// the position, the strength and the source. Tests that involve the map set the host position
// afterwards.
detect::HitRecord loggedHit(std::int64_t position, float levelClamped, detect::HitSource source) {
    detect::HitRecord h;
    h.hitPosition = position;
    h.soundPosition = position;
    h.scheduledPosition = position;
    h.level = levelClamped;
    h.levelClamped = levelClamped;
    h.sourceKind = static_cast<std::uint8_t>(source);
    h.sampleChoice.sample = 1;
    return h;
}

TEST_F(LaneStackStage, LoggedHitsAndDetectorBHitsGoToTheSlotsWhoseVelocityWindowTakesThem) {
    // Slot 0 is open, slot 1 takes 0..63, slot 2 has a group mask and takes no
    // logged hit, slot 3's engine has no kit.
    LayerEngine& open = add(0);
    LayerEngine& soft = add(1);
    // Level 0.9 lies above this limit and 0.2 within it, so the soft slot takes the quiet hits and
    // refuses the loud one.
    slots->slots[1].velocityHigh = 63;
    LayerEngine& grouped = add(2, 0, 0x01);
    add(3, 0, 0, false);
    prepareStackedEngines(*slots, *stack, 4096);
    auto production = std::make_unique<HitProduction>();
    production->log[0].hit = loggedHit(4000, 0.9f, detect::HitSource::DetectorA);
    production->log[1].hit = loggedHit(4100, 0.2f, detect::HitSource::ScoredWindow);
    production->logCount = 2;
    // Of the produced hits, those from detector B are handed over here. The detector-A hit already
    // came through the log, and taking it again would play it twice; the external one is passed
    // over as well.
    detect::HitEntry produced[3];
    produced[0].offset = 10;
    produced[0].hit = loggedHit(4106, 0.9f, detect::HitSource::DetectorA);  // logged already: not again
    produced[1].offset = 300;
    produced[1].hit = loggedHit(4396, 0.2f, detect::HitSource::DetectorB);
    produced[2].offset = 20;
    produced[2].hit = loggedHit(4116, 0.2f, detect::HitSource::External);
    handOverLaneHits(*slots, *stack, *production, produced, 3, 4096, nullptr);
    // Logged: 0.9 to the open slot, 0.2 to both; detector B 0.2 to both.
    EXPECT_EQ(stack->counters.loggedHandovers, 3u);
    // One detector-B hit counts twice because two slots took it: the counters count deliveries,
    // not hits. The three logged ones are 1 for level 0.9 plus 2 for level 0.2.
    EXPECT_EQ(stack->counters.detectorBHandovers, 2u);
    EXPECT_EQ(grouped.hitQueue.incomingPending, 0);
    // The last record each engine took is the detector-B hit, due no earlier
    // than its own offset in the segment.
    for (LayerEngine* e : {&open, &soft}) {
        EXPECT_EQ(e->hitQueue.incoming.hitPosition, 4396);
        EXPECT_EQ(e->hitQueue.incoming.scheduledPosition, 4096 + 300);
        EXPECT_EQ(e->handover.lastTag, -1);
    }
}

TEST_F(LaneStackStage, AutomaticallyArticulatedHatAndTomLanesHandNothingOverHere) {
    struct Case {
        std::uint8_t automatic, mode;
        bool handed;
    };
    // Both conditions are needed to withhold hits: the automatic setting and a mode other than 0.
    // Either one alone still hands the logged hit over.
    for (const Case c : {Case{0, 1, true}, Case{1, 0, true}, Case{1, 1, false}, Case{1, 2, false}}) {
        SCOPED_TRACE(testing::Message() << int(c.automatic) << " " << int(c.mode));
        slots = std::make_unique<LaneHandover>();
        stack = std::make_unique<LaneStackState>();
        stack->settings.automaticArticulation = c.automatic;
        stack->settings.articulationMode = c.mode;
        add(0);
        prepareStackedEngines(*slots, *stack, 0);
        auto production = std::make_unique<HitProduction>();
        production->log[0].hit = loggedHit(100, 0.5f, detect::HitSource::DetectorA);
        production->logCount = 1;
        handOverLaneHits(*slots, *stack, *production, nullptr, 0, 0, nullptr);
        EXPECT_EQ(stack->counters.loggedHandovers, c.handed ? 1u : 0u);
    }
}

TEST_F(LaneStackStage, HitsTheMapAlreadyPlaysAreNotHandedOver) {
    int laneKit = 0;
    const map::MapSpan spans[] = {{1000, 2000}};
    const std::int64_t removed[] = {5000};
    map::CommittedMap committed;
    committed.lanes[1].kit = &laneKit;
    committed.lanes[1].spans = spans;
    committed.lanes[1].spanCount = 1;
    committed.lanes[1].removed = removed;
    committed.lanes[1].removedCount = 1;
    const LaneMapBinding binding = bindLane(&committed, 1, &laneKit, {});
    add(0);
    prepareStackedEngines(*slots, *stack, 0);
    auto production = std::make_unique<HitProduction>();
    // In order: inside the played span, equal to a removed hit, untouched by the map, and without
    // a host position. The last cannot be looked up in the map, so it is handed over.
    const std::int64_t hosts[] = {1500, 5000, 7000, -1};
    for (std::int32_t i = 0; i < 4; ++i) {
        production->log[static_cast<std::size_t>(i)].hit = loggedHit(100 + i, 0.5f, detect::HitSource::DetectorA);
        production->log[static_cast<std::size_t>(i)].hit.hostPosition = hosts[i];
    }
    production->logCount = 4;
    detect::HitEntry produced[1];
    produced[0].hit = loggedHit(200, 0.5f, detect::HitSource::DetectorB);
    // The last frame before the span's end still counts as covered, which makes the second of the
    // two covered hits; the first is 1500 from the log.
    produced[0].hit.hostPosition = 1999;
    handOverLaneHits(*slots, *stack, *production, produced, 1, 0, &binding);
    EXPECT_EQ(stack->counters.mapCovered, 2u);
    EXPECT_EQ(stack->counters.mapRemoved, 1u);
    EXPECT_EQ(stack->counters.loggedHandovers, 2u);  // host 7000, and the hit without a host position
    EXPECT_EQ(stack->counters.detectorBHandovers, 0u);
}

TEST(LaneStackPass, ThePassHandsDetectorBHitsToStackedEnginesUnlessHatsOrTomsArticulateAutomatically) {
    // One lane of six runs an inline engine on detector B over a groove; its
    // stacked engine takes the hits, except on an automatically articulated
    // hat or toms lane.
    struct Case {
        std::int32_t lane;
        std::uint8_t mode, automatic;
        bool handed;
    };
    // The same mode 1 with automatic articulation gives different results on lanes 2 and 1,
    // because lane 1 has no such setting. Lane 3 with mode 0 still hands over although its
    // automatic setting is on.
    const Case cases[] = {{2, 1, 0, true}, {2, 1, 1, false}, {3, 2, 1, false}, {3, 0, 1, true}, {1, 1, 1, true}};
    const double rate = 44100.0;
    constexpr std::int32_t block = 512;
    const test::DrumTrack track = test::makeDrumTrack(rate, 1.0, test::groove(0.1, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lane " << c.lane << " mode " << int(c.mode) << " automatic " << int(c.automatic));
        SelectionTable table = test::makeTable({1.0f}, {{{1, 1}, {1}}});
        VoiceInstrument kit;
        kit.sampleCount = 1;
        kit.selection = &table;
        auto engine = std::make_unique<LayerEngine>();
        engine->setInstrument(&kit);
        HitProductionConfig config;
        config.rate = rate;
        config.maxBlock = block;
        HitProduction& h = engine->prepareHitProduction(config);
        LaneConfig laneConfig;
        laneConfig.sampleRate = static_cast<float>(rate);
        laneConfig.mode = 1;
        laneConfig.maximumBlock = block;
        LaneDetector prepared;
        resetDetector(prepared, laneConfig, 1);
        h.useDetectorB(detect::configureDetectorB(prepared.preset, 1, rate, 0.187928f, block, false));
        VoiceInstrument stackKit;
        stackKit.sampleCount = 1;
        auto stacked = std::make_unique<LayerEngine>();
        stacked->instrument = &stackKit;
        auto slots = std::make_unique<LaneHandover>();
        slots->slots[0].engine.store(stacked.get());

        auto pass = std::make_unique<EngineRecord>();
        pass->engineActive = 1;
        const auto k = static_cast<std::size_t>(c.lane);
        pass->inlineEngines[k] = engine.get();
        pass->slots[k] = slots.get();
        pass->lanes[k].articulation.mode = c.mode;
        // The articulation records exist for lanes 2 and 3 and are indexed from 0, hence k - 2.
        // For lane 1 the subtraction would wrap around, so the case's automatic value is dropped
        // there.
        if (c.lane == 2 || c.lane == 3) pass->articulation[k - 2].settings.automatic = c.automatic;
        std::vector<float> outL(block), outR(block);
        // Runs whole blocks only, so the last pointer plus its block length stays inside the
        // track; a shorter remainder is left out.
        for (std::int64_t b = 0; (b + 1) * block <= static_cast<std::int64_t>(track.samples.size()); ++b) {
            const float* x = track.samples.data() + b * block;
            BlockIoRecord io{};
            io.length = block;
            io.mainLeft = io.mainRight = x;
            io.mainLength = block;
            io.lanes[k] = LaneInputPair{x, x, block};
            processLanes(*pass, io, b * block, nullptr, nullptr, 0, OutputPair{outL.data(), outR.data(), block, b * block});
        }
        // Compared with zero instead of an exact count, because the number of hits depends on what
        // the detector finds in the groove.
        EXPECT_EQ(pass->stacks[k].counters.detectorBHandovers > 0, c.handed);
        // The mode reaches the slots also in the cases where nothing is handed over, so
        // preparation ran and the hand-over alone was withheld.
        EXPECT_EQ(slots->stackedMode, c.mode);
    }
}

TEST(HistoryWindow, CopiesTheValuesEndingAtAPositionWithZerosOutsideTheHistory) {
    // Factor 2 from base 100: input position p is history index floor((p - 100) / 2).
    auto lane = std::make_unique<LanePassState>();
    lane->prepareHistory(4096, 2, 100);
    std::vector<float> values(5000);
    // Stored values are index + 1, so no real sample is 0 and a zero in the output can only mean a
    // place outside the history.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i + 1);
    lane->writeHistory(values.data(), 5000);  // indexes 904..4999 remain
    std::vector<float> out(static_cast<std::size_t>(kWin), -1.0f);
    struct Case {
        std::int64_t position;
        // Judges the end position alone: a window whose start has been overwritten still counts as
        // inside, with zeros in front.
        bool inside;
        float last;        // value at the window's end
        std::int32_t zeros;  // leading zeros
    };
    // In the third case the window ends at index 3000 and would start at 697, but the ring begins
    // at 904, so 207 zeros lead. In the fourth it ends at index 5000, one past the newest value:
    // the result is false, yet the older values are copied and just the last place is zero.
    const Case cases[] = {
        {100 + 2 * 4999, true, 5000.0f, 0},
        {101 + 2 * 4999, true, 5000.0f, 0},        // floors onto the same index
        {100 + 2 * 3000, true, 3001.0f, 2303 - (3000 - 904)},
        {100 + 2 * 5000, false, 0.0f, 0},          // its own value not written yet
        {100 + 2 * 903, false, 0.0f, kWin},        // overwritten
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // The buffer is reused across cases, so a window outside the history has to be overwritten
        // with zeros. The last case would otherwise show the samples of the one before.
        EXPECT_EQ(readHistoryWindow(*lane, c.position, out.data()), c.inside);
        EXPECT_EQ(out.back(), c.last);
        std::int32_t zeros = 0;
        while (zeros < kWin && out[static_cast<std::size_t>(zeros)] == 0.0f) ++zeros;
        EXPECT_EQ(zeros, c.zeros);
    }
}

}  // namespace
}  // namespace kv6::render
