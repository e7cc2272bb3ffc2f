// Hit re-analysis: the request (work items, profile sharing, order), the
// worker (polarity vote, restart and abort, partial posts) and the application
// of its results. The detector's analysis is replaced by a deterministic one
// whose score and rejection follow from the profile, sign included.
#include "MapRunFixture.h"
#include "analysis/map/session/MapSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

namespace kv6::map {
namespace {

// Profile samples the fake analysis reads.
enum Sample : int {
    kRejectSign = 0,  // < 0 in the analysed sign: rejected
    kScoreSigned = 1,
    kScoreBase = 2,   // |.| is added to the score in both signs
    kRejectBoth = 3,  // not 0: rejected in both signs
    kId = 4,
    kSignMark = 5,    // 1 in the stored profile: shows the sign analysed
};

// One analysis as the fake saw it. The entries stand in call order, so tests read both the order
// of the work items and whether a lane state was carried on or started afresh.
struct Call {
    std::int64_t frame;
    std::int32_t row;
    bool negated;
    int sinceReset;
    int lane;
};

struct CallLog {
    std::vector<Call> calls;
};

// Its only context is a call counter. A state that is kept from one hit or job to the next goes on
// counting, while a new or reset one starts over, and that difference is what the tests on restart
// and handover look at.
class FakeState : public HitAnalysisState {
public:
    FakeState(std::shared_ptr<CallLog> log, int lane) : log_(std::move(log)), lane_(lane) {}
    HitAnalysisOutcome analyse(const float* p, std::size_t, std::int32_t row, std::int64_t frame) noexcept override
    {
        // Counts before the call is logged, so the first analysis after construction or a reset
        // records 1, not 0.
        ++sinceReset_;
        if (log_ != nullptr)
            log_->calls.push_back({frame, row, p[kSignMark] < 0.0f, sinceReset_, lane_});
        HitAnalysisOutcome out;
        out.rejected = p[kRejectBoth] != 0.0f || p[kRejectSign] < 0.0f;
        // The signed part makes the two signs score differently. Samples -0.045 and 0.545 give
        // 0.545 - 0.045 = 0.50 as stored and 0.545 + 0.045 = 0.59 negated.
        out.score = std::fabs(p[kScoreBase]) + p[kScoreSigned];
        // The absolute value makes the id survive negation, so a hit of an inverted lane still
        // gets the class its frame predicts.
        out.class1 = static_cast<std::int32_t>(std::lround(std::fabs(p[kId])));
        // Packs row and counter into one number: the second call on a state with row 1 gives 1002.
        // This stays readable only while the counter is below 1000.
        out.class2 = row * 1000 + sinceReset_;
        return out;
    }
    void notePreviousHit() noexcept override {}
    void resetContext() noexcept override { sinceReset_ = 0; }
    void setOption(std::uint8_t on) noexcept override { option = on; }
    std::uint8_t option = 0;

private:
    std::shared_ptr<CallLog> log_;
    int lane_;
    int sinceReset_ = 0;
};

// Each call of makeState gives a new state with its counter at 0, so a counter above 1 in the log
// means that a state was kept. With ready false the object exists but reports itself unusable,
// which is a different case from a null configuration.
class FakeConfig : public LaneAnalysisConfig {
public:
    FakeConfig(std::shared_ptr<CallLog> log, int lane, bool ready = true) : log_(std::move(log)), lane_(lane), ready_(ready) {}
    bool usable() const noexcept override { return ready_; }
    std::shared_ptr<HitAnalysisState> makeState(const AnalysisConfig&) const override
    {
        return std::make_shared<FakeState>(log_, lane_);
    }

private:
    std::shared_ptr<CallLog> log_;
    int lane_;
    bool ready_;
};

struct FakeHost : ReanalysisHost {
    // Held apart from inputs.instruments: these are the instruments at the moment a result is
    // applied, the others are those the request was made with. A test changes one side to imitate
    // a kit replaced in between.
    LaneInstruments instruments{};
    bool active = false;
    std::vector<std::pair<int, int>> polarityCalls;
    std::vector<std::tuple<int, int, int>> rebuilds;
    std::function<void()> onRebuild;
    RebuildInputs inputs;

