// What a bound instance exchanges with the document controller about its
// track on each tick (tails, archives, maps, a departed state it takes over),
// the map session's id remapping and live-input reset that binding and claims
// use, a track-bound host deleting and restoring a track end to end, and which
// editor instances exchange maps with the playback instance of their track.
#include "processor/ara/AraFakes.h"
#include "processor/ara/AraPeeks.h"
#include "processor/ara/AraInstance.h"
#include "processor/ara/AraPlanner.h"
#include "processor/ara/AraTrackExchange.h"

#include "analysis/map/session/MapSession.h"
#include "audio/LogLines.h"
#include "audio/voices/LaneInstruments.h"
#include "processor/ProcessorFixture.h"
#include "support/FakeAraDocument.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using kv6::test::eventLines;
using kv6::test::eventValues;
using kv6::test::FakeAraDocument;
namespace ara = kv6::ara;
namespace araside = kv6::araside;

namespace {

// Gives the instrument one sample per entry of layers and sets just its frame count, so a layer's
// length in seconds is frames / rate. An empty list leaves an instrument without samples, and rate
// may be 0; the tail test uses both as cases that have no length.
std::unique_ptr<kv6::Instrument> instrumentOf(std::initializer_list<std::uint64_t> layers, std::int32_t rate)
{
    auto instrument = std::make_unique<kv6::Instrument>();
    for (const std::uint64_t frames : layers) {
        instrument->samples.emplace_back();
        instrument->samples.back().frames = frames;
    }
    // The count is a field apart from the vector, so it has to be set to match; a reader that goes
    // by sampleCount would otherwise miss the layers.
    instrument->sampleCount = static_cast<std::int32_t>(layers.size());
    instrument->playbackRate = rate;
    return instrument;
}

// Records every region the host is told changed.
struct RecordingController : ara::AraDocumentController6 {
    // changed and flags are parallel lists: entry i of both comes from the same call. A region
    // told twice appears twice, which is how the tests can demand exactly one call per region.
    std::vector<const ara::AraPlaybackRegion6*> changed;
    std::vector<std::uint32_t> flags;
    void notifyPlaybackRegionContentChanged(const ara::AraPlaybackRegion6* region, std::uint32_t f, bool) override
    {
        changed.push_back(region);
        flags.push_back(f);
    }
};

TEST(AraTrackExchange, TailsAreTheLongestSampleHeldToHalfASecondToEightSeconds)
{
    // Zero is a result of its own here. storedTail turns 0 or less into a default of 4 s, while a
    // real but short length is raised to 0.5 s, so 0 must not be mistaken for a very short sample.
    EXPECT_EQ(araside::longestSampleSeconds(nullptr), 0.0);
    kv6::voices::LaneInstruments cells;
    std::mutex engineMutex;
    EXPECT_EQ(araside::storedTail(araside::longestSampleSeconds(&cells)), 4.0) << "lanes without samples";
    const auto put = [&](kv6::voices::LaneInstrumentCell& cell, std::unique_ptr<kv6::Instrument> i) {
        const std::lock_guard<std::mutex> lock(engineMutex);
        kv6::voices::publishInstrument(cell, std::move(i));
    };
    // The longest layer counts: 4800 and 9600 frames at 48000 give 0.1 and 0.2 s, and 12000 frames
    // in the last-numbered cell used here give 0.25 s. The result 0.25 shows that the stacks are
    // searched as well as the lanes.
    put(cells.lanes[0], instrumentOf({4800, 9600}, 48000));
    put(cells.stacks[5][63], instrumentOf({12000}, 48000));
    EXPECT_DOUBLE_EQ(araside::longestSampleSeconds(&cells), 0.25);
    EXPECT_EQ(araside::storedTail(araside::longestSampleSeconds(&cells)), 0.5) << "all under half a second";
    // 480000 / 48000 is 10 s, which is above the upper bound, so 8 s is stored.
    put(cells.lanes[3], instrumentOf({480000}, 48000));
    EXPECT_EQ(araside::storedTail(araside::longestSampleSeconds(&cells)), 8.0) << "a 10 s sample";
    // The same 480000 frames replace the 10 s instrument, now without a rate. A length cannot be
    // divided out of that, so the lane counts as 0 and the maximum falls back to the 0.25 s in the
    // stack cell.
    put(cells.lanes[3], instrumentOf({480000}, 0));
    put(cells.lanes[4], instrumentOf({}, 48000));
    EXPECT_DOUBLE_EQ(araside::longestSampleSeconds(&cells), 0.25) << "no rate, no layers: 0";
    // A negative length takes the 4 s default like 0 does, and 3 s lies between the two bounds and
    // passes through unchanged.
    EXPECT_EQ(araside::storedTail(-1.0), 4.0);
    EXPECT_EQ(araside::storedTail(3.0), 3.0);

    // 2.05 - 2.00 falls short of 0.05 in doubles: whole milliseconds decide.
    EXPECT_FALSE(araside::tailMoved(2.00, 2.04));
    // A move of exactly 50 ms counts, and the next line shows that the direction does not matter.
    // The 40 ms step above stays below the limit.
    EXPECT_TRUE(araside::tailMoved(2.00, 2.05));
    EXPECT_TRUE(araside::tailMoved(2.05, 2.00));
    EXPECT_FALSE(araside::tailMoved(4.0, 4.0));
    EXPECT_TRUE(araside::tailMoved(0.0, 4.0));
    // Takes the current instrument out of every lane and stack cell and destroys it through the
    // returned owner. The test publishes by hand, so it also clears up by hand.
    for (auto& lane : cells.lanes)
        kv6::voices::takeInstrument(lane).reset();
    for (auto& lane : cells.stacks)
        for (auto& cell : lane)
            kv6::voices::takeInstrument(cell).reset();
    // Retired instruments are held in a list of their own in each cell. These lists are emptied
    // last, after the takes above, so whatever the takes or the earlier replacements left in them
    // is freed too.
    for (auto& lane : cells.lanes)
        lane.retired.freeAll();
    for (auto& lane : cells.stacks)
        for (auto& cell : lane)
            cell.retired.freeAll();
}

TEST(AraTrackExchange, RemapEntryIdsLeavesZeroAndIgnoresEmptyOrSamePairs)
{
    kv6::map::MapSession session;
    // The lambda is called on the spot to build one event per id. Id 0 is among them because an
    // event without a link has to stay as it is.
    for (const std::int32_t id : {0, 5, 7, 9})
        session.mapStates[0].events.push_back([id] {
            kv6::map::HitEditEvent e;
            e.linkId = id;
            return e;
        }());
    // A second map state holds id 5 as well, so the test fails if just the first state is
    // remapped.
    session.mapStates[1].events.resize(1);
    session.mapStates[1].events[0].linkId = 5;
    // Of the three pairs for 5, {5, 0} is skipped for its zero target, {5, 6} applies and {5, 8}
    // comes too late. {7, 7} changes nothing and {0, 3} must not touch the unlinked event.
    const std::vector<std::pair<std::int32_t, std::int32_t>> pairs{{5, 0}, {5, 6}, {5, 8}, {7, 7}, {0, 3}, {9, 10}};
    // Three events change: 5 becomes 6 once in each state, and 9 becomes 10 in the first state.
    EXPECT_EQ(session.remapEntryIds(pairs.data(), pairs.data() + pairs.size()), 3u);
    std::vector<std::int32_t> ids;
    for (const auto& e : session.mapStates[0].events)
        ids.push_back(e.linkId);
    EXPECT_EQ(ids, (std::vector<std::int32_t>{0, 6, 7, 10}));
    EXPECT_EQ(session.mapStates[1].events[0].linkId, 6);
    // Begin and end are the same pointer, so the list of pairs is empty and nothing is remapped.
    EXPECT_EQ(session.remapEntryIds(pairs.data(), pairs.data()), 0u);
}

// A track-bound host (Studio One): each instance is one track's playback renderer.
class AraTrackExchangeTick : public kv6::test::ProcessorFixture {
protected:
    // Members are destroyed in reverse order, so the fake host set up here outlasts the processor
    // and everything else the fixture adds.
    kv6::test::StudioOneHost studioOne;  // first in, last out
    RecordingController controller;
    FakeAraDocument doc{controller};
    // Bound to the processor by address, so it is declared before p and has to outlive it.
    ara::AraRenderer playback;
    std::unique_ptr<kv6::Kolvaren6AudioProcessor> p;
    // The planner's clock in milliseconds. It moves only when tick() adds to it, which makes every
    // time-based decision in these tests repeatable.
    double now = 1000.0;

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        // Both regions, at 0 s and at 2 s, are cut from one source and so share one audio
        // modification. Tests below count two region notifications but expect a single
        // modification id.
        auto& source = doc.addClickSource("take", 48000.0, 1, 48000, {100});
        auto& drums = doc.addTrack("drums");
        doc.addRegion(source, &drums, 0.0, 1.0);
        doc.addRegion(source, &drums, 2.0, 1.0);
        // Comes after both regions exist and before binding, so the instance finds its track on
        // the first tick.
        doc.assignAll(playback);
        p = make(juce::AudioProcessor::wrapperType_VST3);
        p->bindToARA(&controller, &playback, nullptr, false);
        // The planner belongs to the processor, so its clock can be replaced only once the
        // processor has been made. A test that makes another instance has to do this again for it.
        planner().host.nowMs = [this] { return now; };
    }
    void TearDown() override
    {
        // The processor goes first, while the controller, the document and the renderer it is
        // bound to still exist.
        p.reset();
    }
    araside::AraInstanceRoom& room() { return Access::araSide(*p); }
    araside::AraPlanner& planner() { return *room().planner; }
    kv6::map::MapSession& session() { return Access::services(*p).trackMap; }
    // The address under which the controller files this track's tails, stored maps and archives.
    // Tests tick once and assert that it is not null before they use it as a map key.
    const void* key() { return room().araTrackKey(); }
    void tick()
    {
        // Time advances before the planner runs, so each run sees a later time than the one
        // before. Eight ticks, the distance between two archives, cover 800 ms.
        now += 100.0;
        planner().araPlanWarmUp();
    }
    // The instance prepared in DRUM mode and ticked until its analysis is done.
    bool analyseDrums()
    {
        // The mode is set before the instance is prepared, so preparation already sees DRUM mode.
        setParameter(*p, "input.mode", 1.0f);
        p->prepareToPlay(48000.0, 256);
        // The result is false when the analysis does not finish within the limit, so callers
        // assert it before they read any frames.
        return FakeAraDocument::pumpUntil([&] {
            tick();
            return kv6::test::araAnalysed(*p);
        }, 120000);
    }
    // Publishes a one-layer instrument into a lane of the real render engine, with a length of
    // frames / 48000 seconds. The engine mutex is held for the swap, so it cannot overlap with
    // other code that takes the same mutex.
    void laneSample(int lane, std::uint64_t frames)
    {
        auto& e = Access::engine(*p);
        const std::lock_guard<std::mutex> lock(e.engineMutex);
        kv6::voices::publishInstrument(e.renderEngine.kitCells->lanes[static_cast<std::size_t>(lane)],
                                       instrumentOf({frames}, 48000));
    }
};

