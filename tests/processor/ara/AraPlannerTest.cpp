// The ARA change planner: its small operations on their own, then a bound
// instance over the fake host document, ticked by the real poll, with the
// real lane analysis: the first pass, a moved region, a replaced take, an
// emptied document, deferred passes, re-runs and awaited sources.
#include "processor/ara/AraPlanOps.h"
#include "processor/ara/AraPlanner.h"

#include "analysis/map/records/SpanSets.h"
#include "analysis/map/session/MapSession.h"
#include "audio/LogLines.h"
#include "audio/prepare/PreparedRecords.h"
#include "support/FakeAraLink.h"
#include "processor/ProcessorFixture.h"
#include "processor/ara/AraFakes.h"
#include "processor/ara/AraPeeks.h"
#include "processor/host/HostIdentity.h"
#include "support/FakeAraDocument.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

using kv6::test::eventLines;
using kv6::test::eventValues;
using kv6::test::FakeAraDocument;
namespace ara = kv6::ara;
namespace araside = kv6::araside;

// ------------------------------------------------------------------------------------------------
// Operations

TEST(AraPlanOps, TokensJoinAndCountExactly)
{
    // The rows fix the layout of known: source-added counts at index 0, region-added at index 2
    // and region-updated at index 8. Code that reads the array by number, here and in the logged
    // event, depends on that order. A token is split at its own plus before it is counted, so
    // "source-added+bogus" gives one known and one other. Matching is exact, so a different letter
    // case counts as other.
    const struct {
        const char* name;
        std::vector<std::string> tokens;
        std::string joined;
        std::array<std::int64_t, 9> known;
        std::int64_t other;
    } rows[] = {
        {"an empty token adds no separator", {"source-added", "", "region-updated"}, "source-added+region-updated",
         {1, 0, 0, 0, 0, 0, 0, 0, 1}, 0},
        {"leading empty tokens", {"", "", "region-added"}, "region-added", {0, 0, 1, 0, 0, 0, 0, 0, 0}, 0},
        {"letter case differs", {"Source-Added", "REGION-UPDATED"}, "Source-Added+REGION-UPDATED", {}, 2},
        {"unknown and very long", {"content-changed", std::string(100000, 'x')}, "", {}, 2},
        {"a token with its own plus", {"source-added+bogus"}, "source-added+bogus", {1, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"nothing", {}, "", {}, 0},
        {"only empty tokens", {"", ""}, "", {}, 0},
        {"every known token once",
         {"source-added", "source-removed", "region-added", "region-removed", "region-destroyed",
          "source-deactivated", "source-reactivated", "source-destroyed", "region-updated"},
         "",
         {1, 1, 1, 1, 1, 1, 1, 1, 1},
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ara::TokenCounts n = ara::countChangeTokens(row.tokens);
        // An empty joined beside a non-empty token list means that the row leaves the joined text
        // unchecked. That keeps the 100000-character token out of the table, while the row with no
        // tokens still has its empty text compared.
        if (!row.joined.empty() || row.tokens.empty()) {
            EXPECT_EQ(n.joined, row.joined);
        }
        EXPECT_EQ(n.known, row.known);
        EXPECT_EQ(n.other, row.other);
    }
    // Thousands in one tick are only counted.
    const ara::TokenCounts many = ara::countChangeTokens(std::vector<std::string>(5000, "region-updated"));
    // Index 8 is region-updated, as in the table above.
    EXPECT_EQ(many.known[8], 5000);
    EXPECT_EQ(ara::countChangeTokens(std::vector<std::string>(3000, "x")).other, 3000);
}

TEST(AraPlanOps, DocumentKey)
{
    // The literal keys pin the hash itself, so a change to the order or the set of hashed members
    // shows here even when the comparisons below still hold. A null controller gives the same key
    // as an empty one whose edit count was not touched, and raising that count to 1 is enough to
    // move it.
    ara::AraDocumentController6 controller;
    const ara::AraScope everything;
    EXPECT_EQ(ara::araDocumentKey(&controller, everything), 0x7f2af30187a370cbull);
    controller.editCount = 1;
    EXPECT_EQ(ara::araDocumentKey(&controller, everything), 0x7f2af20187a36f18ull);
    EXPECT_EQ(ara::araDocumentKey(nullptr, everything), 0x7f2af30187a370cbull);

    FakeAraDocument doc{controller};
    auto& source = doc.addClickSource("a", 48000.0, 1, 48000, {100});
    auto& track = doc.addTrack("drums");
    auto& other = doc.addTrack("bass");
    auto& region = doc.addRegion(source, &track, 0.5, 1.0);
    controller.editCount = 7;  // held still: only the document's content moves the key below
    const std::uint64_t base = ara::araDocumentKey(&controller, everything);

    // The bass track has no region, so a scope of that track alone finds nothing to hash. The key
    // must then equal that of a controller without any content.
    ara::AraScope bass;
    bass.tracks = {&other};
    const std::uint64_t empty = ara::araDocumentKey(&controller, bass);
    ara::AraDocumentController6 none;
    // The edit count is part of the key, so the bare controller needs the same 7 or the two keys
    // would differ for that reason alone.
    none.editCount = 7;
    EXPECT_EQ(empty, ara::araDocumentKey(&none, everything)) << "nothing in scope";

    // Each of the region's four times moves the key; put back, the key is as it was.
    const std::pair<const char*, double ara::AraPlaybackRegion6::*> times[] = {
        {"start in playback time", &ara::AraPlaybackRegion6::startInPlaybackTime},
        {"duration in playback time", &ara::AraPlaybackRegion6::durationInPlaybackTime},
        {"start in modification time", &ara::AraPlaybackRegion6::startInModificationTime},
        {"duration in modification time", &ara::AraPlaybackRegion6::durationInModificationTime},
    };
    for (const auto& [what, time] : times) {
        SCOPED_TRACE(what);
        // The old value is kept and written back instead of subtracting 0.25 again, so the key is
        // compared over exactly the same double. The times are written straight into the region,
        // without a notification, which leaves the edit count at 7.
        const double was = region.*time;
        region.*time = was + 0.25;
        EXPECT_NE(ara::araDocumentKey(&controller, everything), base);
        region.*time = was;
        EXPECT_EQ(ara::araDocumentKey(&controller, everything), base);
    }
    // The two flags are tried one at a time. The model's flag is cleared before the modification's
    // is set, so the second check cannot pass because of the first.
    source.model->deactivated = true;
    EXPECT_NE(ara::araDocumentKey(&controller, everything), base);
    source.model->deactivated = false;
    source.modification->deactivated = true;
    EXPECT_NE(ara::araDocumentKey(&controller, everything), base);
}

TEST(AraPlanOps, MergeScopeTracksDropsRepeatsAndNullsStably)
{
    ara::AraRegionSequence6 a, b, c;
    // The list starts with an entry for c of order 9 to show that earlier content does not
    // survive: c ends with the 2 from the second list. The first entry for a track wins, so b
    // keeps 2 over 5 and a keeps 1 over 0. The result is sorted by order, and b stays ahead of c
    // at the tie of 2 because its list comes first.
    std::vector<ara::ScopeTrack> out{{&c, 9}};
    ara::mergeScopeTracks(out, {{&b, 2}, {nullptr, 0}, {&a, 1}, {&b, 5}}, {{&c, 2}, {&a, 0}});
    EXPECT_EQ(out, (std::vector<ara::ScopeTrack>{{&a, 1}, {&b, 2}, {&c, 2}}));
}

TEST(AraPlanOps, LaneCovered)
{
    kv6::map::MapSession session;
    auto& set = session.spanSets[0];
    using kv6::map::SpanTag;
    // With an unknown length there is no end to cover up to, so even a settled span gives false.
    set.length = kv6::map::kUnknownLength;
    set.spans[0] = {{0, 100, SpanTag::Settled, 1}};
    EXPECT_FALSE(ara::laneCovered(session, 0)) << "unbounded";
    set.length = 100;
    // Lanes 0 to 5 are valid. The calls with 6 and -1 below must answer false instead of indexing
    // past the spans.
    for (int lane = 0; lane <= 5; ++lane) {
        set.spans[static_cast<std::size_t>(lane)] = {{0, 100, SpanTag::Settled, 1}};
        EXPECT_TRUE(ara::laneCovered(session, lane)) << lane;
    }
    EXPECT_FALSE(ara::laneCovered(session, 6));
    EXPECT_FALSE(ara::laneCovered(session, -1));
    // The two spans carry different last members, 1 and 2, and still count as one covered stretch.
    // Coverage looks at the tag and the range, not at that number.
    set.spans[0] = {{0, 50, SpanTag::Settled, 1}, {50, 100, SpanTag::Settled, 2}};
    EXPECT_TRUE(ara::laneCovered(session, 0)) << "touching spans join";
    // The lane is filled from 0 to 100 without a hole, yet the span [50, 51) is tagged Stale. One
    // sample that is not settled is enough to leave the lane uncovered.
    set.spans[0] = {{0, 50, SpanTag::Settled, 1}, {50, 51, SpanTag::Stale, 0}, {51, 100, SpanTag::Settled, 2}};
    EXPECT_FALSE(ara::laneCovered(session, 0)) << "a one-sample gap";
}

TEST(AraPlanOps, CarryResults)
{
    // A piece lists its start, end, source hash, region id, source offset and step. With step 1
    // the source frame is the timeline frame plus the offset, so the second piece, with offset
    // -200, plays source frame 0 at timeline frame 200.
    const std::vector<ara::LayoutPiece> layout{{0, 100, 7, 1, 0.0, 1.0}, {200, 300, 8, 2, -200.0, 1.0}};
    const std::vector<std::pair<std::int64_t, std::int64_t>> covered{{0, 100}, {200, 300}};
    // The state points to the layout and the covered ranges, so both vectors must outlive it. The
    // last member is the analysis length of 1000 against which the pieces in the gaps are checked.
    ara::CarryState state{false, &layout, &covered, 1000};
    EXPECT_FALSE(ara::canCarryResults(state, layout, false)) << "the plan adds nothing";
    std::vector<ara::LayoutPiece> added = layout;
    // Region id 3 is new and [400, 500) lies in a gap of the old layout, inside the length of 1000
    // and outside the covered ranges. All the conditions for carrying results hold, and the cases
    // below break them one by one.
    added.push_back({400, 500, 9, 3, -400.0, 1.0});
    EXPECT_TRUE(ara::canCarryResults(state, added, false));
    added.back().regionId = 2;
    EXPECT_FALSE(ara::canCarryResults(state, added, false)) << "an old region in a gap";
    // The piece ends at 1100, beyond the length of 1000. The third argument decides whether that
    // matters: false refuses the piece, true lets it through, and the later cases pass true so
    // that the length cannot be what refuses them.
    added.back() = {900, 1100, 9, 3, -900.0, 1.0};
    EXPECT_FALSE(ara::canCarryResults(state, added, false)) << "past the analysis length";
    EXPECT_TRUE(ara::canCarryResults(state, added, true));
    std::vector<ara::LayoutPiece> changed = added;
    // An offset of -199 instead of -200 shifts the audio by one source frame under an unchanged
    // timeline range. The results found there would sit one frame off, so they may not be carried.
    changed[1].sourceOffset = -199.0;
    EXPECT_FALSE(ara::canCarryResults(state, changed, true)) << "a piece moved on its audio";
    // An old piece back on the same audio but not whole: a hole inside it, or one sample short.
    std::vector<ara::LayoutPiece> holed = added;
    holed[1].end = 240;
    // The second part goes in at index 2, ahead of the new region's piece, so the layout stays
    // ordered by start. The old piece [200, 300) is now [200, 240) and [260, 300), with 20 samples
    // missing between them.
    holed.insert(holed.begin() + 2, {260, 300, 8, 2, -200.0, 1.0});
    EXPECT_FALSE(ara::canCarryResults(state, holed, true)) << "an old piece with a hole";
    holed[1].end = 260;
    EXPECT_TRUE(ara::canCarryResults(state, holed, true)) << "the same piece in two touching parts";
    std::vector<ara::LayoutPiece> shorter = added;
    shorter[1].end = 299;
    EXPECT_FALSE(ara::canCarryResults(state, shorter, true)) << "an old piece one sample short";
    // The range [950, 960) was covered before and lies inside the new piece [900, 1100). A gap
    // that once had results is not a fresh gap, so the carry is refused although the layouts have
    // not changed.
    const std::vector<std::pair<std::int64_t, std::int64_t>> once{{0, 100}, {200, 300}, {950, 960}};
    state.covered = &once;
    EXPECT_FALSE(ara::canCarryResults(state, added, true)) << "a gap over a range covered before";
    state.covered = &covered;
    // Everything else is back to the case that carried, so the refusal comes from the busy flag
    // alone.
    state.busy = true;
    EXPECT_FALSE(ara::canCarryResults(state, added, true));
}

TEST(AraPlanOps, RetryScheduleStopsGrowingAndCounting)
{
    ara::SegmentStatusMap statuses;
    const ara::SegmentStatusKey key{"src", 0, 100, 0, 1};
    std::vector<double> delays;
    // The call returns the time of the next try, so taking the current time of 10000 away leaves
    // the delay. It doubles from 1000 and is capped: the fourth value would be 8000 and comes out
    // as 5000.
    for (int i = 0; i < 5; ++i)
        delays.push_back(ara::scheduleCurveRetry(statuses, key, 10000.0) - 10000.0);
    EXPECT_EQ(delays, (std::vector<double>{1000, 2000, 4000, 5000, 5000}));
    // With the five calls above this makes 45, while the count stops at 30. Since the delay is
    // derived from repeated doubling, a bounded count also keeps that step bounded.
    for (int i = 0; i < 40; ++i)
        ara::scheduleCurveRetry(statuses, key, 0.0);
    EXPECT_EQ(statuses[key].retryCount, 30);
    // Putting a segment off does not mark it done, so it stays eligible for another try however
    // often it has failed.
    EXPECT_FALSE(statuses[key].done);
}

TEST(AraPlanOps, ChangedRangesJoinWhereTheyTouch)
{
    // The input need not be sorted. [0, 100) and [100, 200) share the border 100 and become one
    // range, whereas the 50 samples between 100 and 150 in the next case keep the two apart. The
    // empty range {5, 5} adds nothing.
    EXPECT_EQ(ara::mergedRanges({{100, 200}, {0, 100}}), (std::vector<ara::SampleRange>{{0, 200}}));
    EXPECT_EQ(ara::mergedRanges({{150, 200}, {0, 100}, {5, 5}}),
              (std::vector<ara::SampleRange>{{0, 100}, {150, 200}}));
}

// ------------------------------------------------------------------------------------------------
// The planner on a bound instance

class AraPlannerTick : public kv6::test::ProcessorFixture {
protected:
    // The document helper takes the controller by reference, so the controller has to be declared
    // first. The processor is declared last and so would be destroyed before the objects it is
    // bound to.
    ara::AraDocumentController6 controller;
    FakeAraDocument doc{controller};
    ara::AraRenderer editor;
    std::unique_ptr<kv6::Kolvaren6AudioProcessor> p;

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        // Region 0 plays "same" [0, 1 s) from 0.5 s, region 1 "other" from 1.0 s.
        auto& same = doc.addClickSource("same", 48000.0, 2, 48000, {1000, 30000});
        // At 48 kHz the first region covers [24000, 72000) and the second [48000, 96000), so they
        // overlap for 24000 frames. The second source's click at frame 2000 plays at 50000, which
        // is where the edit in the first test looks for a kick.
        auto& other = doc.addClickSource("other", 48000.0, 1, 48000, {2000, 40000});
        auto& track = doc.addTrack("drums");
        doc.addRegion(same, &track, 0.5, 1.0);
        doc.addRegion(other, &track, 1.0, 1.0);
        // REAPER before 7: the editor renderer analyses (role 2).
        kv6::host::setHostIdentityOverride(kv6::host::HostIdentity{"Reaper", "/opt/reaper/reaper", true});
        p = make(juce::AudioProcessor::wrapperType_VST3);
        // The unary plus turns the lambda, which captures nothing, into a plain function pointer,
        // which is what the atomic stores.
        Access::host(*p).reaperFunctions.getAppVersion.store(+[]() -> const char* { return "6.83/linux-x86_64"; });
        editor.sequences = {&track};
        // The instance is bound with an editor renderer and no playback renderer, so its scope
        // comes from the sequences set in the line before. AraPlannerPeers binds the other way
        // round.
        p->bindToARA(&controller, nullptr, &editor, false);
        setParameter(*p, "input.mode", 1.0f);  // DRUM
    }
    void TearDown() override
    {
        // The processor goes first, while the controller, the document and the host override are
        // still in place. The override is set through a free function and outlasts the fixture, so
        // it has to be cleared for the tests that follow.
        p.reset();
        kv6::host::setHostIdentityOverride(std::nullopt);
    }

    araside::AraInstanceRoom& room() { return Access::araSide(*p); }
    araside::AraPlanner& planner() { return *room().planner; }
    araside::AraDocumentPass& pass() { return *room().documentPass; }
    kv6::map::MapSession& session() { return Access::services(*p).trackMap; }
    // Runs one poll round by hand. Queued completions and the processor's own timer run while a
    // test pumps, so counts taken between direct ticks are exact as long as nothing pumps in
    // between.
    void tick() { Access::pollRoom(*p).tick(); }
    void finish()
    {
        // A fatal assertion needs a function that returns void, and it leaves that function alone:
        // the test that called finish goes on after a time-out. Waiting here lets the results of
        // the queued passes reach the session before a test reads its hits.
        ASSERT_TRUE(FakeAraDocument::pumpUntil([&] { return pass().araQueuedPasses == 0; }, 120000));
    }
    // The reason code of every pass planned since the log was cleared.
    static std::vector<std::string> passReasons()
    {
        // Value 1 of the event is the reason. The tests below meet 1 for changes that came with
        // tokens, 2 for a key change without one, 3 for the input mode, 5 for a request from the
        // editor and 6 for the deferred pass they plan themselves.
        std::vector<std::string> out;
        for (const std::string& line : eventLines(araside::event::passPlanned))
            out.push_back(eventValues(line).at(1));
        return out;
    }
};

TEST_F(AraPlannerTick, EditsOfTheDocumentBecomePassesTickByTick)
{
    // Unprepared: the scope follows the editor, the tokens wait.
    tick();
    EXPECT_EQ(room().boundTrack, doc.tracks[0].get());
    // Two sources and two regions were added in SetUp, one token each. An unprepared tick leaves
    // them queued, so the first prepared tick can still count them.
    EXPECT_EQ(controller.changeTokens.size(), 4u);
    EXPECT_TRUE(eventLines(araside::event::changeTokens).empty());

    // The first prepared tick: the tokens counted at once, a first full pass (tokens: reason 1).
    p->prepareToPlay(48000.0, 256);
    tick();
    EXPECT_TRUE(controller.changeTokens.empty());
    const auto counted = eventLines(araside::event::changeTokens);
    ASSERT_EQ(counted.size(), 1u);
    const std::vector<std::string> v = eventValues(counted[0]);
    // The nine known counts begin at value 3, so index i of the table is value 3 + i: sources
    // added are at 3, regions added at 5, and the count of other tokens follows at 12.
    ASSERT_EQ(v.size(), 13u);
    EXPECT_EQ(v[3], "2") << "sources added";
    EXPECT_EQ(v[5], "2") << "regions added";
    EXPECT_EQ(v[12], "0");
    EXPECT_EQ(passReasons(), std::vector<std::string>{"1"});
    finish();
    EXPECT_TRUE(kv6::map::allSpansSettled(session().spanSets[0]));
    // The lambda returns a copy of the hits. The loops below therefore run over a list of their
    // own, which a later pass cannot change under them.
    const auto hitsOf = [&] { return session().mapStates[0].lanes[0].hits; };
    ASSERT_FALSE(hitsOf().empty());

    // Steady: thirty ticks plan nothing more; the document is settled.
    const std::int64_t generation = pass().araPassGeneration;
    // The key matches the analysed one on these ticks, so the generation must stand still. The
    // count of token events staying at 1 shows that a tick with an empty token list logs nothing.
    for (int i = 0; i < 30; ++i)
        tick();
    EXPECT_EQ(pass().araPassGeneration, generation);
    EXPECT_TRUE(pass().documentSettled);
    EXPECT_EQ(eventLines(araside::event::changeTokens).size(), 1u);

    // A moved region: a key change with tokens, a pass, and the user's edit on
    // region 1's first kick followed its audio.
    std::int64_t kick = -1;
    // Region 1 starts at 48000, so the first hit at or after that frame is taken as its first
    // kick. The start value of -1 marks that none was found, which the assertion below turns into
    // a failure.
    for (const auto& h : hitsOf())
        if (h.frame >= 48000 && kick < 0)
            kick = h.frame;
    ASSERT_GE(kick, 0);
    // The edit is stored with its lane and frame but without a source or region id. For it to move
    // with the audio, the planner has to tie it to region 1 from the layout before the move.
    kv6::map::HitEditEvent edit;
    edit.kind = 3;
    edit.lane = 0;
    edit.frame = kick;
    edit.level = 0.5f;
    session().mapStates[0].events.push_back(edit);
    doc.moveRegion(*doc.regions[1], 2.0);
    tick();
    EXPECT_EQ(passReasons(), (std::vector<std::string>{"1", "1"}));
    finish();
    ASSERT_EQ(session().mapStates[0].events.size(), 1u);
    // Region 1 went from 1 s to 2 s, which is 48000 frames, and the edit must move by exactly that
    // much.
    EXPECT_EQ(session().mapStates[0].events[0].frame, kick + 48000);
    bool found = false;
    for (const auto& h : hitsOf())
        found = found || h.frame == kick + 48000;
    EXPECT_TRUE(found) << "the pass found the kick at its new place";

    // A replaced take: its stamp moved, only its region's range is invalidated, and passed over again.
    kv6::diag::testhooks::reset();
    // The new take has a single click at source frame 5000. Region 0 plays the source from 24000,
    // so the click is due at 29000. Region 1 was moved to 96000 above and no longer overlaps
    // region 0.
    doc.replaceContent(*doc.sources[0], [](int, std::int64_t i) { return i == 5000 ? 1.0f : 0.0f; });
    tick();
    const auto stamps = eventLines(araside::event::stampsChanged);
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(eventValues(stamps[0])[1], "1");
    const auto ranges = eventLines(araside::event::rangesInvalidated);
    ASSERT_EQ(ranges.size(), 1u);
    // The first value is copied from the line itself and so is not tested. The rest gives one
    // range, its length of 48000 and its bounds 24000 and 72000, which is region 0 and nothing of
    // region 1.
    EXPECT_EQ(eventValues(ranges[0]), (std::vector<std::string>{eventValues(ranges[0])[0], "1", "48000", "24000", "72000"}));
    EXPECT_FALSE(passReasons().empty());
    finish();
    found = false;
    // A hit counts as the new click from 29000 up to, but not including, 31048, which leaves the
    // detector up to 2047 frames of delay.
    for (const auto& h : hitsOf())
        found = found || (h.frame >= 24000 + 5000 && h.frame < 24000 + 5000 + 2048);
    EXPECT_TRUE(found) << "the new take's click";

    // Every source gone: one reset, then silence.
    kv6::diag::testhooks::reset();
    doc.destroySource(*doc.sources[0]);
    doc.destroySource(*doc.sources[1]);
    // Five ticks and one event: the reset must not repeat while the document stays empty.
    for (int i = 0; i < 5; ++i)
        tick();
    EXPECT_EQ(eventLines(araside::event::documentEmptied).size(), 1u);
    EXPECT_TRUE(eventLines(araside::event::noDocument).empty());
    // A key of 0 stands for no analysed document, the same test that araAnalysed makes.
    EXPECT_EQ(planner().araAnalysedKey, 0u);
    EXPECT_TRUE(hitsOf().empty());
}

TEST_F(AraPlannerTick, DeferredPassesRerunsAndAwaitedSources)
{
    p->prepareToPlay(48000.0, 256);
    tick();
    finish();
    const std::uint64_t key = planner().araAnalysedKey;
    ASSERT_NE(key, 0u);

    // A deferred pass runs on the fourth tick.
    kv6::diag::testhooks::reset();
    // The current key is taken as analysed although a pass is still owed. The ticks in between
    // therefore see no key change, and the pass planned on the fourth is the deferred one with its
    // own reason 6.
    planner().araAdoptWithDeferredPass(key, 6);
    EXPECT_EQ(eventLines(araside::event::adoptedDeferred).size(), 1u);
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_TRUE(passReasons().empty());
    tick();
    EXPECT_EQ(passReasons(), std::vector<std::string>{"6"});
    EXPECT_FALSE(pass().araDeferredPass);
    finish();

    // A key change while a re-run is pending and no result exists: deferred, not passed.
    kv6::diag::testhooks::reset();
    // Clearing the analysed key does two things: the tick sees a key change, and there is no
    // result to keep. No token is queued, which is why the reason stored for later is 2.
    planner().araAnalysedKey = 0;
    pass().araRerunPending = true;
    tick();
    EXPECT_TRUE(passReasons().empty());
    ASSERT_EQ(eventLines(araside::event::adoptedDeferred).size(), 1u);
    EXPECT_TRUE(pass().araDeferredPass);
    EXPECT_EQ(pass().araDeferredReason, 2) << "no token arrived";
    for (int i = 0; i < 4; ++i)
        tick();
    finish();
    // The deferred path leaves the session in its restored state. Both flags are cleared by hand
    // so that the cases below start without a pending re-run or an open carry-over window.
    pass().araRerunPending = false;
    pass().araCarryOver = false;

    // Kit mode: no input-mode re-run, no span re-run, no awaited pass.
    kv6::diag::testhooks::reset();
    setParameter(*p, "input.mode", 2.0f);
    pass().araInputModeRerun = true;
    planner().araSpanRerun = true;
    // The awaited record holds an active flag, the source ids and the stamp at which the waiting
    // began. A stamp one below the controller's already counts as moved, so the input mode is what
    // holds the pass back here.
    pass().araAwaited = {true, {"same"}, controller.sourceStamp - 1};
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_TRUE(passReasons().empty());

    // Drum mode: the input-mode re-run (3) first.
    setParameter(*p, "input.mode", 1.0f);
    // The awaited record is emptied, while the input-mode and span re-runs requested under Kit
    // mode are still set. A single pass of reason 3 shows that the input-mode request is the one
    // taken.
    pass().araAwaited = {};
    tick();
    EXPECT_EQ(passReasons(), std::vector<std::string>{"3"});
    finish();

    // Of two awaited sources one reads again: once the stamp moved and no job is out, a pass.
    kv6::diag::testhooks::reset();
    pass().araAwaited = {true, {"", "gone", "same", "other"}, controller.sourceStamp};
    tick();
    EXPECT_TRUE(eventLines(araside::event::awaitedReadable).empty()) << "the stamp has not moved";
    // Nothing in the document changes with this stamp. It reports that sources may be readable
    // again, and the planner then looks through the awaited ids, where the empty and the unknown
    // one must not stop it.
    controller.sourceStamp += 1;
    tick();
    const auto awaited = eventLines(araside::event::awaitedReadable);
    ASSERT_EQ(awaited.size(), 1u);
    EXPECT_EQ(eventValues(awaited[0])[1], "4");
    EXPECT_EQ(planner().araAwaitedPasses, 1u);
    finish();
}

TEST_F(AraPlannerTick, ARegionInAGapCarriesTheResultsOver)
{
    p->prepareToPlay(48000.0, 256);
    tick();
    finish();
    // This copy is compared with the session's hits after the tick, so it has to be taken before
    // the region is added.
    const auto hits = session().mapStates[0].lanes[0].hits;
    // As after a restored result: the carry-over window is open.
    pass().araCarryOver = true;
    pass().araSettlePolls = 30;
    kv6::diag::testhooks::reset();
    // Before the first region, inside the analysed length, never covered.
    auto& fresh = doc.addClickSource("fresh", 48000.0, 1, 9600, {100});
    // The region covers [4800, 14400), ahead of the first region's start at 24000. It brings a new
    // region id into an uncovered gap and leaves the old pieces whole, which are the conditions
    // tested in CarryResults.
    doc.addRegion(fresh, doc.tracks[0].get(), 0.1, 0.2);
    tick();
    const auto carried = eventLines(araside::event::carriedOver);
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(eventValues(carried[0])[2], "3");
    EXPECT_TRUE(passReasons().empty()) << "the results stay";
    EXPECT_EQ(session().mapStates[0].lanes[0].hits.size(), hits.size());
    // The new key is adopted although no pass ran. Otherwise the next tick would see the same
    // change again.
    EXPECT_EQ(planner().araAnalysedKey, ara::araDocumentKey(&controller, room().scope()));
}

TEST_F(AraPlannerTick, AnInputLaneMoveRelabelsTheSegmentsAndRequests)
{
    // The last member of the key is the lane. The same segment exists for lanes 2 and 4, so moving
    // lane 2 onto lane 4 makes the two keys equal and one entry must remain.
    planner().araSegmentStatus[{"same", 0, 10, 0, 2}] = {};
    planner().araSegmentStatus[{"same", 0, 10, 0, 4}] = {};
    pass().araPendingRanges.push_back({2, 0, 10, {}, true});
    Access::inputMove(*p).moveAraLanes(2, 4);
    ASSERT_EQ(planner().araSegmentStatus.size(), 1u);
    EXPECT_EQ(planner().araSegmentStatus.begin()->first.lane, 4);
    EXPECT_EQ(pass().araPendingRanges[0].lane, 4);
    EXPECT_TRUE(planner().changed);
}

TEST_F(AraPlannerTick, SegmentJobsOneATimeAndNoneWhenTheyMayNotRead)
{
    p->prepareToPlay(48000.0, 256);
    tick();
    finish();
    araside::AraInstanceRoom& r = room();
    // The processor's own timer ticks too while the test waits: every segment gets its job.
    const auto allDone = [&] {
        // An empty status map would satisfy the loop at once, so the last line also asks for at
        // least one segment. It asks for no job in flight too, because later steps set that flag
        // themselves.
        for (const auto& [key, status] : planner().araSegmentStatus)
            if (!status.done)
                return false;
        return !planner().araSegmentStatus.empty() && !r.araJobPending;
    };
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] { tick(); return allDone(); }, 60000));
    // One applied event per segment shows that no segment was applied twice while both the test
    // and the timer were ticking.
    EXPECT_EQ(eventLines(araside::event::segmentApplied).size(), planner().araSegmentStatus.size());
    const std::uint64_t all = planner().araSegmentJobsSubmitted;
    tick();
    EXPECT_EQ(planner().araSegmentJobsSubmitted, all) << "every segment done";

    // Without waiting (no completion runs): one job a tick, none while one is out.
    const auto undo = [&] {
        // Makes the segments eligible again without touching the document: not done, due at time 0
        // and with no earlier tries. Counts of submitted jobs run on, so the checks compare
        // against values read before.
        for (auto& [key, status] : planner().araSegmentStatus) {
            status.done = false;
            status.retryAtMs = 0.0;
            status.retryCount = 0;
        }
    };
    undo();
    // Setting the flag by hand stands in for a job that is out. The next tick must submit nothing,
    // and once the flag is cleared a tick submits one job and sets the flag itself.
    r.araJobPending = true;
    tick();
    EXPECT_EQ(planner().araSegmentJobsSubmitted, all);
    r.araJobPending = false;
    tick();
    EXPECT_EQ(planner().araSegmentJobsSubmitted, all + 1);
    EXPECT_TRUE(r.araJobPending);
    tick();
    EXPECT_EQ(planner().araSegmentJobsSubmitted, all + 1);
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] { return !r.araJobPending; }));

    // A reader that cannot be opened: the first eligible segment is put off, nothing else is tried.
    undo();
    // A source with no channels makes the reader fail. The retry counts were zeroed just before,
    // so their sum of 1 means that one segment was put off and the tick stopped there. No job was
    // submitted, so the counter stays.
    doc.sources[0]->model->channelCount = 0;
    const std::uint64_t before = planner().araSegmentJobsSubmitted;
    tick();
    int retried = 0;
    for (const auto& [key, status] : planner().araSegmentStatus)
        retried += status.retryCount;
    EXPECT_EQ(retried, 1);
    EXPECT_EQ(planner().araSegmentJobsSubmitted, before);
    doc.sources[0]->model->channelCount = 2;

    // A Cubase-typed host that plays gets no job.
    static ara::AraHostType cubase{};
    // The provider is a lambda without captures, and it can name this variable because the
    // variable is static. The provider itself is set globally and has to be taken back below, or
    // later tests would see this host type.
    cubase.cubaseOrNuendo = true;
    ara::setAraHostTypeProvider([] { return cubase; });
    controller.transportPlaying.store(1);
    undo();
    tick();
    EXPECT_EQ(planner().araSegmentJobsSubmitted, before);
    // The segments are still eligible from the undo above, so stopping the transport is the one
    // thing that lets the next tick submit a job.
    controller.transportPlaying.store(0);
    tick();
    EXPECT_EQ(planner().araSegmentJobsSubmitted, before + 1);
    ara::setAraHostTypeProvider(nullptr);
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] { return !r.araJobPending; }));

    // Kit mode prunes the cache of segments the plan no longer has, and submits nothing.
    setParameter(*p, "input.mode", 2.0f);
    ara::SegmentWindows stray;
    stray.keyHash = 12345;
    stray.lane = 0;
    pass().segmentCache.records.push_back(stray);
    // The stray record is pushed in without a change of generation. A rise of exactly 1 after the
    // tick therefore comes from the pruning.
    const std::int64_t cacheGeneration = pass().segmentCache.generation;
    undo();
    const std::uint64_t kit = planner().araSegmentJobsSubmitted;
    tick();
    EXPECT_EQ(planner().araSegmentJobsSubmitted, kit);
    EXPECT_EQ(pass().segmentCache.generation, cacheGeneration + 1);
    for (const auto& w : pass().segmentCache.records)
        EXPECT_NE(w.keyHash, 12345u);
}

