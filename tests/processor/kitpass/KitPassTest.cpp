// The standalone kit pass over the doubles: the poll's start and cancel, the
// job's statuses and messages, the clone on the message thread, the hold after
// a discarded pass and the commit of the six lanes.
#include "processor/kitpass/KitPass.h"

#include "processor/kitpass/KitPassDoubles.h"

#include <gtest/gtest.h>

namespace kv6::test::kitpass {
namespace {

// Long enough that a change made at position 4096 falls in the middle of a pass, and that the
// scripted hits, the last at 15050, lie inside the track.
constexpr int kTrack = 20000;

// A room over the fake host with an echo worker and a loaded track; the
// host's sleeps play the worker's thread taking a requested reset.
struct PassRig {
    // The committed pass is compared with this very buffer, so the rig holds it by shared pointer
    // and hands the same one to the host.
    std::shared_ptr<juce::AudioBuffer<float>> buffer;
    // Declared before the host and the room because the host keeps a plain pointer to this worker;
    // members are destroyed in reverse order, so the room goes first and the worker outlives both.
    std::unique_ptr<EchoWorker> echo;
    FakeKitPassHost host;
    std::unique_ptr<KitPassRoom> room;
    // Read at each sleep, so a test can switch it off after construction to play a worker that
    // never takes its reset.
    bool serviceResets = true;
    // Shared with the clone, so its counts can still be read once the pass has let the clone go.
    std::shared_ptr<CloneLog> cloneLog = std::make_shared<CloneLog>();
    std::vector<ScriptedHit> hits;
    std::function<void(ScriptedClone&, std::int64_t)> onFeed;

    // A preRollExtra of 1 makes the worker's own pre-roll count differ from its stated latency:
    // 10241 against 10240.
    explicit PassRig(int n = kTrack, int channels = 2, std::int64_t preRollExtra = 0)
        : buffer(std::make_shared<juce::AudioBuffer<float>>(makeKitTrack(n, channels)))
    {
        echo = std::make_unique<EchoWorker>(*buffer, 44100.0, 512, preRollExtra);
        host.rtWorker = &echo->worker;
        host.track = {buffer, 44100.0, "kit.wav"};
        // The fake clock calls this in place of waiting, so a job that sleeps until its reset is
        // done makes progress on one thread. The lambda holds `this`, so the rig has to stay where
        // it was built.
        host.clock.onSleep = [this] {
            if (serviceResets && echo->worker.serviceRestart())
                echo->worker.feedTime = 0;  // the new stream begins at the track's start
        };
        room = std::make_unique<KitPassRoom>(host);
    }

    // A classifier bound to the worker's stream whose clone reports `hits`.
    void withClone()
    {
        // The serial has to agree with the worker's stream: a committed pass reports epoch 7,
        // while a model bound to 6 yields no clone.
        host.boundSerial = 7;
        host.modelIdentity = 0x51;
        // `hits` and `onFeed` are looked up when the host asks for a clone, not here, so a test
        // may still fill them in after calling withClone().
        host.makeClone = [this] {
            auto c = std::make_unique<ScriptedClone>(buffer.get(), hits, cloneLog);
            c->onFeed = onFeed;
            return c;
        };
    }