TEST_F(AraTrackExchangeTick, TheDocumentTailMovesByFiftyMillisecondsAndTellsEveryRegionOnce)
{
    laneSample(0, 96000);  // 2.00 s
    tick();
    ASSERT_NE(key(), nullptr);
    EXPECT_EQ(controller.trackTails.at(key()), 2.0);
    EXPECT_EQ(controller.documentTail, 2.0);
    EXPECT_EQ(controller.changed.size(), 2u) << "0 to 2 s moved";
    EXPECT_EQ(controller.modificationOwners.at(doc.sources[0]->modification.get()), key())
        << "this track renders the take";

    // Both lists and the log are cleared together, so what follows counts only the next changes.
    controller.changed.clear();
    controller.flags.clear();
    kv6::diag::testhooks::reset();
    // 2.04 s is 40 ms away from the stored 2.00 s. The stored value must stay 2.00: the next step
    // to 2.05 s is measured from it and reaches 50 ms, whereas from 2.04 s it would be 10 ms and
    // be missed. Small steps therefore add up until they are reported.
    laneSample(0, 97920);  // 2.04 s
    tick();
    EXPECT_EQ(controller.documentTail, 2.0) << "stored nowhere";
    EXPECT_TRUE(controller.changed.empty()) << "and nobody told";
    EXPECT_TRUE(eventLines(araside::event::tailChanged).empty());

    laneSample(0, 98400);  // 2.05 s
    tick();
    EXPECT_DOUBLE_EQ(controller.documentTail, 2.05);
    // The expected order is that of the document's regions, and comparing whole vectors also
    // catches a region told twice.
    std::vector<const ara::AraPlaybackRegion6*> all{doc.regions[0].get(), doc.regions[1].get()};
    EXPECT_EQ(controller.changed, all) << "every region exactly once";
    EXPECT_EQ(controller.flags, (std::vector<std::uint32_t>{30, 30}));
    const auto lines = eventLines(araside::event::tailChanged);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(eventValues(lines[0]).at(3), "2");

    // Told nothing while the controller does not report content changes.
    controller.changed.clear();
    // The switch holds back just the notifications. The tail itself, 240000 / 48000 = 5 s, is
    // still stored in the document.
    controller.notifyContentChanges = false;
    laneSample(0, 240000);  // 5 s
    tick();
    EXPECT_EQ(controller.documentTail, 5.0);
    EXPECT_TRUE(controller.changed.empty());
}

