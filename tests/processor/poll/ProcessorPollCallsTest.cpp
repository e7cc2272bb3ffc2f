// The poll's calls into the map session on a real processor: the rebuild
// request (the session's, or one an input-mode switch left) is taken once, the tom fit goes on only with toms analysis in the
// hit set the fit reads, and its key follows the toms' detail override.
#include "analysis/map/session/MapSession.h"
#include "processor/poll/ProcessorPollCalls.h"

#include "processor/ProcessorFixture.h"

namespace {

using kv6::map::MapHit;
using kv6::map::MapSession;

class ProcessorPollCallsTest : public kv6::test::ProcessorFixture {
protected:
    std::unique_ptr<kv6::Kolvaren6AudioProcessor> p = make();
    kv6::poll::ProcessorPollCalls calls{kv6::poll::ProcessorHooks{}, Access::pollRooms(*p)};
    MapSession& session() { return Access::services(*p).trackMap; }
};

// The session's own request, and the rebuild an input-mode switch left for
// the poll while a warm-up ran: each is taken once, and clears both.
TEST_F(ProcessorPollCallsTest, TheRebuildRequestIsTakenOnce)
{
    struct Case {
        const char* name;
        std::uint8_t requested;
        std::uint8_t waited;
    };
    for (const Case& c : {Case{"the session's request", 1, 0}, Case{"an input-mode switch during a warm-up", 0, 1},
                          Case{"both", 1, 1}}) {
        SCOPED_TRACE(c.name);
        std::uint8_t& waited = Access::preparation(*p).inputMode.rebuildPending;
        EXPECT_FALSE(calls.takeRebuildRequest());
        session().rebuildRequested = c.requested;
        waited = c.waited;
        EXPECT_TRUE(calls.takeRebuildRequest());
        EXPECT_EQ(session().rebuildRequested, 0);
        EXPECT_EQ(waited, 0);
        EXPECT_FALSE(calls.takeRebuildRequest());
    }
}

TEST_F(ProcessorPollCallsTest, TomsAnalysisIsInTheHitSetTheFitReads)
{
    enum class Put { Nothing, Hit, AddedHit, MarkedAddedHit, OtherLaneHit };
    struct Case {
        const char* name;
        bool holdRuns;
        int set;  // the map state the data goes into
        Put put;
        bool lanePresent;
        bool analysis;
    };
    const std::vector<Case> cases{
        {"no hits", false, 0, Put::Nothing, true, false},
        {"a live tom hit", false, 0, Put::Hit, true, true},
        {"a hit the user added", false, 0, Put::AddedHit, true, true},
        {"an added hit the audio side applied", false, 0, Put::MarkedAddedHit, true, false},
        {"a kick hit only", false, 0, Put::OtherLaneHit, true, false},
        {"the toms lane not in the set", false, 0, Put::Hit, false, false},
        {"committed hits while the runs are held", true, 1, Put::Hit, true, true},
        {"committed hits while live input is followed", false, 1, Put::Hit, true, false},
        {"live hits while the runs are held", true, 0, Put::Hit, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapSession& s = session();
        for (auto& state : s.mapStates)
            state = kv6::map::MapStateRecord{};
        s.holdRuns = c.holdRuns ? 1 : 0;
        kv6::map::MapStateRecord& m = s.mapStates[static_cast<std::size_t>(c.set)];
        m.lanePresent[3] = c.lanePresent ? 1 : 0;
        MapHit h;
        h.frame = 9600;
        h.measure = 150.0f;
        kv6::map::HitEditEvent add;
        add.kind = 1;
        add.lane = 3;
        add.frame = 4800;
        add.confidence = 150.0f;
        switch (c.put) {
        case Put::Nothing:
            break;
        case Put::Hit:
            h.lane = 3;
            m.lanes[3].hits = {h};
            break;
        case Put::AddedHit:
            m.events = {add};
            break;
        case Put::MarkedAddedHit:
            add.marked = 1;
            m.events = {add};
            break;
        case Put::OtherLaneHit:
            m.lanes[0].hits = {h};
            break;
        }
        EXPECT_EQ(calls.tomsHaveAnalysis(), c.analysis);
    }
}

TEST_F(ProcessorPollCallsTest, TheTomFitKeyCarriesTheTomsDetailOverride)
{
    const kv6::poll::TomFitKey plain = calls.tomFitKey();
    EXPECT_EQ(plain.overrideOn, 0);
    EXPECT_EQ(plain.overrideValue, 0.0f);

    setParameter(*p, "toms.det.detail", 0.25f);
    const kv6::poll::TomFitKey detail = calls.tomFitKey();
    EXPECT_EQ(detail.overrideOn, 1);
    EXPECT_FLOAT_EQ(detail.overrideValue, 0.25f);
    EXPECT_NE(detail, plain);
    setParameter(*p, "kick.det.detail", 0.5f);  // another lane's override is not the fit's
    EXPECT_EQ(calls.tomFitKey(), detail);

    // A new generation of the session's analysis is a new key too.
    session().changeCounter += 1;
    EXPECT_NE(calls.tomFitKey(), detail);
    setParameter(*p, "toms.det.detail", -1.0f);
    EXPECT_EQ(calls.tomFitKey().overrideOn, 0);
}

}  // namespace