// ------------------------------------------------------------------------------------------------
// Scope, role and peers

TEST(AraPlanRoles, EveryCombination)
{
    // Seven bits give 128 combinations. The call below passes f before w although w has the lower
    // bit, so the order of the arguments must not be taken from this line.
    for (int bits = 0; bits < 128; ++bits) {
        const bool c = bits & 1, p = bits & 2, e = bits & 4, v = bits & 8, m = bits & 16, w = bits & 32, f = bits & 64;
        SCOPED_TRACE(bits);
        const araside::BoundRoles r = c ? araside::boundRoles(p, e, v, m, f, w) : araside::BoundRoles{};
        // The first condition that holds decides. For bits 19, which sets c, p and m, the role is
        // 3 although p alone would give 1; bits 21, with c, e and m, give 4; bits 97, with c, w
        // and f, give 2.
        const int role = !c ? 0 : (m && p) ? 3 : (m && e) ? 4 : p ? 1 : (w && f) ? 2 : 0;
        EXPECT_EQ(r.araRole, role);
        EXPECT_EQ(r.editorPair, role == 3);
        // Roles 1, 3 and 4 render and role 2 does not: for bits 97 neither p nor m is set.
        // Alignment needs v on top of role 3, so it is off for bits 19 and on for bits 27.
        EXPECT_EQ(r.rendersForAra, c && (p || (m && e)));
        EXPECT_EQ(r.alignEnabled, c && m && v && p);
    }
}