TEST_F(AraTrackExchangeTick, EveryEighthTickArchivesAndAnUnchangedStateKeepsItsRevision)
{
    // Seven ticks must leave no archive; the eighth writes the first one.
    for (int i = 0; i < 7; ++i)
        tick();
    ASSERT_NE(key(), nullptr);
    EXPECT_EQ(controller.archivedStates.count(key()), 0u);
    tick();
    ASSERT_EQ(controller.archivedStates.count(key()), 1u);
    const ara::ArchivedTrackState first = controller.archivedStates.at(key());
    EXPECT_EQ(first.revision, 1);
    EXPECT_FALSE(first.block.empty());
    // The planner keeps a copy of the block it archived, equal to the one the controller holds.
    EXPECT_EQ(planner().araOwnBlockArchived, first.block);
    EXPECT_NE(room().araStateHash, 0u);
    // Remembered so the test can tell a state that was merely hashed again from one that changed.
    const double changedAt = room().araStateHashChangedMs;
    // Eight more ticks reach the second archive round. The state is the same, so neither the
    // revision nor the time of the last change may move, or other code that waits for a settled
    // state would start waiting again.
    for (int i = 0; i < 8; ++i)
        tick();
    EXPECT_EQ(controller.archivedStates.at(key()).revision, 1) << "two archives of one state";
    EXPECT_EQ(room().araStateHashChangedMs, changedAt);

    // The parameter belongs to the archived state, so changing it gives a new hash. The third
    // round, at tick 24, then raises the revision to 2 and records a later change time.
    setParameter(*p, "input.mode", 0.0f);
    for (int i = 0; i < 8; ++i)
        tick();
    EXPECT_EQ(controller.archivedStates.at(key()).revision, 2) << "a changed state is archived again";
    EXPECT_GT(room().araStateHashChangedMs, changedAt);
}