    // Gives out the same inputs that start() passes by hand, so both ways of making a request see
    // one setup.
    void collectLaneInputs(RebuildInputs& out, const MapSession&) override { out = inputs; }
    const Instrument* laneInstrument(int lane) const noexcept override { return instruments[static_cast<std::size_t>(lane)]; }
    bool blockActive() const noexcept override { return active; }
    void setLanePolarity(int lane, std::uint8_t invert) noexcept override { polarityCalls.emplace_back(lane, invert); }
    void rebuildEngine(MapSession&, std::uint8_t a, std::uint8_t b, std::uint8_t c) override
    {
        rebuilds.emplace_back(a, b, c);
        // The callback is moved out and the member cleared before the call. The callback may start
        // a job whose end asks for another rebuild, and a callback left in place would then start
        // jobs without end. The explicit null is needed because a moved-from std::function has an
        // unspecified value.
        if (onRebuild) {
            auto f = std::move(onRebuild);
            onRebuild = nullptr;
            f();
        }
    }
};

// Stand-ins for the lanes' instruments: only their addresses are compared.
const Instrument* instrumentTag(int k) { return reinterpret_cast<const Instrument*>(static_cast<std::uintptr_t>(0x1000 + 16 * k)); }

// Drives a session by hand. The worker job goes into one queue and its posts into another, and
// neither runs until a test pumps it. A test can therefore set a flag, swap an instrument or
// destroy the session at an exact point between request, analysis and application, without threads
// or waiting.
class Reanalysis : public ::testing::Test {
protected:
    Reanalysis()
    {
        s.mapStates[0].rate = 44100;
        s.mapStates[1].rate = 44100;
        s.sessionReady = 1;
        s.finishHook = [this](std::function<void()> f) { executor.push(std::move(f)); };
        s.messageHook = [this](std::function<void()> f) { messages.push(std::move(f)); };
        for (int lane = 0; lane < kLaneCount; ++lane) {
            host.inputs.configs[static_cast<std::size_t>(lane)] = std::make_shared<FakeConfig>(log, lane);
            host.inputs.instruments[static_cast<std::size_t>(lane)] = instrumentTag(lane);
        }
        // Starts both sides equal, so results are applied unless a test changes one of them.
        host.instruments = host.inputs.instruments;
    }

    // A profiled hit of map state `variant`; returns its reference.
    ProfiledHitRef addHit(int lane, std::int64_t frame, std::vector<float> head = {}, int variant = 0, std::int32_t row = 2)
    {
        // The head fills the first samples and the rest stay 0, which the fake reads as accepted
        // in both signs with a score of 0. The head must not be longer than kProfileLength, as the
        // copy has no bound of its own.
        std::vector<float> profile(kProfileLength, 0.0f);
        for (std::size_t i = 0; i < head.size(); ++i)
            profile[i] = head[i];
        // Written after the head, so a test cannot overwrite the id or the sign mark by accident.
        // The remainder keeps the id below 100000, where a float holds whole numbers exactly.
        profile[kId] = static_cast<float>(frame % 100000);
        profile[kSignMark] = 1.0f;
        const std::int32_t id = s.profileStore.add(lane, frame, profile.data());
        MapHit h;
        h.frame = frame;
        h.lane = static_cast<std::uint8_t>(lane);
        h.profileId = id;
        h.revision = 3;
        std::vector<MapHit>& hits = s.mapStates[static_cast<std::size_t>(variant)].lanes[static_cast<std::size_t>(lane)].hits;
        // Inserts at the lower bound, so the hits stay in frame order even when a test adds them
        // out of order. The insertion can move the vector's elements, so a reference from hit()
        // must not be held across another addHit().
        hits.insert(hits.begin() + static_cast<std::ptrdiff_t>(lowerBoundHit(hits, frame)), h);
        // With the defaults, row 2 reaches the analysis as 1, and row and flags come back in
        // class3 as (2 << 32) | 0x10.
        return ProfiledHitRef{static_cast<std::uint8_t>(lane), frame, row, 0x10, id, frame};
    }