// A track-bound host (Studio One): this instance renders the drums track's
// regions for playback, without a view.
class AraPlannerPeers : public kv6::test::ProcessorFixture {
protected:
    kv6::test::StudioOneHost studioOne;  // first in, last out
    ara::AraDocumentController6 controller;
    FakeAraDocument doc{controller};
    ara::AraRenderer playback;
    std::unique_ptr<kv6::Kolvaren6AudioProcessor> p, peerProcessor, third;
    kv6::test::FakeLink peer;
    // Both values feed the planner through the hooks set in SetUp. The tests move time and the
    // count of rendered blocks themselves, and no real waiting is involved.
    double now = 1000.0;
    std::uint64_t ownBlocks = 0;

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        auto& source = doc.addClickSource("take", 48000.0, 1, 48000, {100});
        auto& drums = doc.addTrack("drums");
        doc.addRegion(source, &drums, 0.0, 1.0);
        doc.assignAll(playback);
        p = make(juce::AudioProcessor::wrapperType_VST3);
        p->bindToARA(&controller, &playback, nullptr, false);
        peerProcessor = make(juce::AudioProcessor::wrapperType_VST3);
        third = make(juce::AudioProcessor::wrapperType_VST3);
        // The peer sits on the same track as this instance and belongs to another real processor,
        // whose preview player is the target of the link. Its stamp plays the part that ownBlocks
        // plays for this instance: raising it means the peer rendered.
        peer.track = &drums;
        peer.editorOnly = true;
        peer.owner = peerProcessor.get();
        controller.instances.push_back(&peer);
        auto& h = planner().host;
        h.nowMs = [this] { return now; };
        h.blockCount = [this] { return ownBlocks; };
    }
    void TearDown() override
    {
        // A linked preview player points into another processor. The links are cut while both ends
        // exist, and the second line also ends the link to the third processor that one test
        // makes. It reads peerProcessor, so a test that destroys it has to make a new one.
        Access::services(*p).previewPlayer.setInnerPlayer(nullptr);
        Access::services(*peerProcessor).previewPlayer.setInnerPlayer(nullptr);
        p.reset();
    }
    araside::AraPlanner& planner() { return *Access::araSide(*p).planner; }
    void tickAt(double ms)
    {
        // The time is set first because the planner reads it through the hook during the call.
        // This runs the planning step directly and not the whole poll round.
        now = ms;
        planner().araPlanWarmUp();
    }
    std::vector<std::string> links() const
    {
        std::vector<std::string> out;
        for (const std::string& line : eventLines(araside::event::sourceInstanceGone))
            out.push_back(eventValues(line).at(3));
        return out;
    }
};