TEST_F(AraTrackExchangeTick, StoredMapsComeInOnlyWhenTheInstanceHasNone)
{
    tick();
    ASSERT_NE(key(), nullptr);
    // A slot names its writer by the address of a cursor. Publishing through a cursor other than
    // the instance's own makes the block look like another instance's.
    ara::TrackStateCursor other;
    // A damaged block is refused and changes nothing.
    ara::publishTrackState(controller, key(), other, {'K', 'V', '6', 'X', 1, 0, 0, 0}, true);
    kv6::diag::testhooks::reset();
    tick();
    EXPECT_EQ(eventLines(araside::event::stateRefused).size(), 1u);
    // The refusal must leave this flag down and the session empty, so that the good block
    // published next can still be taken.
    EXPECT_FALSE(planner().araMapsFromStore);
    EXPECT_TRUE(session().mapStates[0].lanes[0].hits.empty());

    // Another instance's maps, taken while this one has none.
    kv6::map::MapSession theirs;
    kv6::map::MapHit hit;
    hit.frame = 4800;
    theirs.mapStates[0].lanes[0].hits.push_back(hit);
    // The maps travel in the same serialized form the instance itself publishes. This second
    // publish makes the block newer than the refused one, so the next tick looks at it again.
    ara::publishTrackState(controller, key(), other, araside::mapStateBlob(theirs), true);
    kv6::diag::testhooks::reset();
    tick();
    EXPECT_TRUE(planner().araMapsFromStore);
    ASSERT_EQ(session().mapStates[0].lanes[0].hits.size(), 1u);
    EXPECT_EQ(session().mapStates[0].lanes[0].hits[0].frame, 4800);
    const auto lines = eventLines(araside::event::storedMaps);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(eventValues(lines[0]).at(3), "1") << "maps were empty";
    EXPECT_EQ(eventValues(lines[0]).at(4), "0") << "restored";
    // Maps that were just taken are not written back, so taking them does not create another
    // revision for the other instances on the track.
    EXPECT_EQ(eventValues(lines[0]).at(5), "0") << "nothing published";
}

TEST_F(AraTrackExchangeTick, ANewerStoredBlockMeetsMapsOfItsOwnAndTheInstancePublishesThem)
{
    tick();
    ASSERT_NE(key(), nullptr);
    // Another writer's block for this track.
    ara::TrackStateCursor other;
    // These bytes are no readable map state, and here that does not matter: an instance with maps
    // of its own answers a newer block by publishing over it.
    ara::publishTrackState(controller, key(), other, {1, 2, 3}, true);
    kv6::map::MapHit hit;
    hit.frame = 4800;
    // Added straight to the session without any analysis, so the publish below can be traced to
    // the newer stored block.
    session().mapStates[0].lanes[0].hits.push_back(hit);
    kv6::diag::testhooks::reset();
    tick();
    const auto lines = eventLines(araside::event::storedMaps);
    ASSERT_EQ(lines.size(), 1u);
    const auto v = eventValues(lines[0]);
    EXPECT_EQ(v.at(3), "0") << "maps not empty";
    EXPECT_EQ(v.at(4), "0") << "nothing restored";
    EXPECT_EQ(v.at(5), "1") << "published";
    const ara::TrackStateSlot& slot = controller.trackStates.at(key());
    // The slot's writer changes from the test's cursor to the instance's own, which proves that
    // the instance replaced the block.
    EXPECT_EQ(slot.writer, &room().araStateCursor);
    EXPECT_EQ(slot.block, araside::mapStateBlob(session()));
    EXPECT_EQ(session().mapStates[0].lanes[0].hits.size(), 1u);

    // A newer empty block only logs.
    ara::publishTrackState(controller, key(), other, {}, true);
    kv6::diag::testhooks::reset();
    tick();
    EXPECT_EQ(eventLines(araside::event::storedBlockEmpty).size(), 1u);
    EXPECT_TRUE(eventLines(araside::event::storedMaps).empty());
}