    void poll() { room->standaloneKitPassIfWanted(); }
    // Queues the job through the poll and then runs it on the calling thread. While the host posts
    // inline the continuation runs as well, so the room's state is final on return.
    void pass()
    {
        poll();
        // A failed ASSERT leaves pass() but not the calling test, whose own checks then run on a
        // rig where no pass took place.
        ASSERT_EQ(host.poolJobs.size(), 1u) << "the poll started no pass";
        host.runPoolJobs();
    }
    // The reference points into the live session, so its contents change when a later poll swaps
    // the lanes.
    const std::vector<map::MapHit>& laneHits(int lane) const
    {
        return host.session.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits;
    }
};

// Keeps the order of the hits, so comparing the result with a list checks the sorting as well as
// the frames.
std::vector<std::int64_t> framesOf(const std::vector<map::MapHit>& hits)
{
    std::vector<std::int64_t> out;
    for (const map::MapHit& h : hits)
        out.push_back(h.frame);
    return out;
}

// The worker echoes its input, so each stem must equal the track sample for sample. Any shift from
// latency or pre-roll would show up in the comparison.
TEST(KitPass, EchoPassCommitsSixLanesWithTheirCandidatesAndAdoptsTheArchive)
{
    PassRig rig;
    for (int lane = 0; lane < 6; ++lane) {
        // The later hit is pushed first, so the expected ascending frames prove that the lanes
        // come out sorted. Lane 3, for example, is given 15030 and then 1300 and must end as 1300,
        // 15030.
        rig.hits.push_back({lane, {.position = 15000 + lane * 10, .extra = 0.5f}});
        rig.hits.push_back({lane, {.position = 1000 + lane * 100, .extra = -1.0f}});
    }
    rig.withClone();
    rig.pass();

    const KitPassState& s = rig.room->state;
    EXPECT_EQ(s.status, 0) << s.statusText;
    EXPECT_EQ(s.done, 1);
    EXPECT_EQ(s.running, 0);
    EXPECT_EQ(s.started, 0);
    EXPECT_FALSE(rig.host.kitPassActive);
    // The phase is 2 while a pass is under way and has to be back at 0, with the progress full,
    // once it has ended.
    EXPECT_EQ(s.progress->standaloneProgress.load(), 1.0);
    EXPECT_EQ(s.progress->standalonePhase.load(), 0);
    EXPECT_EQ(rig.cloneLog->inputMismatches, 0);
    EXPECT_EQ(rig.cloneLog->rowMismatches, 0);
    EXPECT_EQ(rig.cloneLog->primed, rtWorkerStatedLatency(rig.echo->worker)) << "the clone hears O samples first";

    ASSERT_EQ(rig.host.analyses, 6);
    const map::MapSession& session = rig.host.session;
    EXPECT_EQ(session.mapStates[0].revision, 1);
    // The six lanes reach the session as one change; a commit lane by lane would leave the counter
    // at 6.
    EXPECT_EQ(session.changeCounter, 1u);
    for (int lane = 0; lane < 6; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        EXPECT_EQ(rig.host.analysedLeft[l], channelOf(*rig.buffer, 0)) << "the stem is the echoed track";
        EXPECT_EQ(rig.host.analysedRight[l], channelOf(*rig.buffer, 1));
        // ASSERT, because the next line dereferences the pointer.
        ASSERT_NE(rig.host.analysedSetups[l].candidates, nullptr);
        EXPECT_EQ(rig.host.analysedSetups[l].candidates->size(), 2u);
        EXPECT_EQ(rig.host.analysedSetups[l].word32, -1);
        EXPECT_EQ(framesOf(rig.laneHits(lane)),
                  (std::vector<std::int64_t>{1000 + lane * 100, 15000 + lane * 10}));
        for (const map::MapHit& h : rig.laneHits(lane)) {
            EXPECT_EQ(h.lane, lane);
            EXPECT_EQ(h.revision, 1);
        }
        // The archive holds exactly the track's 20000 frames; the samples fed ahead for the
        // latency must not lengthen it.
        EXPECT_EQ(rig.host.archivedFrames[l], kTrack);
        // The expected revisions differ by lane, 100 for lane 0 up to 105 for lane 5, so a mix-up
        // between lanes would be noticed.
        EXPECT_EQ(s.committed.laneRevisions[l][1], 100u + l);
    }
    // Index 0 is the hit at 1300, the candidate pushed last with an extra of -1, which stands for
    // no level.
    EXPECT_FLOAT_EQ(rig.laneHits(3)[0].level, 0.3f + 0.25f) << "a candidate without a level gets the lane's default";
    EXPECT_NE(rig.host.adopted, nullptr);
    EXPECT_EQ(rig.host.rebuilds, 1);
    EXPECT_EQ(rig.host.committedPasses, 1);
    EXPECT_EQ(s.committed.workerEpoch, 7u);
    EXPECT_EQ(s.committed.modelSetIdentity, 0x51u);
    EXPECT_EQ(s.committed.classifierKind, 2);
    EXPECT_EQ(s.committed.classifierValue, 33);
    // The commit refers to its track weakly, hence lock(); the comparison is by pointer, so an
    // equal copy of the samples would not pass.
    EXPECT_EQ(s.committed.track.lock(), rig.buffer);
    EXPECT_EQ(rig.echo->worker.blocked.load(), true) << "the stream goes back to the live input";

    rig.poll();
    EXPECT_TRUE(rig.host.poolJobs.empty()) << "no second pass for a committed track";
}

// Drum mode analysed the loaded take's snare lane (and the user edited it); a visit to Kit
// mode commits the pass's six lanes. Back in Drum mode the snare lane is Drum mode's again,
// with what was edited there; back in Kit mode the pass's lanes return without a new pass.
TEST(KitPass, AVisitToKitModeLeavesDrumModesLanesAsTheyWere)
{
    PassRig rig;
    map::MapSession& session = rig.host.session;
    // Gives lane 1 for all its hits, the lane whose contents differ between the modes throughout
    // this test.
    auto hitAt = [](std::int64_t frame) {
        map::MapHit h;
        h.frame = frame;
        h.lane = 1;
        return h;
    };
    // Lane 1 starts with hits and lane 0 stays empty, so the way back is checked both for a lane
    // to restore and for one to empty.
    session.mapStates[0].lanes[1].hits = {hitAt(500), hitAt(7000)};
    session.mapStates[0].events.push_back({.sequence = 1, .kind = 6, .lane = 1, .frame = 7000});
    rig.hits.push_back({1, {.position = 15000, .extra = 0.5f}});
    rig.hits.push_back({0, {.position = 3000, .extra = 0.5f}});
    rig.withClone();
    // Mode 2 is Kit, 0 is Drum and 1 is Live. The pass needs Kit both to start and to be
    // committed.
    rig.host.mode = 2.0f;
    rig.pass();
    ASSERT_EQ(rig.room->state.done, 1);
    EXPECT_EQ(framesOf(rig.laneHits(1)), (std::vector<std::int64_t>{15000})) << "Kit mode plays the pass's lanes";
    EXPECT_EQ(framesOf(rig.laneHits(0)), (std::vector<std::int64_t>{3000}));

    rig.host.mode = 0.0f;
    // Taken before the poll because the commit has already rebuilt the engines; what counts from
    // here is the difference.
    int rebuilds = rig.host.rebuilds;
    rig.poll();
    EXPECT_EQ(framesOf(rig.laneHits(1)), (std::vector<std::int64_t>{500, 7000}));
    EXPECT_TRUE(rig.laneHits(0).empty()) << "the kick lane held nothing before the pass";
    EXPECT_EQ(rig.host.rebuilds, rebuilds + 1) << "the engines play the lanes shown";
    rig.poll();
    EXPECT_EQ(rig.host.rebuilds, rebuilds + 1) << "nothing changes while the mode stays";
    // The user adds a hit in Drum mode; it is Drum mode's.
    session.mapStates[0].lanes[1].hits.push_back(hitAt(9000));
    // The event belongs to the hit just added, so the test can tell whether events are parked and
    // restored together with the hits.
    session.mapStates[0].events.push_back({.sequence = 2, .kind = 6, .lane = 1, .frame = 9000});

    rig.host.mode = 2.0f;
    rig.poll();
    EXPECT_TRUE(rig.host.poolJobs.empty()) << "the track's pass is done: no second one";
    EXPECT_EQ(framesOf(rig.laneHits(1)), (std::vector<std::int64_t>{15000}));
    EXPECT_EQ(framesOf(rig.laneHits(0)), (std::vector<std::int64_t>{3000}));
    // Kit mode gets back the single event that stood there when the pass was committed, not the
    // two that Drum mode holds by now.
    EXPECT_EQ(session.mapStates[0].events.size(), 1u) << "the edit made in Drum mode stays with its lanes";

    rig.host.mode = 1.0f;  // Live mode shows them too
    rig.poll();
    EXPECT_EQ(framesOf(rig.laneHits(1)), (std::vector<std::int64_t>{500, 7000, 9000}));
    // ASSERT, because the next line reads index 1. Both events are back in their order, the newer
    // one last.
    ASSERT_EQ(session.mapStates[0].events.size(), 2u);
    EXPECT_EQ(session.mapStates[0].events[1].frame, 9000);

    // A new track clears the pass: the parked lanes go with the old one.
    rig.room->state.done = 0;
    // With `done` cleared, this poll outside Kit mode has to drop the pass's lanes that were kept
    // for the next visit.
    rig.poll();
    rig.host.mode = 2.0f;
    rebuilds = rig.host.rebuilds;
    // Back in Kit mode there is nothing left to swap in. Should the poll queue a pass, it waits in
    // poolJobs and touches no lane, since runPoolJobs() is not called.
    rig.poll();
    EXPECT_EQ(rig.host.rebuilds, rebuilds);
    EXPECT_EQ(framesOf(rig.laneHits(1)), (std::vector<std::int64_t>{500, 7000, 9000}));
    EXPECT_EQ(rig.room->state.parked.present, 0);
}

// The limit counts 48 bytes for each sample, which fits six stereo stems of 4-byte floats: 2^25 *
// 48 is exactly 1536 MB. One sample more is refused although its message, in whole megabytes,
// still reads 1536.
TEST(KitPass, TrackLimitIsTwoToTheTwentyFifthSamples)
{
    // This host is given no worker, so a track that passes the length check ends with noWorker.
    // That tells acceptance from refusal without running a whole pass.
    FakeKitPassHost host;
    KitPassRoom room(host);
    for (const std::int64_t n : {std::int64_t{1} << 25, (std::int64_t{1} << 25) + 1}) {
        // Only the length counts here: the samples are never read.
        KitPassJob job;
        // The job is filled in by hand and skips the poll, so it needs the room's current
        // generation: a continuation from an older one changes nothing.
        job.host = &host;
        job.room = room.handle();
        job.generation = room.state.generation;
        job.cancel = std::make_shared<std::atomic<bool>>(false);
        // One channel is enough, as the stems' size does not follow the track's channel count.
        // 2^25 + 1 still fits an int.
        job.track = std::make_shared<juce::AudioBuffer<float>>(1, static_cast<int>(n));
        runKitPassJob(job);
        if (n == std::int64_t{1} << 25) {
            EXPECT_EQ(room.state.status, status::noWorker) << "accepted: the pass went on to look for the worker";
        } else {
            EXPECT_EQ(room.state.status, status::trackTooLong);
            EXPECT_EQ(room.state.statusText, "the six stems would need 1536 MB; the limit is 1536 MB");
        }
        // Cleared so that the second length starts without the first one's status.
        room.state.status = 0;
    }
    // Twice the length gives twice the memory, 2^26 * 48 bytes = 3072 MB, so the first number is
    // computed and the second is fixed.
    EXPECT_EQ(trackTooLongMessage(std::int64_t{1} << 26), "the six stems would need 3072 MB; the limit is 1536 MB");
}

TEST(KitPass, FailedPassReportsItsStatusAndMessageAndCommitsNothing)
{
    // Each fault hits a different stage of the job, from the length check through the wait for the
    // worker and its reset to the clone and the lane analysis.
    enum class Fault { Empty, WorkerFailsWhileStarting, NeverRuns, ResetNeverEnds, PreRollOneMore, CloneLost, OutOfMemory };
    struct Case {
        Fault fault;
        std::uint8_t status;
        const char* message;
    };
    const Case cases[] = {
        {Fault::Empty, status::emptyTrack, ""},
        {Fault::WorkerFailsWhileStarting, status::workerFailed, "model not installed"},
        {Fault::NeverRuns, status::workerNotRunning, "still idle"},
        {Fault::ResetNeverEnds, status::streamFailed, "the stream never finished its reset"},
        {Fault::PreRollOneMore, status::streamFailed,
         "the stream's own pre-roll count (10241) did not match its stated latency (10240)"},
        {Fault::CloneLost, status::streamFailed, "Part of the track was not analyzed."},
        {Fault::OutOfMemory, status::outOfMemory, ""},
    };
    for (const Case& c : cases) {
        // Two of the faults lie in how the rig is built: an empty track, and a worker that counts
        // one pre-roll sample too many.
        PassRig rig(c.fault == Fault::Empty ? 0 : kTrack, 2, c.fault == Fault::PreRollOneMore ? 1 : 0);
        FakeModelWorker& w = rig.echo->worker;
        switch (c.fault) {
        case Fault::WorkerFailsWhileStarting:
            w.state.store(Rsc6::Starting);
            // Replaces the rig's own sleep handler, so the worker fails while the job waits for it
            // to start. No reset is needed before that point.
            rig.host.clock.onSleep = [&] {
                w.setStatusText("model not installed");
                w.state.store(Rsc6::Failed);
            };
            break;
        case Fault::NeverRuns:
            w.state.store(Rsc6::Idle);
            w.setStatusText("still idle");
            break;
        case Fault::ResetNeverEnds:
            rig.serviceResets = false;
            break;
        case Fault::CloneLost:
            rig.withClone();
            // Marks the clone's event ring as full during the feed. Events may be lost from then
            // on, so the whole pass is given up and no partial lanes are committed.
            rig.onFeed = [](ScriptedClone& clone, std::int64_t) { clone.classifier->eventRingFull = 1; };
            break;
        case Fault::OutOfMemory:
            // The job has to catch this exception and turn it into a status; if it escaped, it
            // would leave runPoolJobs() and end the test.
            rig.host.analysis = [](map::PcmSource&, int, const LaneAnalysisSettings&, const std::atomic<bool>&,
                                   KitPassLaneResult&) -> bool { throw std::bad_alloc(); };
            break;
        default:
            break;
        }
        if (c.fault == Fault::Empty) {
            // The poll starts no pass on an empty track; the job says why.
            rig.poll();
            EXPECT_TRUE(rig.host.poolJobs.empty());
            KitPassJob job;
            job.host = &rig.host;
            job.room = rig.room->handle();
            // The job shares the room's cancel flag, as one started by the poll has to, so that a
            // later poll could stop it.
            job.cancel = rig.room->state.cancel;
            job.track = rig.buffer;
            runKitPassJob(job);
        } else {
            rig.pass();
        }
        const KitPassState& s = rig.room->state;
        EXPECT_EQ(s.status, c.status) << static_cast<int>(c.fault);
        EXPECT_EQ(s.statusText, c.message);
        // One report in each case. For the empty track this also shows that the poll before the
        // job reported nothing itself.
        EXPECT_EQ(s.statusSerial, 1);
        EXPECT_EQ(s.done, 0);
        EXPECT_EQ(s.running, 0);
        EXPECT_EQ(rig.host.session.mapStates[0].revision, 0) << "nothing reaches the session";
        EXPECT_EQ(rig.host.adopted, nullptr);
        // A failed pass still rebuilds the engines once when it ends, even though no lane has
        // changed.
        EXPECT_EQ(rig.host.rebuilds, 1);
        if (c.fault == Fault::ResetNeverEnds) {
            // The wait for the reset gives up after 2000 rounds of 5, that is 10000 on the fake
            // clock, so no real time passes.
            EXPECT_GE(rig.host.clock.now, 2000 * 5.0);
        }
        if (c.fault == Fault::NeverRuns) {
            EXPECT_EQ(rig.host.clock.sleeps, 0) << "an idle worker is not waited for";
        }

        // The failure stays until it is cleared: the next poll starts nothing.
        rig.poll();
        EXPECT_TRUE(rig.host.poolJobs.empty());
    }
}

TEST(KitPass, PollReportsAMissingOrFailedWorkerAndRetriesOnceItRuns)
{
    PassRig rig;
    rig.host.rtWorker = nullptr;
    rig.poll();
    EXPECT_EQ(rig.room->state.status, status::noWorker);
    EXPECT_EQ(rig.room->state.statusText, "");

    // Cleared by hand, because a standing status can keep the poll from looking at the worker
    // again.
    rig.room->state.status = 0;
    FakeModelWorker& w = rig.echo->worker;
    rig.host.rtWorker = &w;
    w.state.store(Rsc6::Failed);
    w.setStatusText("model not installed");
    rig.poll();
    EXPECT_EQ(rig.room->state.status, status::workerFailed);
    EXPECT_EQ(rig.room->state.statusText, "model not installed");
    // One for the missing worker and one for the failed one; setting the status back to 0 does not
    // lower the serial.
    EXPECT_EQ(rig.room->state.statusSerial, 2);
    EXPECT_TRUE(rig.host.poolJobs.empty());
    rig.poll();
    EXPECT_TRUE(rig.host.poolJobs.empty()) << "a failed worker is not tried again and again";

    // The status is left standing here on purpose: the poll itself has to clear it when it finds
    // the worker running, and then start the pass.
    w.state.store(Rsc6::Running);
    rig.pass();
    EXPECT_EQ(rig.room->state.done, 1) << "statuses 3 to 5 clear themselves once the worker runs";
}

// Each round takes a rig that would start a pass and changes a single condition, so an empty pool
// can be put down to that condition.
TEST(KitPass, PollStartsAPassOnlyInKitModeWithATrackAndNothingHeldBack)
{
    enum class Blocker { NotStandalone, LiveMode, NoTrack, FillRunning, ModeChangePending, OtherModeApplied, Done, Hold, Status };
    for (const Blocker b : {Blocker::NotStandalone, Blocker::LiveMode, Blocker::NoTrack, Blocker::FillRunning,
                            Blocker::ModeChangePending, Blocker::OtherModeApplied, Blocker::Done, Blocker::Hold, Blocker::Status}) {
        PassRig rig;
        switch (b) {
        case Blocker::NotStandalone: rig.host.standalone = false; break;
        // A value between two steps: 0.4 is nearer to 0 than to Kit's 2 and must not count as Kit
        // mode.
        case Blocker::LiveMode: rig.host.mode = 0.4f; break;
        case Blocker::NoTrack: rig.host.track = {}; break;
        case Blocker::FillRunning: rig.host.fillRunning = true; break;
        case Blocker::ModeChangePending: rig.host.changePending = true; break;
        // The parameter still asks for Kit, but mode 1 is the one in effect, so the poll has to
        // wait until both agree.
        case Blocker::OtherModeApplied: rig.host.applied = 1; break;
        case Blocker::Done: rig.room->state.done = 1; break;
        case Blocker::Hold: rig.room->state.hold = 1; break;
        // Unlike the worker's statuses, this one does not clear itself although the worker runs,
        // since the same track would be too long again.
        case Blocker::Status: rig.room->state.status = status::trackTooLong; break;
        }
        rig.poll();
        EXPECT_TRUE(rig.host.poolJobs.empty()) << static_cast<int>(b);
        EXPECT_EQ(rig.room->state.running, 0);
        EXPECT_FALSE(rig.host.kitPassActive);
    }

    // A missing "input.mode" counts as Kit; the job takes the host's block when
    // none was prepared (at least 16) and 44.1 kHz without a session rate.
    PassRig rig;
    rig.withClone();
    rig.host.modeParameter = false;
    rig.host.block = 0;
    // The host's block of 8 stands in for the unprepared 0 and is then raised to the minimum, so
    // the clone is expected to get 16.
    rig.host.host = 8;
    rig.host.rate = 0.0;
    rig.poll();
    ASSERT_EQ(rig.host.poolJobs.size(), 1u);
    EXPECT_EQ(rig.room->state.running, 1);
    EXPECT_TRUE(rig.host.kitPassActive);
    EXPECT_EQ(rig.room->state.sourceName, "kit.wav");
    // The poll has set the phase and asked for the reset before the job has run at all; the worker
    // then takes the reset during the job's first waits.
    EXPECT_EQ(rig.room->state.progress->standalonePhase.load(), 2);
    EXPECT_EQ(rig.echo->worker.fullResetRequested.load(), true) << "the pass asks the worker for a fresh stream";
    rig.host.runPoolJobs();
    EXPECT_EQ(rig.host.cloneBlock, 16);
    EXPECT_EQ(rig.host.cloneRate, 44100.0);
    EXPECT_EQ(rig.room->state.done, 1);

    // No track yet, but the audio thread heard the kit: an idle worker is started.
    PassRig idle;
    idle.host.track = {};
    // Input heard by the audio thread is reason enough to start the worker early, so that it can
    // be running by the time a track arrives.
    idle.host.inputSeen = true;
    idle.echo->worker.state.store(Rsc6::Idle);
    idle.poll();
    EXPECT_EQ(idle.host.workerStarts, 1);
}

// All five changes discard the pass without a status. They differ in the hold: with 0 the next
// poll in Kit mode starts over, with 1 it waits until the user has left Kit mode.
TEST(KitPass, ModeSwitchDuringThePassCancelsItAndTheHoldDecidesTheRestart)
{
    enum class During { SwitchToLive, SwitchAwayAndBack, StreamChangesInTail, ThresholdChanges, TrackRateDiffers };
    struct Case {
        During during;
        std::uint8_t hold;
        bool restartsInKit;  // the next Kit-mode poll starts a pass
        // The default lets the cases that change no threshold leave it out. Three lanes are tried
        // because a change in any one of them has to be noticed.
        const char* threshold = "snare.kit.threshold";  // the lane whose threshold changes
    };
    for (const Case c : {Case{During::SwitchToLive, 0, true}, Case{During::SwitchAwayAndBack, 0, true},
                         Case{During::StreamChangesInTail, 1, false}, Case{During::ThresholdChanges, 0, true},
                         Case{During::ThresholdChanges, 0, true, "kick.kit.threshold"},
                         Case{During::ThresholdChanges, 0, true, "crash.kit.threshold"},
                         Case{During::TrackRateDiffers, 1, false}}) {
        SCOPED_TRACE(c.threshold);
        PassRig rig;
        rig.withClone();
        // Set before the pass reads its lane setups, so that the later step to -7 is a real change
        // against -6.
        rig.host.params[c.threshold] = -6.0f;
        switch (c.during) {
        case During::SwitchToLive:
            rig.onFeed = [&](ScriptedClone&, std::int64_t pos) {
                // Relies on the feed reaching 4096 exactly; with a block size that steps over it,
                // the switch would never happen.
                if (pos == 4096) {
                    rig.host.mode = 0.0f;
                    // The job runs on this same thread, so polling from inside the feed plays the
                    // message thread's poll in the middle of a pass.
                    rig.poll();
                }
            };
            break;
        case During::SwitchAwayAndBack:
            rig.onFeed = [&](ScriptedClone&, std::int64_t pos) {
                if (pos == 4096) {
                    // By the end of the pass the mode is Kit again, so looking at the mode alone
                    // would miss the visit. The cancel has to stand once it is given.
                    rig.host.mode = 1.0f;
                    rig.poll();
                    rig.host.mode = 2.0f;
                    rig.poll();
                }
            };
            break;
        case During::StreamChangesInTail:
            rig.onFeed = [&](ScriptedClone&, std::int64_t pos) {
                // Positions from the track's end on are the tail, when the input has all been fed.
                // A new epoch, 8 instead of 7, means the rest comes from another stream and the
                // pass cannot be used.
                if (pos >= kTrack)
                    rig.echo->worker.epoch.store(8);
            };
            break;
        case During::ThresholdChanges:
            // No poll follows this change, so the pass has to find out for itself that its lane
            // setups are out of date.
            rig.onFeed = [&](ScriptedClone&, std::int64_t pos) {
                if (pos == 4096)
                    rig.host.params[c.threshold] = -7.0f;
            };
            break;
        case During::TrackRateDiffers:
            rig.host.track.fileRate = 48000.0;
            break;
        }
        rig.pass();
        const KitPassState& s = rig.room->state;
        EXPECT_EQ(s.hold, c.hold) << static_cast<int>(c.during);
        EXPECT_EQ(s.done, 0);
        EXPECT_EQ(s.status, 0) << "a discarded pass has no status";
        EXPECT_EQ(s.running, 0);
        EXPECT_EQ(s.started, 0);
        EXPECT_EQ(s.cancelRequested, 0);
        EXPECT_EQ(rig.host.session.mapStates[0].revision, 0) << "nothing reaches the session";
        EXPECT_TRUE(rig.laneHits(1).empty());
        if (c.during == During::SwitchToLive) {
            EXPECT_EQ(rig.host.fillCancels, 1);
            EXPECT_EQ(rig.host.rangeReanalyses, 1);
            // The cancel arrives at position 4096 of 20000, so the pass must end before all six
            // lanes are analysed.
            EXPECT_LT(rig.host.analyses, 6) << "the cancel stopped the pass";
        }
        if (c.during == During::TrackRateDiffers) {
            EXPECT_EQ(rig.host.cloneRequests, 0) << "no clone for a track at another rate";
            EXPECT_EQ(rig.host.analyses, 6) << "the stems were still made and analysed";
            EXPECT_TRUE(rig.host.analysedSetups[0].candidates == nullptr);
        }

        rig.host.mode = 2.0f;
        rig.poll();
        // In the two held cases the mode has been Kit all along, so the hold is still in force and
        // nothing starts.
        EXPECT_EQ(rig.host.poolJobs.size(), c.restartsInKit ? 1u : 0u) << static_cast<int>(c.during);
        if (!c.restartsInKit) {
            // Leaving Kit mode lets the hold go; back in Kit a pass starts.
            rig.host.mode = 0.0f;
            rig.poll();
            // `s` refers to the room's own state, so it shows what the poll just did.
            EXPECT_EQ(s.hold, 0);
            rig.host.mode = 2.0f;
            rig.poll();
            EXPECT_EQ(rig.host.poolJobs.size(), 1u);
        }
    }
}

// A pass carries the generation it was started with. Once the room has moved on, the late
// continuation must not touch the session, the engines or the running flag, which by then may
// belong to a newer pass.
TEST(KitPass, ContinuationOfAnOlderPassChangesNothing)
{
    PassRig rig;
    // Posts now queue up until runPosted(), which leaves a gap between the job's end and its
    // continuation.
    rig.host.postInline = false;
    rig.poll();
    rig.host.runPoolJobs();
    // The job's clone requests went unanswered; its continuation waits behind them.
    ASSERT_FALSE(rig.host.posted.empty());
    ++rig.room->state.generation;
    rig.host.runPosted();
    // Still 1, because the older continuation may not clear the flag. A current one, even after a
    // failure, would have set it to 0 and rebuilt the engines once.
    EXPECT_EQ(rig.room->state.running, 1);
    EXPECT_EQ(rig.room->state.done, 0);
    EXPECT_EQ(rig.host.session.mapStates[0].revision, 0);
    EXPECT_EQ(rig.host.rebuilds, 0);
}

TEST(KitPass, CloneOnTheMessageThreadFailsStopsOrRetries)
{
    // The clone job answers final when asking again cannot help: a kit model installed for
    // the pass's worker (cloned, or its copy threw), or the poll asked that worker for its kit
    // model and none came. Otherwise the pass asks again, 60 times, and goes without.
    enum class Classifier { NothingInstalled, NotYetAsked, CloneThrows, StateFailed, Loading, BoundElsewhere, SecondModel };
    struct Case {
        Classifier classifier;
        int requests;  // posted to the message thread
        bool candidates;
    };
    for (const Case c : {Case{Classifier::NothingInstalled, 1, false}, Case{Classifier::NotYetAsked, kCloneAttempts, false},
                         Case{Classifier::CloneThrows, 1, false}, Case{Classifier::StateFailed, 1, false},
                         Case{Classifier::Loading, kCloneAttempts, false},
                         Case{Classifier::BoundElsewhere, kCloneAttempts, false}, Case{Classifier::SecondModel, 1, true}}) {
        SCOPED_TRACE(static_cast<int>(c.classifier));
        PassRig rig;
        rig.hits.push_back({0, {.position = 500, .extra = 0.5f}});
        rig.withClone();
        switch (c.classifier) {
        case Classifier::NothingInstalled:
            // No model is bound, but the worker has been asked for one, so the first answer is
            // final. The next case differs just in the missing request and is asked again up to
            // the limit.
            rig.host.boundSerial = 0;
            rig.host.modelRequested = true;
            break;
        case Classifier::NotYetAsked:
            rig.host.boundSerial = 0;
            break;
        case Classifier::CloneThrows:
            // The return type is spelled out because a lambda that does nothing but throw would be
            // deduced as void. The exception costs the pass its candidates, not its completion.
            rig.host.makeClone = []() -> std::unique_ptr<KitPassClone> { throw std::runtime_error("clone"); };
            break;
        case Classifier::StateFailed:  // a failed load leaves no model to copy
            rig.host.sourceState = 3;
            rig.host.makeClone = []() -> std::unique_ptr<KitPassClone> { return nullptr; };
            break;
        case Classifier::Loading:
            // The clone is null here as in the failed load; the source state alone, 1 against 3,
            // decides between asking again and giving up.
            rig.host.sourceState = 1;
            rig.host.makeClone = []() -> std::unique_ptr<KitPassClone> { return nullptr; };
            break;
        case Classifier::BoundElsewhere:
            // The model belongs to another stream, 6 instead of 7, so the pass keeps asking even
            // though a request was made: the right model may still arrive.
            rig.host.boundSerial = 6;
            rig.host.modelRequested = true;
            break;
        case Classifier::SecondModel:
            rig.host.secondModel = true;
            rig.host.sourceState = 2;
            rig.host.modelSet = std::make_shared<kitsense::kitmodels::KitModelSet>();
            break;
        }
        rig.pass();
        // One post per request, and the continuation's.
        EXPECT_EQ(rig.host.posts, c.requests + 1);
        EXPECT_EQ(rig.room->state.done, 1);
        ASSERT_EQ(rig.host.analyses, 6);
        EXPECT_EQ(rig.host.analysedSetups[0].candidates != nullptr, c.candidates);
        EXPECT_EQ(rig.laneHits(0).size(), c.candidates ? 1u : 0u);
        // Going without the classifier is not a failure: the pass is done and its status stays
        // none, while the text alone carries the reason.
        EXPECT_EQ(rig.room->state.status, status::none);
        EXPECT_EQ(rig.room->state.statusText, c.candidates ? juce::String() : juce::String("kit model not installed"))
            << "the lanes were detected without the kit classifier, and the pass says why";
        for (const auto& setup : rig.host.analysedSetups)
            EXPECT_EQ(setup.secondModel, c.classifier == Classifier::SecondModel ? rig.host.modelSet.get() : nullptr);
    }
}

// A threshold in dB becomes a gain of 10^(dB/20), so -20 gives 0.1. Detail is turned round, 1 -
// percent/100, so 25 gives 0.75.
TEST(KitPass, LaneSetupsTakeThresholdGainAndDetailFromTheLaneParameters)
{
    FakeKitPassHost host;
    host.params["kick.kit.threshold"] = -20.0f;
    host.params["snare.kit.threshold"] = 6.0f;    // above 0 dB counts as 0 dB
    // The formula would give about 0.000016 at -96 dB; the floor is treated as exactly 0 instead.
    host.params["hat.kit.threshold"] = -96.0f;    // at the floor: no gain
    host.params["kick.kit.detail"] = 25.0f;
    host.params["snare.kit.detail"] = -10.0f;     // below 0 counts as 0
    host.params["hat.kit.detail"] = 100.0f;
    std::array<LaneAnalysisSettings, 6> setups;
    buildKitPassLaneSetups(setups, host);
    EXPECT_FLOAT_EQ(setups[0].thresholdGain, 0.1f);
    EXPECT_FLOAT_EQ(setups[1].thresholdGain, 1.0f);
    EXPECT_FLOAT_EQ(setups[2].thresholdGain, 0.0f);
    EXPECT_FLOAT_EQ(setups[3].thresholdGain, 0.0f) << "a missing parameter gives 0";
    EXPECT_FLOAT_EQ(setups[0].detail, 0.75f);
    EXPECT_FLOAT_EQ(setups[1].detail, 1.0f);
    EXPECT_FLOAT_EQ(setups[2].detail, 0.0f);
    // A missing detail parameter gives 0, the same as 100 %, and not the 1 that a stored value of
    // 0 would give.
    EXPECT_FLOAT_EQ(setups[3].detail, 0.0f);
    for (int lane = 0; lane < 6; ++lane) {
        EXPECT_EQ(setups[static_cast<std::size_t>(lane)].scan.classIndex, lane) << "the lane's own snapshot";
        EXPECT_EQ(setups[static_cast<std::size_t>(lane)].word64, 0u);
        EXPECT_EQ(setups[static_cast<std::size_t>(lane)].word32, -1);
    }
    std::array<LaneAnalysisSettings, 6> again;
    buildKitPassLaneSetups(again, host);
    // Two setups built separately from the same parameters must compare equal, or an unchanged
    // pass would look out of date.
    EXPECT_TRUE(sameLaneSetup(setups[0], again[0]));
    // Changes a value deep inside the lane's snapshot, to show that the comparison goes beyond
    // threshold and detail.
    again[0].scan.filter.level += 1.0f;
    EXPECT_FALSE(sameLaneSetup(setups[0], again[0]));
}

}  // namespace
}  // namespace kv6::test::kitpass