TEST_F(AraPlannerPeers, APeerIsLinkedOnlyOnceThisInstanceIsQuiet)
{
    // The first tick gives the planner its starting values for the block count and the peer's
    // stamp. Rendering is then recognised by a change between two ticks.
    tickAt(1000.0);
    EXPECT_EQ(Access::araSide(*p).boundTrack, doc.tracks[0].get());
    EXPECT_EQ(Access::araSide(*p).roles.araRole, 3);
    // Both render at 1100 ms.
    ++ownBlocks;
    ++peer.stamp;
    tickAt(1100.0);
    tickAt(1500.0);
    EXPECT_EQ(Access::araSide(*p).araSourceInstance, nullptr) << "rendered 400 ms ago";
    ++peer.stamp;
    // This instance last rendered at 1100, so 600 ms have passed, against 400 at the tick before.
    // The peer's stamp moved again just now, so the peer counts as active while this side is
    // quiet.
    tickAt(1700.0);
    EXPECT_EQ(Access::araSide(*p).araSourceInstance, &peer) << "600 ms without audio";
    EXPECT_EQ(Access::services(*p).previewPlayer.innerPlayer(), &Access::services(*peerProcessor).previewPlayer);
    EXPECT_EQ(links(), std::vector<std::string>{"0"});
    // The peer goes quiet for more than a second: previews play here again.
    tickAt(2800.0);
    EXPECT_EQ(Access::araSide(*p).araSourceInstance, nullptr);
    EXPECT_EQ(Access::services(*p).previewPlayer.innerPlayer(), nullptr);
}