TEST_F(AraTrackExchangeTick, MapsArePublishedAgainOnEveryNewLaneAnalysis)
{
    tick();
    ASSERT_NE(key(), nullptr);
    // A slot may be missing or may exist without ever having been written; both read as revision 0
    // here.
    EXPECT_EQ(controller.trackStates.count(key()) != 0 ? controller.trackStates.at(key()).revision : 0, 0)
        << "no analysis, no maps";
    kv6::map::MapHit hit;
    hit.frame = 4800;
    session().mapStates[0].lanes[0].hits.push_back(hit);
    auto& slot = Access::engine(*p).renderEngine.stage.analysisSlot;
    // Publishes an empty analysis under the engine mutex. Its content is irrelevant: its arrival
    // triggers the exchange, while the block is built from the session's maps.
    const auto publish = [&] {
        const std::lock_guard<std::mutex> lock(Access::engine(*p).engineMutex);
        kv6::map::publishAnalysis(slot, std::make_unique<kv6::map::LaneAnalysis>());
    };
    publish();
    tick();
    ASSERT_EQ(controller.trackStates.count(key()), 1u);
    const std::int64_t first = controller.trackStates.at(key()).revision;
    EXPECT_EQ(controller.trackStates.at(key()).block, araside::mapStateBlob(session()));
    // A tick without a new analysis keeps the revision, so an idle instance does not keep
    // rewriting the slot.
    tick();
    EXPECT_EQ(controller.trackStates.at(key()).revision, first) << "the same analysis";
    hit.frame = 9600;
    session().mapStates[0].lanes[0].hits.push_back(hit);
    publish();
    tick();
    // The allocator may place a new analysis where a freed one was, so comparing pointers alone
    // could miss it. The revision has to rise by exactly one all the same.
    EXPECT_EQ(controller.trackStates.at(key()).revision, first + 1) << "a new one, whatever its address";
    EXPECT_EQ(controller.trackStates.at(key()).block, araside::mapStateBlob(session()));
}

// Binding drops the live input captured before it.
TEST_F(AraTrackExchangeTick, BindingEmptiesPendingLiveInputOnceAndACleanSessionPassesNothing)
{
    // SetUp has already bound p, so a second processor is needed to hold live input from before
    // its first binding.
    auto q = make(juce::AudioProcessor::wrapperType_VST3);
    kv6::map::MapSession& s = Access::services(*q).trackMap;
    // From here each kind of live input gets a value that differs from its reset state, so the
    // checks after binding show that every one of them was cleared.
    s.captures[2].emplace_back();
    s.parkedCaptures[0].emplace_back();
    s.liveCandidates[5].emplace_back();
    s.windowRequest = 1;
    s.windowsActive = 1;
    s.rangeStart = 400;
    s.rangeEnd = 900;
    s.laneIndexMaps[7][1] = 2;
    const std::uint64_t resets = s.liveInputResets;
    kv6::diag::testhooks::reset();
    ara::AraRenderer qPlayback;
    q->bindToARA(&controller, &qPlayback, nullptr, false);
    EXPECT_TRUE(s.captures[2].empty());
    EXPECT_TRUE(s.parkedCaptures[0].empty());
    EXPECT_TRUE(s.liveCandidates[5].empty());
    EXPECT_EQ(s.windowRequest, 0);
    EXPECT_EQ(s.windowsActive, 0);
    EXPECT_EQ(s.rangeStart, 0);
    EXPECT_EQ(s.rangeEnd, 1);
    EXPECT_TRUE(s.laneIndexMaps[7].empty()) << "the feed was empty";
    EXPECT_EQ(s.livePendingCount(), 0u);
    EXPECT_EQ(s.liveInputResets, resets + 1);
    const auto lines = eventLines(0x0313);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(eventValues(lines[0]), std::vector<std::string>{"1"});

    // Bound again over a clean session: nothing.
    kv6::diag::testhooks::reset();
    // The reset counts and logs only when something was pending. Binding again over an empty
    // session leaves both the counter and the log alone.
    q->bindToARA(&controller, &qPlayback, nullptr, false);
    EXPECT_TRUE(eventLines(0x0313).empty());
    EXPECT_EQ(s.liveInputResets, resets + 1);

    // Index maps stay while the lanes' feed still holds values.
    kv6::map::MapSession feed;
    // A pending value in the feed still needs the index maps to be read, so they survive. The
    // capture added below gives the reset something else to drop, which is why it returns true.
    feed.laneFeedValues[1].push_back(3);
    feed.laneIndexMaps[0][1] = 1;
    feed.captures[0].emplace_back();
    EXPECT_TRUE(feed.resetLiveInput());
    EXPECT_EQ(feed.laneIndexMaps[0].size(), 1u);
    // qPlayback was declared after q and would be destroyed before it, so q is released here while
    // its renderer still exists.
    q.reset();
}