    // Dereferences the lookup without a check, so the frame must belong to a hit that is still in
    // the lane.
    const MapHit& hit(int lane, std::int64_t frame, int variant = 0)
    {
        return *findHit(s.mapStates[static_cast<std::size_t>(variant)].lanes[static_cast<std::size_t>(lane)].hits, frame);
    }

    // Only makes the request, with host.inputs as they stand at this moment. The analysis waits in
    // the executor until it is pumped.
    void start(std::vector<ProfiledHitRef> refs, int variant = 0)
    {
        s.startHitReanalysis(host, host.inputs, std::move(refs), variant);
    }

    void pumpAll()
    {
        // The sum evaluates both operands, so both queues are pumped in each pass, where a logical
        // or would skip the second. The loop ends after a pass in which neither ran anything, so
        // jobs started from a rebuild callback are finished too.
        while (executor.pump() + messages.pump() > 0) {
        }
    }

    // Lists calls, not hits: with the vote enabled, a frame analysed for the vote appears here as
    // well.
    std::vector<std::int64_t> analysedFrames() const
    {
        std::vector<std::int64_t> f;
        for (const Call& c : log->calls)
            f.push_back(c.frame);
        return f;
    }

    MapSession s;
    FakeHost host;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    test::CallQueue executor;
    test::CallQueue messages;
};

TEST_F(Reanalysis, HitsGetTheNewClassificationAndTheRebuildRunsAgain)
{
    std::vector<ProfiledHitRef> refs{addHit(0, 1000), addHit(0, 2000), addHit(3, 1500)};
    refs.push_back(ProfiledHitRef{1, 5000, 1, 0, 0, 5000});  // no profile: no work item
    start(refs);
    EXPECT_EQ(s.reanalysisRunning, 1);
    ASSERT_NE(s.reanalysisProgress, nullptr);
    EXPECT_EQ(s.reanalysisProgress->total, 3u);
    pumpAll();
    EXPECT_EQ(s.reanalysisRunning, 0);
    EXPECT_EQ(hit(0, 1000).class1, 1000);
    EXPECT_EQ(hit(0, 2000).class2, 1002);  // row index 1, second hit since the state was made
    EXPECT_EQ(hit(3, 1500).class1, 1500);
    EXPECT_EQ(hit(3, 1500).class3, (std::uint64_t{2} << 32) | 0x10u);
    EXPECT_EQ(host.rebuilds, (std::vector<std::tuple<int, int, int>>{{1, 0, 1}}));
    EXPECT_EQ(log->calls[0].row, 1);  // the analysis gets row - 1
    // Nothing followed this job, so the copied profiles and the lane states kept for a next
    // request must both be gone.
    EXPECT_TRUE(s.profileCache.empty());
    EXPECT_TRUE(s.laneStates[0] == nullptr);
}

// The worker would skip such a lane: a job of its hits alone would end with
// nothing, ask for the rebuild, and that rebuild would hand them back again.
TEST_F(Reanalysis, ALaneWithoutAUsableConfigurationGivesNoWork)
{
    // The two ways a lane can lack a configuration: none at all in lane 2, and one that reports
    // itself unusable in lane 4.
    host.inputs.configs[2] = nullptr;
    host.inputs.configs[4] = std::make_shared<FakeConfig>(log, 4, false);
    const std::vector<ProfiledHitRef> idle{addHit(2, 2000), addHit(4, 3000)};
    std::vector<ProfiledHitRef> refs = idle;
    refs.push_back(addHit(0, 1000));
    start(refs);
    ASSERT_NE(s.reanalysisProgress, nullptr);
    EXPECT_EQ(s.reanalysisProgress->total, 1u);
    pumpAll();
    EXPECT_EQ(analysedFrames(), (std::vector<std::int64_t>{1000}));
    EXPECT_EQ(hit(0, 1000).class1, 1000);
    EXPECT_EQ(hit(2, 2000).class3, 0u);
    EXPECT_EQ(hit(4, 3000).class3, 0u);

    // Those hits alone start nothing: no job, no profile copied, no rebuild asked for.
    host.rebuilds.clear();
    // Taken before the request, because a start that is turned away must leave both counters where
    // they were.
    const std::uint64_t generation = s.reanalysisGeneration;
    const std::uint64_t copied = s.profileBytesCopied;
    start(idle);
    EXPECT_EQ(s.reanalysisRunning, 0);
    EXPECT_EQ(s.reanalysisGeneration, generation);
    EXPECT_EQ(executor.size(), 0u);
    EXPECT_EQ(s.profileBytesCopied, copied);
    pumpAll();
    EXPECT_TRUE(host.rebuilds.empty());
}

TEST_F(Reanalysis, ReusedSlotsGiveNoWorkAndProfilesAreCopiedOnce)
{
    // With three slots the fourth hit takes the place of the first. The reference to frame 1000
    // then names a slot that holds the profile of frame 4000 and must be dropped, so four
    // references give three work items.
    s.profileStore = ProfileStore(3);
    const ProfiledHitRef overwritten = addHit(0, 1000);
    std::vector<ProfiledHitRef> refs{addHit(0, 2000), addHit(0, 3000), addHit(0, 4000)};  // the last takes slot 0
    refs.push_back(overwritten);
    // The rebuild the first job's end asks for issues the same request again.
    host.onRebuild = [this, refs] { start(refs); };
    start(refs);
    EXPECT_EQ(s.reanalysisProgress->total, 3u);
    EXPECT_EQ(s.profileBytesCopied, 3u * 9216u);
    pumpAll();
    EXPECT_EQ(host.rebuilds.size(), 2u);
    // Still three profiles after the second job: it took the copies the first one had made,
    // although all three hits were analysed again, which makes six calls.
    EXPECT_EQ(s.profileBytesCopied, 3u * 9216u);
    EXPECT_EQ(log->calls.size(), 6u);
}

TEST_F(Reanalysis, WorkItemsFollowTheWindowsOrThePivot)
{
    struct Case {
        const char* what;
        std::vector<std::int64_t> frames;
        bool windows;
        std::int64_t pivot;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {"focus windows first", {7000, 100, 5500, 1500}, true, 0, {1500, 5500, 100, 7000}},
        {"frames at the pivot first", {100, 5000, 3000, 4000}, false, 4000, {4000, 5000, 100, 3000}},
    };
    for (const Case& c : cases) {
        MapSession& t = s;
        t.windowsActive = c.windows ? 1 : 0;
        // Selects the ordering under test: active windows in one case, a pending request with its
        // pivot in the other. With pivot 4000, frames 4000 and 5000 come first and 100 and 3000
        // follow, each group in ascending order.
        t.pendingWindowRequest = c.windows ? 0 : 1;
        t.window1 = {1000, 2000};
        t.window2 = {5000, 6000};
        t.focusOff = 0;
        t.sortPivot = c.pivot;
        log->calls.clear();
        std::vector<ProfiledHitRef> refs;
        for (std::int64_t f : c.frames)
            refs.push_back(addHit(0, f));
        refs.push_back(addHit(1, 50));  // lanes stay in order whatever their frames
        start(refs);
        pumpAll();
        std::vector<std::int64_t> expected = c.expected;
        expected.push_back(50);
        EXPECT_EQ(analysedFrames(), expected) << c.what;
        // The cases share frame 100 and the hit at frame 50, so the hits of one case must not
        // remain for the next.
        for (auto& lane : t.mapStates[0].lanes)
            lane.hits.clear();
    }
}

// Each case is one job on lane 0. Fewer than four voters leave the lane undecided and not
// inverted, even at three flips to none. From four voters on, more flips than keeps invert it, so
// 2 to 1 inverts while 2 to 2 and 0 to 0 keep the sign.
TEST_F(Reanalysis, ThePolarityVoteOfALane)
{
    const std::vector<float> flip{-1.0f};                  // the lane's sign is rejected
    const std::vector<float> keep{1.0f};                   // the other sign is rejected
    const std::vector<float> both{0.0f, 0.0f, 0.0f, 1.0f};  // rejected either way: no voter
    const std::vector<float> close{0.0f, -0.045f, 0.545f};  // 0.50 against 0.59: a voter, no vote
    struct Case {
        const char* what;
        std::vector<std::vector<float>> items;
        int voters, flips, keeps;
        int invert, undecided;
    };
    const Case cases[] = {
        {"three voters: undecided", {flip, flip, flip}, 3, 3, 0, 0, 1},
        {"two flip, one keeps, one close: invert", {flip, flip, keep, close}, 4, 2, 1, 1, 0},
        {"two against two: keep", {flip, keep, flip, keep}, 4, 2, 2, 0, 0},
        {"four close calls: keep", {close, close, close, close}, 4, 0, 0, 0, 0},
        {"nobody votes: undecided", {both, both}, 0, 0, 0, 0, 1},
    };
    host.inputs.voteEnabled = 1;
    for (const Case& c : cases) {
        host.polarityCalls.clear();
        log->calls.clear();
        s.mapStates[0].lanes[0].hits.clear();
        std::vector<ProfiledHitRef> refs;
        std::int64_t frame = 10000;
        // Adds before use, so the first hit lies at 20000, and after the loop the variable holds
        // the frame of the last hit, which the check of class3 below relies on.
        for (const auto& head : c.items)
            refs.push_back(addHit(0, frame += 10000, head));
        start(refs);
        pumpAll();
        const MapSession::LanePolarity& p = s.polarity[0];
        EXPECT_EQ(p.voters, c.voters) << c.what;
        EXPECT_EQ(p.flipVotes, c.flips) << c.what;
        EXPECT_EQ(p.keepVotes, c.keeps) << c.what;
        EXPECT_EQ(p.invert, c.invert) << c.what;
        EXPECT_EQ(p.undecided, c.undecided) << c.what;
        // One call for the job in each case: an undecided lane is reported to the host too, as not
        // inverted.
        EXPECT_EQ(host.polarityCalls, (std::vector<std::pair<int, int>>{{0, c.invert}})) << c.what;
        // Inverted lanes analyse negated profiles and mark bit 31.
        const Call& last = log->calls.back();
        EXPECT_EQ(last.negated, c.invert == 1) << c.what;
        // The cast keeps the low 32 bits, where the flags are; the row sits in the upper half.
        EXPECT_EQ((static_cast<std::uint32_t>(hit(0, frame).class3) & kFlagPolarityInverted) != 0, c.invert == 1)
            << c.what;
    }
}

// The four hits are all rejected in the stored sign, so a vote would have enough voters and invert
// the lane. Under the lock the sign follows from the inputs instead: with phaseInvert 1, a current
// polarity of 1 analyses the stored sign and 0 the negated one.
TEST_F(Reanalysis, ALockedLaneIsNeverVotedOn)
{
    host.inputs.voteEnabled = 1;
    host.inputs.polarityLocked[0] = 1;
    host.inputs.phaseInvert[0] = 1;
    struct Case {
        std::uint8_t current;
        bool negated;
    };
    for (const Case c : {Case{1, false}, Case{0, true}}) {
        host.inputs.currentPolarity[0] = c.current;
        log->calls.clear();
        s.mapStates[0].lanes[0].hits.clear();
        start({addHit(0, 1000, {-1.0f}), addHit(0, 2000, {-1.0f}), addHit(0, 3000, {-1.0f}), addHit(0, 4000, {-1.0f})});
        pumpAll();
        EXPECT_EQ(log->calls.size(), 4u);  // no vote analyses
        EXPECT_TRUE(host.polarityCalls.empty());
        for (const Call& call : log->calls)
            EXPECT_EQ(call.negated, c.negated);
    }
}

// The two flags stop a job at different points. A restart still lets one item through, so each
// restarted job makes progress; an abort stops before the first item. Both end with a final result
// that clears the running state.
TEST_F(Reanalysis, RestartAndAbortBeforeTheJobRuns)
{
    start({addHit(0, 1000), addHit(0, 2000), addHit(2, 3000)});
    // Set after start() and before the pump, so the queued job meets the flag at its first check.
    s.restartFlag->store(true);
    executor.pump();
    EXPECT_EQ(log->calls.size(), 1u);
    ASSERT_EQ(messages.size(), 1u);  // the final post only
    messages.pump();
    EXPECT_EQ(hit(0, 1000).class1, 1000);
    EXPECT_EQ(hit(0, 2000).class1, 0);
    EXPECT_EQ(s.reanalysisRunning, 0);

    log->calls.clear();
    host.rebuilds.clear();
    start({addHit(1, 1000), addHit(1, 2000)});
    s.abortFlag->store(true);
    pumpAll();
    EXPECT_TRUE(log->calls.empty());
    EXPECT_EQ(hit(1, 1000).class1, 0);
    EXPECT_EQ(s.reanalysisRunning, 0);
    EXPECT_TRUE(s.profileCache.empty());
    EXPECT_EQ(host.rebuilds.size(), 1u);  // still asked for while the session is ready
}

TEST_F(Reanalysis, TheRestartedJobKeepsTheLaneStates)
{
    start({addHit(0, 1000), addHit(0, 2000), addHit(0, 3000)});
    // The first job stops after frame 1000 with the counter at 1. The two hits left over then log
    // 2 and 3, where a new state would begin again at 1.
    s.restartFlag->store(true);
    // The rebuild that follows the final result issues the next request, which
    // takes up the states where the first job left them.
    host.onRebuild = [this] { start({ProfiledHitRef{0, 2000, 2, 0, hit(0, 2000).profileId, 2000},
                                     ProfiledHitRef{0, 3000, 2, 0, hit(0, 3000).profileId, 3000}}); };
    pumpAll();
    ASSERT_EQ(log->calls.size(), 3u);
    EXPECT_EQ(log->calls[1].sinceReset, 2);  // the same state, going on in time
    EXPECT_EQ(log->calls[2].sinceReset, 3);
}

// The post size is a 32nd of the work items, rounded up, and never below 64: 2048 / 32 is exactly
// 64, while 2049 gives 65. In these cases focus raises 100 to 104 and leaves the minimum at 64.
TEST_F(Reanalysis, PartialPostsComeEveryThirtySecondOfTheJob)
{
    struct Case {
        std::uint64_t n;
        std::uint8_t focus;
        std::uint64_t size;
    };
    for (const Case c : {Case{100, 0, 64}, Case{2048, 0, 64}, Case{2049, 0, 65}, Case{3200, 0, 100},
                         Case{3200, 1, 104}, Case{0, 1, 64}})
        EXPECT_EQ(reanalysisFlushSize(c.n, c.focus), c.size) << c.n;

    std::vector<ProfiledHitRef> refs;
    for (int i = 0; i < 3000; ++i)
        refs.push_back(addHit(i % 2, 1000 + 10 * i));
    start(refs);
    executor.pump();
    // 3000 / 32 rounds up to 94. That makes 31 full posts covering 2914 hits, and the final post
    // brings the count to 32.
    EXPECT_EQ(messages.size(), 3000u / 94u + 1u);
    messages.pump();
    // The last index, 2999, is odd and so in lane 1, at frame 30990.
    EXPECT_EQ(hit(1, 1000 + 10 * 2999).class1, (1000 + 10 * 2999) % 100000);
}

TEST_F(Reanalysis, AKitReplacedDuringAJobDiscardsItsLaterResults)
{
    std::vector<ProfiledHitRef> refs;
    for (int i = 0; i < 200; ++i)
        refs.push_back(addHit(i % 2, 1000 + 10 * i));
    start(refs);
    executor.pump();
    // 200 hits at the minimum post size of 64 need several posts, so this shows that partial
    // results are waiting before the kit changes.
    ASSERT_GT(messages.size(), 1u);
    // The whole analysis has run by now, so the instrument is compared when a post is applied.
    // Lane 1 alone differs, yet the hits of lane 0 stay untouched as well.
    host.instruments[1] = instrumentTag(9);
    messages.pump();
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(hit(i % 2, 1000 + 10 * i).class1, 0) << i;
    EXPECT_EQ(s.reanalysisRunning, 0);

    // A hit deleted meanwhile is skipped; the others of the post are applied.
    host.instruments = host.inputs.instruments;
    start(refs);
    executor.pump();
    // Removes frame 1000 of lane 0, whose result is already queued. Results find their hit by
    // frame, not by a stored position, so the one at 1010 still lands correctly.
    s.mapStates[0].lanes[0].hits.erase(s.mapStates[0].lanes[0].hits.begin());
    messages.pump();
    EXPECT_EQ(hit(1, 1010).class1, 1010);
}

TEST_F(Reanalysis, LiveWindowsAndTheRebuildRequest)
{
    s.windowRequest = 1;
    s.requestPosition = 441000;
    host.active = true;
    start({addHit(0, 1000)});
    pumpAll();
    // The window begins 4608 frames before the position, 441000 - 4608 = 436392. It ends 2304
    // frames after a span of ten seconds at 44100, 441000 + 441000 + 2304 = 884304.
    EXPECT_EQ(s.window1, (FrameSpan{436392, 884304}));
    EXPECT_EQ(s.window2, (FrameSpan{0, 0}));
    EXPECT_EQ(s.position, 441000);
    EXPECT_EQ(s.pendingWindowRequest, 1);
    EXPECT_EQ(host.rebuilds, (std::vector<std::tuple<int, int, int>>{{1, 1, 1}}));

    // A range that the first window reaches past gets a second window.
    s.rangeStart = 500000;
    s.rangeEnd = 600000;
    s.computeLiveWindows();
    // The same margins around the range: 500000 - 4608 and 600000 + 2304.
    EXPECT_EQ(s.window2, (FrameSpan{495392, 602304}));

    // Without an active block the windows stay and the rebuild gets windowsActive.
    host.active = false;
    host.rebuilds.clear();
    s.windowsActive = 1;
    // The reference is built by hand because addHit() would insert a second hit at frame 1000 and
    // store another profile.
    start({ProfiledHitRef{0, 1000, 2, 0, hit(0, 1000).profileId, 1000}});
    pumpAll();
    EXPECT_EQ(host.rebuilds, (std::vector<std::tuple<int, int, int>>{{1, 1, 1}}));
    s.windowsActive = 0;
    host.rebuilds.clear();
    start({ProfiledHitRef{0, 1000, 2, 0, hit(0, 1000).profileId, 1000}});
    pumpAll();
    EXPECT_EQ(host.rebuilds, (std::vector<std::tuple<int, int, int>>{{1, 0, 1}}));
}

TEST_F(Reanalysis, RequestsThatCannotStartChangeNothing)
{
    const ProfiledHitRef ref = addHit(0, 1000);
    s.kitChangePending = 1;
    start({ref});
    EXPECT_EQ(s.reanalysisRunning, 0);
    EXPECT_EQ(executor.size(), 0u);
    s.kitChangePending = 0;
    start({ref});
    const std::uint64_t generation = s.reanalysisGeneration;
    // Refused while the first job is queued: the generation stays, and the executor holds one job,
    // not two.
    start({ref});  // a job runs already
    EXPECT_EQ(s.reanalysisGeneration, generation);
    EXPECT_EQ(executor.size(), 1u);
    pumpAll();

    // An executor that refuses the job: the request ends, nothing stays running.
    s.finishHook = [](std::function<void()>) { throw std::bad_alloc(); };
    start({ref});
    EXPECT_EQ(s.reanalysisRunning, 0);
    EXPECT_EQ(s.reanalysisFailures, 1u);

    // A poster that fails the final post: the next request goes ahead.
    s.finishHook = [this](std::function<void()> f) { executor.push(std::move(f)); };
    s.messageHook = [](std::function<void()>) { throw std::bad_alloc(); };
    start({ref});
    executor.pump();
    // The job is over, but the message that would clear the running state was never queued, so the
    // flag alone cannot tell a live job from a finished one.
    EXPECT_EQ(s.reanalysisRunning, 1);
    s.messageHook = [this](std::function<void()> f) { messages.push(std::move(f)); };
    start({ref});
    EXPECT_EQ(s.reanalysisRunning, 1);
    // The running state reads 1 before and after, so the queued job is what proves that the second
    // request was accepted.
    EXPECT_EQ(executor.size(), 1u);
}

TEST_F(Reanalysis, ResultsForADestroyedSessionAreDropped)
{
    auto t = std::make_unique<MapSession>();
    // The hooks refer to the fixture's queues, which outlive this session, so its result can still
    // be delivered after it is gone.
    t->finishHook = s.finishHook;
    t->messageHook = s.messageHook;
    std::vector<float> profile(kProfileLength, 0.0f);
    const std::int32_t id = t->profileStore.add(0, 1000, profile.data());
    MapHit h;
    h.frame = 1000;
    h.profileId = id;
    t->mapStates[0].lanes[0].hits.push_back(h);
    t->startHitReanalysis(host, host.inputs, {ProfiledHitRef{0, 1000, 1, 0, id, 1000}}, 0);
    executor.pump();
    t.reset();
    // The message does run, but it has to notice that its session no longer exists, touch nothing
    // of it and ask for no rebuild.
    EXPECT_EQ(messages.pump(), 1);
    EXPECT_TRUE(host.rebuilds.empty());
}

TEST_F(Reanalysis, VariantsAndTheHandoverState)
{
    // Variant 0 with a matching handover: the lane starts from the handed-over state.
    auto handed = std::make_shared<FakeState>(log, 4);
    // Moves the counter to 1, so a lane that takes over this state logs 2 for its first hit. The
    // call logs itself too, hence the clear that follows.
    handed->analyse(std::vector<float>(kProfileLength, 0.0f).data(), kProfileLength, 0, 0);
    log->calls.clear();
    s.handoverState = handed;
    s.handoverInstrument = instrumentTag(4);
    s.handoverLane = 4;
    start({addHit(4, 1000)});
    pumpAll();
    ASSERT_EQ(log->calls.size(), 1u);
    EXPECT_EQ(log->calls[0].sinceReset, 2);
    EXPECT_EQ(s.handoverState, nullptr);

    // Variant 1 drops it and rewrites map state 1.
    log->calls.clear();
    s.handoverState = handed;
    s.handoverInstrument = instrumentTag(4);
    s.handoverLane = 4;
    start({addHit(4, 2000, {}, 1)}, 1);
    pumpAll();
    ASSERT_EQ(log->calls.size(), 1u);
    // A state carried on would log more than 1, so the lane started from a new one although
    // instrument and lane match the handover.
    EXPECT_EQ(log->calls[0].sinceReset, 1);
    EXPECT_EQ(hit(4, 2000, 1).class1, 2000);
    EXPECT_EQ(s.handoverState, nullptr);
}

}  // namespace
}  // namespace kv6::map

namespace kv6::map {
namespace {

// The parked hits belong to map state 1, and reanalysisVariant has to say so, or the results would
// be looked up in the other map state. The list is empty as soon as the request is made, before
// the job has run, so a second drain does not issue the same hits again.
TEST_F(Reanalysis, TheParkedReferencesAreDrainedIntoOneRequest)
{
    s.pendingRefs = {addHit(0, 1000, {}, 1), addHit(2, 2000, {}, 1)};
    s.reanalysisVariant = 1;
    s.drainReanalysisQueue(host);
    EXPECT_TRUE(s.pendingRefs.empty());
    EXPECT_EQ(s.reanalysisProgress->total, 2u);
    pumpAll();
    EXPECT_EQ(hit(2, 2000, 1).class1, 2000);
    s.drainReanalysisQueue(host);  // nothing parked: nothing starts
    EXPECT_EQ(executor.size(), 0u);
}

}  // namespace
}  // namespace kv6::map