TEST_F(AraPlannerPeers, UnderAaxThePeerIsLinkedWhileThisInstanceRenders)
{
    planner().host.aax = true;
    tickAt(1000.0);
    // Both sides render in the same interval, the situation that delays the link in the test
    // before.
    ++ownBlocks;
    ++peer.stamp;
    tickAt(1100.0);
    EXPECT_EQ(Access::araSide(*p).araSourceInstance, &peer);
}

TEST_F(AraPlannerPeers, NoChainsAndNoForeignProcessors)
{
    // The target already forwards to a third player: not linked, value 2.
    ASSERT_TRUE(Access::services(*peerProcessor).previewPlayer.setInnerPlayer(&Access::services(*third).previewPlayer));
    tickAt(1000.0);
    ++peer.stamp;
    tickAt(1100.0);
    EXPECT_EQ(Access::araSide(*p).araSourceInstance, nullptr);
    EXPECT_EQ(Access::services(*p).previewPlayer.innerPlayer(), nullptr);
    EXPECT_EQ(links(), std::vector<std::string>{"2"});
    // A peer whose processor is not a Kolvaren 6 processor is never linked.
    ASSERT_TRUE(Access::services(*peerProcessor).previewPlayer.setInnerPlayer(nullptr));
    // The graph is a real JUCE processor of another class, so the planner has to check the type
    // before it reaches for a preview player. It is a local object that the peer outlives, which
    // is why the owner is put back at the end.
    juce::AudioProcessorGraph foreign;
    peer.owner = &foreign;
    ++peer.stamp;
    tickAt(1200.0);
    EXPECT_EQ(Access::araSide(*p).araSourceInstance, nullptr);
    peer.owner = peerProcessor.get();
}