// The render status line: only when its change count moved.
TEST_F(AraTrackExchangeTick, TheRenderStatusIsReportedOnlyWhenItsChangeCountMoves)
{
    araside::AraInstanceRoom::RenderStatus status;
    // Replaces the source of the status with a local the test can edit, so araReport can be called
    // directly without a tick.
    room().renderStatus = [&status] { return status; };
    kv6::diag::testhooks::reset();
    room().araReport();
    EXPECT_TRUE(eventLines(araside::event::renderStatus).empty());
    // The count is what triggers a line, not a difference in the fields. The second of the two
    // reports below finds 3 already reported and stays silent.
    status.changes = 3;
    status.fields[0] = 2;  // pieces
    status.fields[19] = -7;
    room().araReport();
    room().araReport();
    const auto lines = eventLines(araside::event::renderStatus);
    ASSERT_EQ(lines.size(), 1u) << "two reports in a row give one line";
    const auto v = eventValues(lines[0]);
    // The line holds one leading value, the change count and the 20 fields. Field i therefore sits
    // at index i + 2: field 0 at 2 and field 19 at 21.
    ASSERT_EQ(v.size(), 22u);
    EXPECT_EQ(v[1], "3");
    EXPECT_EQ(v[2], "2");
    EXPECT_EQ(v[21], "-7");
}

// End to end in a track-bound host: the track's editor (its first, analysing
// instance) and a second playback instance on the same track share one map
// through the controller; the host deletes the track with its instances, the
// state is kept; undo brings the track back with a new instance, which
// claims the same modification ids and gets the very bytes that were kept.
// The tick writes the status line only when the status changed; a new set of
// renderer pieces changes it, with their count.
TEST_F(AraTrackExchangeTick, EachTickWritesTheStatusLineOnlyWhenTheStatusChanged)
{
    // Lets the status settle first; changes from the first ticks would otherwise appear as lines
    // in the quiet stretch below.
    for (int i = 0; i < 3; ++i)
        tick();
    kv6::diag::testhooks::reset();
    tick();
    tick();
    EXPECT_TRUE(eventLines(araside::event::renderStatus).empty()) << "a steady status";
    // The records cover 7 to 507, 100007 to 100507 and 200007 to 200507. The gaps matter, because
    // pieces that touch are joined and the count would then be lower than 3.
    std::vector<ara::AraRegionRecord> records(3);
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].playStart = static_cast<std::int64_t>(i) * 100000 + 7;
        records[i].playEnd = records[i].playStart + 500;
    }
    ASSERT_TRUE(planner().warmUp.publishTimeline(records, std::vector<bool>(records.size(), true)));
    tick();
    const auto lines = eventLines(araside::event::renderStatus);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(eventValues(lines[0])[2], "3") << "the pieces count";
}