TEST_F(AraPlannerPeers, RegionsWithoutATrackLeaveTheScopeAndTheFollowDecision)
{
    kv6::diag::testhooks::reset();
    tickAt(1000.0);
    const ara::AraRegionSequence6* track = Access::araSide(*p).boundTrack;
    ASSERT_NE(track, nullptr);
    // The region has a valid modification but no region sequence. The renderer holds plain
    // pointers, so the local regions of this test are taken out again through assignAll.
    ara::AraPlaybackRegion6 loose{0.0, 1.0, 0.0, 1.0, doc.sources[0]->modification.get(), nullptr};
    playback.regions = {&loose};
    tickAt(1100.0);
    EXPECT_EQ(Access::araSide(*p).boundTrack, track) << "scope and key unchanged";
    doc.assignAll(playback);

    // The region's modification is rendered on another track with an archived state: followed.
    auto& other = doc.addTrack("other");
    const ara::AraAudioModification6* m = doc.sources[0]->modification.get();
    // Marks the other track as the owner of the modification that this instance plays. The owner
    // and its archived state share the same key, the address of the track.
    controller.modificationOwners[m] = &other;
    controller.archivedStates[&other].revision = 0;
    tickAt(1200.0);
    tickAt(1300.0);
    auto follows = eventLines(araside::event::followDecision);
    ASSERT_EQ(follows.size(), 1u) << "code 0 once per key";
    // Code 0 goes with the archived revision of 0. Two ticks ran with the same key, and the second
    // one adds no line.
    EXPECT_EQ(eventValues(follows[0])[1], "0");
    EXPECT_EQ(Access::araSide(*p).araFollowKey, nullptr) << "revision 0 is not followed";
    controller.archivedStates[&other].revision = 3;
    controller.modificationOwners[m] = &other;  // noted again by the other track's instance since
    tickAt(1400.0);
    follows = eventLines(araside::event::followDecision);
    ASSERT_EQ(follows.size(), 2u);
    EXPECT_EQ(eventValues(follows[1])[1], "1");
    EXPECT_EQ(eventValues(follows[1])[6], "1") << "the candidate's order";
    EXPECT_EQ(Access::araSide(*p).araFollowKey, &other);

    // A region on a duplicated modification counts through its origin.
    controller.archivedStates.clear();
    controller.modificationOwners.clear();
    // The owner is noted for the original modification and not for the copy. The planner therefore
    // has to go from the copy to its origin to find the other track.
    auto& copy = doc.duplicateModification(*doc.sources[0], *m);
    ara::AraPlaybackRegion6 onCopy{1.0, 1.0, 0.0, 1.0, &copy, doc.tracks[0].get()};
    playback.regions.push_back(&onCopy);
    controller.modificationOwners[m] = &other;
    controller.archivedStates[&other].revision = 4;
    // With the follow key cleared, the decision is taken afresh and logged again. Of the two
    // regions now assigned, one plays the original itself and the other the copy, hence the count
    // of 1.
    Access::araSide(*p).araFollowKey = nullptr;
    tickAt(1500.0);
    follows = eventLines(araside::event::followDecision);
    ASSERT_EQ(follows.size(), 3u);
    EXPECT_EQ(eventValues(follows[2])[4], "1") << "one region with an origin";
    // Takes the address of the local region out of the renderer before that region goes out of
    // scope, while the processor still lives until TearDown.
    doc.assignAll(playback);
}

// The preview link ends with the peer: previews play here again and the
// peer's freed player is never touched (the sanitizer stage checks it).
TEST_F(AraPlannerPeers, APeerGoingAwayWhilePreviewingLeavesNoLink)
{
    planner().host.aax = true;
    tickAt(1000.0);
    ++peer.stamp;
    tickAt(1100.0);
    ASSERT_EQ(Access::araSide(*p).araSourceInstance, &peer);
    // The buffer holds 4800 frames of two channels, 9600 floats, which is a tenth of a second at
    // 48 kHz.
    std::vector<float> clip(2 * 4800, 0.25f);
    EXPECT_TRUE(Access::services(*p).previewPlayer.playBuffer(clip.data(), clip.size(), 2, 48000));
    // The order matters: the link is ended while the peer's player still exists, and the processor
    // is destroyed after that.
    Access::araSide(*p).araPeerGoingAway(&peer);
    peerProcessor.reset();
    EXPECT_EQ(Access::services(*p).previewPlayer.innerPlayer(), nullptr);
    EXPECT_TRUE(Access::services(*p).previewPlayer.playBuffer(clip.data(), clip.size(), 2, 48000));
    Access::services(*p).previewPlayer.stopAll();
    // TearDown reaches into this processor, so the pointer may not stay empty.
    peerProcessor = make(juce::AudioProcessor::wrapperType_VST3);
}

// Following another track's archived state: ready only once the state is
// applied, the map is prepared with its lane analysis, the kit loads stayed
// idle for two ticks, no ARA job is in flight and every checked lane has its
// kit. The follow line comes when the idle count moves, up to the threshold.
TEST_F(AraPlannerPeers, AFollowedStateIsReadyOnceKitLoadsAndJobsAreIdle)
{
    p->prepareToPlay(48000.0, 256);
    auto& room = Access::araSide(*p);
    auto& services = Access::services(*p);
    // The archived bytes are accepted and not loaded. What a real restore would set, the lane
    // masks and the single lane, is therefore written by hand in the rows below.
    room.restoreStateBytes = [](const std::vector<std::uint8_t>&) {};  // the host's asynchronous entry
    auto& other = doc.addTrack("other");
    controller.modificationOwners[doc.sources[0]->modification.get()] = &other;
    controller.archivedStates[&other].block = room.stateBytes();
    controller.archivedStates[&other].revision = 3;
    // This is a reference to the atomic pointer and not a loaded value, so later loads see what
    // the rebuild puts there.
    const auto& analysis = Access::engine(*p).renderEngine.stage.analysisSlot.current;
    ASSERT_EQ(analysis.load(), nullptr) << "no lane analysis before the first rebuild";

    // A kit load in flight holds the readiness back.
    juce::WaitableEvent release;
    // The job blocks on the event until the test signals it, which keeps the pool busy for as long
    // as the test needs. The event is a local captured by reference, so the job has to end before
    // it goes.
    services.zemLoadPool().addJob([&release] { release.wait(); });
    kv6::diag::testhooks::reset();
    tickAt(1000.0);
    ASSERT_EQ(room.araFollowKey, &other);
    EXPECT_EQ(room.araArchiveRevisionApplied, 3);
    tickAt(1100.0);
    EXPECT_EQ(room.araFollowIdlePolls, 0);
    EXPECT_FALSE(planner().araFollowReady);
    release.signal();
    // Waits for the running job without interrupting it, up to 5000 ms. From then on the ticks
    // count as idle: one at 1200, two at 1300.
    ASSERT_TRUE(services.zemLoadPool().removeAllJobs(false, 5000)) << "the load ends";
    tickAt(1200.0);
    EXPECT_FALSE(planner().araFollowReady) << "one idle tick";
    tickAt(1300.0);
    EXPECT_FALSE(planner().araFollowReady) << "idle, but no lane analysis";
    // The idle count reached its threshold at 1300, so the lane analysis that this call creates is
    // the last thing missing.
    services.trackMap.rebuildEngine(1, 0, 1);
    ASSERT_NE(analysis.load(), nullptr);
    tickAt(1400.0);
    EXPECT_TRUE(planner().araFollowReady);
    const auto lines = eventLines(araside::event::followState);
    ASSERT_EQ(lines.size(), 3u) << "idle polls 0, 1, then 2 and beyond";
    EXPECT_EQ(eventValues(lines[1])[1], "1");
    EXPECT_EQ(eventValues(lines[2])[1], "2");
    EXPECT_EQ(eventValues(lines[2])[2], "0") << "no lane to check";
    // The follow began at 1000 and the line for the idle count of 2 came at 1300, so 0.3 seconds.
    // The tick at 1400 made the state ready and logged nothing more.
    EXPECT_NEAR(std::stod(eventValues(lines[2])[3]), 0.3, 1e-9) << "seconds since the follow began";

    // Each missing piece on its own holds it back.
    const struct {
        // The lanes to check depend on the mode. Outside Kit mode a single kit on lane 3 asks for
        // bit 3, 0b001000, and the path mask is ignored. In Kit mode the path mask 0b000100 is
        // used and the single lane is ignored. The last two rows check no lane and are held back
        // by jobs alone.
        const char* name;
        std::uint8_t laneMask, kitPathMask;
        std::int32_t singleLane;
        float inputMode;
        bool jobPending;
        int queuedPasses;
        std::uint8_t checked;
    } rows[] = {
        {"a lane with a kit record and no kit", 0b000001, 0, -1, 1.0f, false, 0, 0b000001},
        {"the single kit's lane outside Kit mode", 0, 0b000100, 3, 1.0f, false, 0, 0b001000},
        {"the kit paths in Kit mode", 0, 0b000100, 3, 2.0f, false, 0, 0b000100},
        {"a segment job's result awaited", 0, 0, -1, 1.0f, true, 0, 0},
        {"a document pass's jobs out", 0, 0, -1, 1.0f, false, 2, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setParameter(*p, "input.mode", row.inputMode);
        room.araRestoredLaneMask = row.laneMask;
        room.araRestoredKitPathMask = row.kitPathMask;
        room.araRestoredSingleLane = row.singleLane;
        room.araJobPending = row.jobPending;
        Access::araSide(*p).documentPass->araQueuedPasses = row.queuedPasses;
        tickAt(1500.0);
        EXPECT_FALSE(planner().araFollowReady);
        EXPECT_EQ(planner().araFollowLaneMask, row.checked);
    }
    // With the masks, the single lane and both job states put back, readiness returns on the next
    // tick. The idle count did not have to start again, as the unchanged number of follow lines
    // shows.
    room.araRestoredLaneMask = room.araRestoredKitPathMask = 0;
    room.araRestoredSingleLane = -1;
    room.araJobPending = false;
    Access::araSide(*p).documentPass->araQueuedPasses = 0;
    tickAt(1600.0);
    EXPECT_TRUE(planner().araFollowReady);
    EXPECT_EQ(eventLines(araside::event::followState).size(), 3u) << "the idle count stayed at the threshold";
}

// Two instances on two tracks of one document: each commits its own track's hits only.
TEST_F(AraPlannerTick, TwoTracksTwoInstancesEachTheirOwnHits)
{
    auto& bass = doc.addTrack("second");
    auto& third = doc.addClickSource("third", 48000.0, 1, 48000, {3000});
    doc.addRegion(third, &bass, 3.0, 1.0);
    ara::AraRenderer secondEditor;
    secondEditor.sequences = {&bass};
    auto q = make(juce::AudioProcessor::wrapperType_VST3);
    // The function table belongs to one processor, so the second instance needs its own version
    // function.
    Access::host(*q).reaperFunctions.getAppVersion.store(+[]() -> const char* { return "6.83/linux-x86_64"; });
    q->bindToARA(&controller, nullptr, &secondEditor, false);
    setParameter(*q, "input.mode", 1.0f);
    p->prepareToPlay(48000.0, 256);
    q->prepareToPlay(48000.0, 256);
    // Both instances are polled in the same loop, so their passes overlap. Each must still be left
    // with hits of its own track when both are done.
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] {
        Access::pollRoom(*p).tick();
        Access::pollRoom(*q).tick();
        return kv6::test::araAnalysed(*p) && kv6::test::araAnalysed(*q);
    }, 120000));
    const auto frames = kv6::test::kickFrames;
    const std::vector<std::int64_t> mine = frames(*p), theirs = frames(*q);
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(theirs.empty());
    for (const std::int64_t f : mine)
        EXPECT_LT(f, 2 * 48000) << "the drums track plays until 2 s";
    for (const std::int64_t f : theirs)
        EXPECT_GE(f, 3 * 48000 + 3000) << "the second track's click at 3 s";
    q.reset();
}

TEST_F(AraPlannerPeers, TheControllersDiagnosticsAreDrainedOnce)
{
    // The pair packs two signed 32-bit numbers. The low half is 1 and the high half, with its bits
    // all set, reads as -1.
    controller.diagPair = 0xFFFFFFFF00000001ull;
    controller.diagPairPending = true;
    controller.diagSlots[1].values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    controller.diagSlots[1].wide = 1ll << 40;
    // The value at index 2 marks whether a slot is filled. Slot 1 has 3 there and is logged; after
    // the drain it reads 0, so the second tick finds nothing to log.
    controller.diagSlots[2].values[2] = 0;  // absent
    controller.diagRecords = {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}};
    tickAt(1000.0);
    tickAt(1100.0);
    const auto pair = eventLines(araside::event::diagPair);
    ASSERT_EQ(pair.size(), 1u);
    EXPECT_EQ(eventValues(pair[0])[1], "1");
    EXPECT_EQ(eventValues(pair[0])[2], "-1");
    const auto slots = eventLines(araside::event::diagSlot);
    ASSERT_EQ(slots.size(), 1u);
    // The ten slot values follow the first entry, and the wide value comes last at index 11, which
    // makes 12. It is 2 to the power of 40 so that a cut to 32 bits would show.
    EXPECT_EQ(eventValues(slots[0]).size(), 12u);
    EXPECT_EQ(eventValues(slots[0])[11], std::to_string(1ll << 40));
    EXPECT_EQ(eventLines(araside::event::diagRecord).size(), 2u);
    EXPECT_TRUE(controller.diagRecords.empty());
    EXPECT_EQ(controller.diagSlots[1].values[2], 0);
}