// In a track-bound host the track's map is the playback instance's: an
// editor-only instance on the same track ends its tick before the exchange,
// so its stale maps never overwrite the ones the playback instance published.
TEST_F(AraTrackExchangeTick, AnEditorOnlyInstanceLeavesTheTrackMapToThePlaybackInstance)
{
    ASSERT_TRUE(analyseDrums());
    const std::vector<std::int64_t> analysed = kv6::test::kickFrames(*p);
    ASSERT_FALSE(analysed.empty());
    // The publish may come some ticks after the analysis is done, so the loop waits for the stored
    // block to equal the session's maps. The count is tested first because at() throws for a
    // missing key.
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] {
        tick();
        return controller.trackStates.count(key()) == 1
               && controller.trackStates.at(key()).block == araside::mapStateBlob(session());
    }, 20000));
    const ara::TrackStateSlot published = controller.trackStates.at(key());
    EXPECT_EQ(published.writer, &room().araStateCursor);
    EXPECT_EQ(published.block, araside::mapStateBlob(session()));

    ara::AraRenderer editor;
    // Both renderers now cover the same regions, which is why the two instances report the same
    // track key later.
    doc.assignAll(editor);
    auto e = make(juce::AudioProcessor::wrapperType_VST3);
    e->bindToARA(&controller, nullptr, &editor, true);
    setParameter(*e, "input.mode", 1.0f);
    e->prepareToPlay(48000.0, 256);
    auto& editorRoom = Access::araSide(*e);
    // Both planners read the one stepped clock, so tick() moves time for the editor instance as
    // well.
    editorRoom.planner->host.nowMs = [this] { return now; };
    // Maps of its own that differ from the track's.
    kv6::map::MapHit stale;
    // A frame that marks the editor's own map: seeing it in the slot or in p would mean an
    // overwrite, and losing it in e would mean that e took the track's map.
    stale.frame = 123;
    Access::services(*e).trackMap.mapStates[0].lanes[0].hits.push_back(stale);
    kv6::diag::testhooks::reset();
    // Sixteen ticks cover two of the eight-tick archive rounds, so the rarer exchange has its
    // chance to happen too.
    for (int i = 0; i < 16; ++i) {
        tick();
        editorRoom.planner->araPlanWarmUp();
    }
    // Role 4 is what an instance bound with just an editor renderer reports; the playback-only one
    // in the deleted-track test reports 3.
    EXPECT_EQ(Access::host(*e).araRole, 4);
    EXPECT_EQ(editorRoom.araTrackKey(), key()) << "the same track";
    EXPECT_FALSE(e->isTrackEditor());
    EXPECT_TRUE(p->isTrackEditor());
    const ara::TrackStateSlot& slot = controller.trackStates.at(key());
    EXPECT_EQ(slot.writer, &room().araStateCursor) << "only the playback instance writes the track's maps";
    EXPECT_EQ(slot.block, araside::mapStateBlob(session()));
    EXPECT_EQ(kv6::test::kickFrames(*p), analysed);
    EXPECT_EQ(kv6::test::kickFrames(*e), std::vector<std::int64_t>{123}) << "nothing exchanged";
    EXPECT_TRUE(eventLines(araside::event::storedMaps).empty());
    // The preview hand-over may point at the editor instance's player.
    Access::services(*p).previewPlayer.setInnerPlayer(nullptr);
}

// Where the host plays the document itself, every editor instance exchanges:
// a second editor instance on the track takes the first one's map.
using AraEditorExchange = kv6::test::ProcessorFixture;
TEST_F(AraEditorExchange, AnEditorInstancesMapReachesTheTracksOtherEditorWithoutPlaybackMode)
{
    ara::AraDocumentController6 controller;
    FakeAraDocument doc{controller};
    auto& source = doc.addClickSource("take", 48000.0, 1, 48000, {100});
    doc.addRegion(source, &doc.addTrack("drums"), 0.0, 1.0);
    ara::AraRenderer first, second;
    doc.assignAll(first);
    doc.assignAll(second);
    auto a = make(juce::AudioProcessor::wrapperType_VST3);
    auto b = make(juce::AudioProcessor::wrapperType_VST3);
    a->bindToARA(&controller, nullptr, &first, false);
    b->bindToARA(&controller, nullptr, &second, true);
    // This fixture sets up no track-bound host, and the expected exchange depends on that. The
    // assertion stops the test early if the setting leaked in from elsewhere.
    ASSERT_FALSE(Access::host(*a).trackBoundHost);
    setParameter(*a, "input.mode", 1.0f);  // DRUM
    setParameter(*b, "input.mode", 1.0f);
    // The first instance alone is prepared. The second one's frames are expected to arrive through
    // the controller and not from an analysis of its own.
    a->prepareToPlay(48000.0, 256);
    const auto tickBoth = [&] {
        Access::araSide(*a).planner->araPlanWarmUp();
        Access::araSide(*b).planner->araPlanWarmUp();
    };
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] {
        tickBoth();
        return kv6::test::araAnalysed(*a);
    }, 120000));
    const std::vector<std::int64_t> analysed = kv6::test::kickFrames(*a);
    ASSERT_FALSE(analysed.empty());
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] {
        tickBoth();
        return kv6::test::kickFrames(*b) == analysed;
    }, 20000)) << "the first editor's map reached the second through the controller";
    EXPECT_TRUE(Access::araSide(*b).planner->araMapsFromStore);
    const void* track = Access::araSide(*a).araTrackKey();
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(Access::araSide(*b).araTrackKey(), track);
    // The writer is still the first instance, so the second took the map without publishing it
    // again.
    EXPECT_EQ(controller.trackStates.at(track).writer, &Access::araSide(*a).araStateCursor);
    b.reset();
}