TEST_F(AraPlannerPeers, TheTicksPublishTheRenderersPiecesOncePerLayout)
{
    p->prepareToPlay(48000.0, 512);
    auto& warm = planner().warmUp;
    // Before the first tick the count is -1, which tells a list that was not yet published from an
    // empty one.
    EXPECT_EQ(warm.rendererPiecesCount(), -1);
    tickAt(1000.0);
    EXPECT_EQ(warm.rendererPieces(), (std::vector<araside::PieceRange>{{0, 48000}}));
    const std::uint64_t print = warm.araTimelineFingerprint;
    tickAt(1100.0);
    EXPECT_EQ(warm.araTimelineFingerprint, print);
    // The second tick ran on the same layout. The fingerprint stayed, and no new list replaced the
    // published one.
    EXPECT_EQ(warm.retiredPieceLists(), 0u);  // nothing was replaced
    doc.moveRegion(*doc.regions[0], 0.5);
    tickAt(1200.0);
    EXPECT_NE(warm.araTimelineFingerprint, print);
    // The region of 48000 frames now starts at 0.5 s, so the piece is [24000, 72000) and the
    // fingerprint has to differ.
    EXPECT_EQ(warm.rendererPieces(), (std::vector<araside::PieceRange>{{24000, 72000}}));
    p->releaseResources();
}

TEST_F(AraPlannerTick, ATrackLeavingTheScopeIsKeptOnceBeforeTheKeyChanges)
{
    tick();
    ASSERT_EQ(room().boundTrack, doc.tracks[0].get());
    auto& bass = doc.addTrack("bass");
    // The scope follows the editor's sequences, so this is how the old track leaves. The document
    // still contains it.
    editor.sequences = {&bass};
    kv6::diag::testhooks::reset();
    tick();
    // By the second tick the new track is the bound one, so the departure must not be logged
    // again.
    tick();
    const auto kept = eventLines(araside::event::departedTrack);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(eventValues(kept[0])[1], "1") << "reason: the track left";
    EXPECT_EQ(eventValues(kept[0])[4], "0") << "logged with the old track's order";
    EXPECT_EQ(room().boundTrack, &bass);
}

TEST(AraPlanOps, ModificationOwnersNotifyOncePerModification)
{
    struct Recording : ara::AraDocumentController6 {
        std::vector<std::pair<const ara::AraAudioModification6*, std::uint32_t>> told;
        void notifyModificationContentChanged(const ara::AraAudioModification6* m, std::uint32_t flags, bool) override
        {
            told.emplace_back(m, flags);
        }
    } controller;
    ara::AraAudioModification6 a, b;
    // The first two regions share one modification and the third has its own. The empty region
    // below has none, and it must neither notify nor raise the counter.
    ara::AraPlaybackRegion6 r1{0, 1, 0, 1, &a, nullptr}, r2{1, 1, 0, 1, &a, nullptr}, r3{0, 1, 0, 1, &b, nullptr};
    ara::AraPlaybackRegion6 none{};
    int key = 0;
    std::int64_t counter = 0;
    // The key is taken by address and stored as the owner, so here the address of a plain int can
    // stand for a track.
    ara::OwnerContext context{&controller, &key, &counter};
    for (const ara::AraPlaybackRegion6* r : {&r1, &r2, &none})
        ara::noteModificationOwner(context, *r);
    EXPECT_EQ(controller.told.size(), 1u);
    EXPECT_EQ(controller.told[0].second, 0x1Eu);
    EXPECT_EQ(counter, 1);
    // The switch silences the notification and nothing else: the owner of the second modification
    // is still entered.
    controller.notifyContentChanges = false;
    ara::noteModificationOwner(context, r3);
    EXPECT_EQ(controller.told.size(), 1u);
    EXPECT_EQ(controller.modificationOwners.at(&b), &key) << "the owner is recorded anyway";
}

// The session's timing from the engine is the detectors' look-ahead request.
TEST(AraPlanOps, EngineTimingAt48kHz)
{
    // The flag alone separates 95 frames from 3840, and 3840 frames are 80 ms at 48 kHz.
    EXPECT_EQ(kv6::prepare::lookAheadRequest(48000, true), 95);
    EXPECT_EQ(kv6::prepare::lookAheadRequest(48000, false), 3840);
}

// The hit editor's ARA hooks: the re-analyse request's three answers, and live capture shown.
TEST_F(AraPlannerTick, TheEditorsReanalyseRequestAndLiveCapture)
{
    // The three counts stand in the order no document, no work, document. One comparison shows
    // both the answer that was logged and that the other two were not.
    const auto lines = [] {
        return std::vector<std::size_t>{eventLines(araside::event::reanalyseNoDocument).size(),
                                        eventLines(araside::event::reanalyseNoWork).size(),
                                        eventLines(araside::event::reanalyseDocument).size()};
    };
    {
        auto unbound = make(juce::AudioProcessor::wrapperType_VST3);
        // An instance that was never bound refuses without logging, unlike the bound but
        // unprepared one below.
        EXPECT_FALSE(Access::araSide(*unbound).planner->reanalyseDocument());
        EXPECT_FALSE(Access::araSide(*unbound).planner->isAraInstance(false));
        EXPECT_TRUE(Access::araSide(*unbound).planner->showsLiveCapture(false)) << "a plug-in host without a document";
        EXPECT_FALSE(Access::araSide(*unbound).planner->showsLiveCapture(true));
        EXPECT_EQ(lines(), (std::vector<std::size_t>{0, 0, 0}));
    }
    EXPECT_TRUE(planner().isAraInstance(false));
    EXPECT_FALSE(planner().isAraInstance(true));
    EXPECT_FALSE(planner().reanalyseDocument()) << "not prepared";
    EXPECT_EQ(lines(), (std::vector<std::size_t>{1, 0, 0}));

    p->prepareToPlay(48000.0, 256);
    auto& empty = doc.addTrack("empty");
    editor.sequences = {&empty};
    // Lets the planner take over the new sequences before the request is made. The empty track has
    // no region, so the request finds nothing to analyse.
    planner().araPlanWarmUp();
    EXPECT_TRUE(planner().showsLiveCapture(false));
    EXPECT_FALSE(planner().reanalyseDocument()) << "nothing in scope";
    EXPECT_EQ(lines(), (std::vector<std::size_t>{1, 1, 0}));

    editor.sequences = {doc.tracks[0].get()};
    planner().araPlanWarmUp();
    // The drums track is in scope again and its pass must have ended. Otherwise the request below
    // could meet a pass that is still running, and live capture would not yet give way to a
    // result.
    finish();
    EXPECT_FALSE(planner().showsLiveCapture(false));
    kv6::diag::testhooks::reset();
    kv6::map::AnalysisQueue& queue = session().analysisQueue;
    EXPECT_TRUE(planner().reanalyseDocument());
    EXPECT_EQ(lines(), (std::vector<std::size_t>{0, 0, 1}));
    EXPECT_EQ(eventValues(eventLines(araside::event::reanalyseDocument)[0])[1], "1") << "Drum";
    EXPECT_EQ(passReasons(), std::vector<std::string>{"5"});
    // Checked before anything is pumped: right after the request no earlier result waits in the
    // queue that could be taken for one of the new pass.
    EXPECT_TRUE(queue.results.empty());
    finish();
}