TEST_F(AraTrackExchangeTick, ADeletedTrackIsKeptAndUndoRestoresItIntoANewInstance)
{
    ASSERT_TRUE(analyseDrums());
    const auto frames = kv6::test::kickFrames;
    const std::vector<std::int64_t> edited = frames(*p);
    ASSERT_FALSE(edited.empty());
    EXPECT_TRUE(p->isTrackEditor());

    // The playback instance on the same track takes the editor's map from the controller.
    ara::AraRenderer secondPlayback;
    doc.assignAll(secondPlayback);
    auto q = make(juce::AudioProcessor::wrapperType_VST3);
    q->bindToARA(&controller, &secondPlayback, nullptr, false);
    setParameter(*q, "input.mode", 1.0f);
    q->prepareToPlay(48000.0, 256);
    EXPECT_EQ(Access::host(*q).araRole, 3);
    // Both planners have to run: the editor's publishes the map and the other one's takes it.
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] {
        tick();
        Access::araSide(*q).planner->araPlanWarmUp();
        return frames(*q) == edited;
    }, 20000)) << "the editor's map reached the playback instance";
    EXPECT_FALSE(q->isTrackEditor());

    // The host deletes the track and its instances.
    ara::AraRegionSequence6* drums = doc.tracks[0].get();
    // The track leaves the document before the instances are destroyed, the order that makes this
    // a deleted track and not just a closed instance. Destroying two instances must still keep one
    // state, not two.
    controller.regionSequences.clear();
    controller.notify(ara::AraNotification::regionRemoved, doc.regions[0].get());
    kv6::diag::testhooks::reset();
    q.reset();
    p.reset();
    const auto kept = eventLines(araside::event::departedTrack);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(eventValues(kept[0]).at(2), "1") << "kept";
    ASSERT_EQ(controller.departed.size(), 1u);
    const std::vector<std::uint8_t> keptBytes = controller.departed[0].stateBlock;
    ASSERT_FALSE(keptBytes.empty());
    EXPECT_EQ(controller.departed[0].modificationIds, std::vector<std::string>{"take edit"});
    // Counts the kept states nobody has claimed yet; it falls back to 0 after the claim below.
    EXPECT_EQ(controller.departedOpen, 1u);
    EXPECT_TRUE(controller.knownTracksRecorded);
    EXPECT_EQ(controller.knownTracks, std::vector<const ara::AraRegionSequence6*>{drums}) << "the track is known";

    // Undo: the track is back, and a new instance is bound to it.
    controller.regionSequences = {drums};
    controller.notify(ara::AraNotification::regionAdded, doc.regions[0].get());
    kv6::diag::testhooks::reset();
    p = make(juce::AudioProcessor::wrapperType_VST3);
    p->bindToARA(&controller, &playback, nullptr, false);
    // The new processor has a planner of its own, so the stepped clock must be installed again.
    planner().host.nowMs = [this] { return now; };
    std::vector<std::uint8_t> restored;
    // The wrapper records the bytes and then calls the original, so the state is really restored
    // and the map can come back.
    const auto original = room().restoreStateBytes;
    room().restoreStateBytes = [&](const std::vector<std::uint8_t>& bytes) {
        restored = bytes;
        original(bytes);
    };
    tick();
    EXPECT_TRUE(planner().araDepartedRestored);
    // The new instance has the same modification ids as the kept entry, and this is what ties it
    // to that state.
    EXPECT_EQ(planner().araTrackDescriptor.descriptor.modificationIds, std::vector<std::string>{"take edit"});
    EXPECT_EQ(restored, keptBytes) << "the very bytes kept";
    EXPECT_EQ(controller.departedClaimed, std::vector<bool>{true});
    EXPECT_EQ(controller.departedOpen, 0u);
    const auto claimed = eventLines(araside::event::departedRestored);
    ASSERT_EQ(claimed.size(), 1u);
    EXPECT_EQ(eventValues(claimed[0]).at(1), std::to_string(keptBytes.size()));
    EXPECT_EQ(eventValues(claimed[0]).at(5), "1") << "a reserved entry";
    // The condition does not tick the planner; it just waits until the restored state shows the
    // old frames.
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] { return frames(*p) == edited; }, 20000))
        << "the restored state brought the map back";
    // Claimed once: later ticks claim nothing more.
    tick();
    // The log was last cleared before the new instance was made, so the count of 1 covers the
    // claim as well as these extra ticks.
    tick();
    EXPECT_EQ(eventLines(araside::event::departedRestored).size(), 1u);
}

}  // namespace
