/*
 * Carries a kit from a path into a lane's cell. loadZemAsync stamps a request with a generation,
 * decode reads the kit on a posted job, prepareZemHandover snapshots the live map and posts the
 * detector build, completeHandover checks that the snapshot still fits, and applyZemBuild installs
 * the kit and updates parameters, records and map. Generation, input mode and switch epoch are
 * compared along the way, so a result overtaken by a newer load or a mode switch is dropped. Locks
 * are taken callback first, then preparation, and slow work is kept ahead of the install locks
 * where possible.
 */
#include "state/kitload/ZemLoads.h"

#include "analysis/map/session/MapSession.h"
#include "audio/params/ParamSlots.h"
#include "audio/params/ParamTable.h"
#include "audio/stream/RenderWorker.h"
#include "audio/sources/SlotContracts.h"
#include "audio/voices/StackViews.h"
#include "platform/Clock.h"
#include "state/kitload/InputLaneInherit.h"
#include "state/kitload/KitReclassify.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <sys/stat.h>

namespace kv6::state {

// What one load carries from thread to thread. The generation, kitMode and switchEpoch are the
// values at the time of asking; stale and answerStale compare them with the road's current ones.
// The road is held weakly because it may be destroyed while a job runs.
struct KitLoadRoad::Request {
    juce::WeakReference<KitLoadRoad> road;
    int lane = 0;
    std::string path;
    ZemLoadOrigin origin = ZemLoadOrigin::User;
    std::uint32_t generation = 0;
    bool kitMode = false;
    std::int32_t switchEpoch = 0;  // the lane's laneSwitchEpoch when asked for
    std::int32_t articulation = 0;
    double requestTime = 0.0;
    double sessionRate = 44100.0;
    std::shared_ptr<const core::favorites::LaneSettings> favorite;
    Done done;
};

namespace {

constexpr std::uint16_t kEventRefused = 0x0114;
constexpr std::uint16_t kEventUnloaded = 0x0110;
constexpr std::uint16_t kEventForgotten = 0x0113;
constexpr std::uint16_t kEventApplied = 0x0201;
constexpr std::uint16_t kEventTiming = 0x0202;
constexpr std::uint16_t kEventRetry = 0x0204;
constexpr std::uint16_t kEventGiveUp = 0x0205;
constexpr std::uint16_t kEventUnsavedCopy = 0x0212;

// A directory or an empty path counts as missing too, since neither can be a kit file.
bool pathMissing(const std::string& path)
{
    if (path.empty())
        return true;
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
}

// Runs fn on the message thread; false when no message manager takes it (the
// call and what it holds are released then).
bool toMessageThread(std::function<void()> fn)
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return false;
    return juce::MessageManager::callAsync(std::move(fn));
}

// The callback lock (when asked for), then the preparation lock; released backwards.
class LoadLocks {
public:
    LoadLocks(const KitLoadHooks& h, bool callback) : hooks(h), withCallback(callback)
    {
        if (withCallback && hooks.lockCallback)
            hooks.lockCallback();
        if (hooks.lockPreparation)
            hooks.lockPreparation();
    }
    ~LoadLocks() { release(); }
    void release()
    {
        // Makes release repeatable: applyZemBuild lets go early, and the destructor then finds
        // nothing left to unlock.
        if (released)
            return;
        released = true;
        if (hooks.unlockPreparation)
            hooks.unlockPreparation();
        if (withCallback && hooks.unlockCallback)
            hooks.unlockCallback();
    }
    LoadLocks(const LoadLocks&) = delete;
    LoadLocks& operator=(const LoadLocks&) = delete;

private:
    const KitLoadHooks& hooks;
    bool withCallback;
    bool released = false;
};

// Leaves the quiet parameter scope on every way out of the apply.
class ScopeGuard {
public:
    // Remembers whether enter succeeded, so leave is called just for a scope that was really
    // entered, with the same noted value that enter filled in.
    ScopeGuard(kit::QuietParameterScope& s, bool enter) : scope(s) { entered = enter && scope.enter(noted); }
    ~ScopeGuard()
    {
        if (entered)
            scope.leave(noted);
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    kit::QuietParameterScope& scope;
    bool entered = false;
    std::uint64_t noted = 0;
};

}  // namespace

// Brings the build's instrument to the given rate. True also when there is no instrument or it
// already fits; on failure the build has lost its instrument and carries an error text, so the
// callers' error checks pick it up.
bool rebuildForRate(ZemBuild& build, double rate)
{
    if (build.instrument == nullptr || build.instrument->builtFor(static_cast<std::int32_t>(rate)))
        return true;
    core::SourceBuild again;
    // checkBuildRate works on a SourceBuild, so the instrument travels through a temporary one. If
    // the rebuild fails it is destroyed with that temporary instead of returning to the build at
    // the wrong rate.
    again.instrument = std::move(build.instrument);
    if (!checkBuildRate(again, static_cast<int>(rate)) || again.instrument == nullptr) {
        build.error = again.error.empty() ? std::string("load: the kit could not be rebuilt for the session rate")
                                          : again.error;
        build.failureSource = again.failureSource;
        build.failureCode = again.failureCode;
        return false;
    }
    build.instrument = std::move(again.instrument);
    build.detectorConfig.reset();  // made for the old rate
    build.detectorConfigAlt.reset();
    return true;
}

// Spans of map frames to classify for the new kit, around position c. With c = 100000, decimation
// 1 and a rate of 48000, r is 480000 and w.a runs from 95392 to 582304.
HandoverWindows handoverWindows(std::int64_t c, std::int32_t decimation, std::int32_t sampleRate,
                                std::int64_t loopStart, std::int64_t loopEnd) noexcept
{
    // A decimation of zero or less is treated as 1, so the margins cannot vanish or turn negative.
    const std::int64_t d = std::max<std::int64_t>(1, decimation);
    const std::int64_t r = 10 * static_cast<std::int64_t>(sampleRate);
    HandoverWindows w;
    w.a = map::FrameSpan{std::max<std::int64_t>(0, c - 4608 * d), c + r + 2304 * d};
    // When the first span reaches the loop end, the frames after the loop start get a span of
    // their own. Continuing the numbers above with a loop of 50000 to 300000, w.b runs from 45392
    // to 302304. Without a loop, or with c at or past its end, w.b keeps its default.
    if (loopStart < loopEnd && c < loopEnd && w.a.end >= loopEnd)
        w.b = map::FrameSpan{std::max<std::int64_t>(0, loopStart - 4608 * d), std::min(loopStart + r, loopEnd) + 2304 * d};
    return w;
}

ZemLoadOutcome cancelledByModeSwitch()
{
    ZemLoadOutcome o;
    o.message = "load: cancelled by an input mode switch";
    o.cancelled = true;
    return o;
}

ZemLoadOutcome failedOutcome(const ZemBuild& build)
{
    ZemLoadOutcome o;
    // An empty message is how a successful load answers, so a failure without a text of its own
    // gets one here.
    o.message = build.error.empty() ? std::string("load: the kit has no instrument") : build.error;
    o.noFile = build.noFile;
    o.failureSource = build.failureSource;
    o.failureCode = build.failureCode;
    return o;
}

KitLoadRoad::KitLoadRoad(voices::InstallSite& s, KitLoadHooks h) : site(s), hooks(std::move(h))
{
    reanalysisHost = std::make_unique<LaneReanalysisHost>(site, hooks);
    // The two input lane pointers fall back to the road's own members, which lets the rest of the
    // code dereference them without a null check.
    if (hooks.inputLane == nullptr)
        hooks.inputLane = &ownInputLane;
    if (hooks.inputLaneChosen == nullptr)
        hooks.inputLaneChosen = &ownInputLaneChosen;
}

KitLoadRoad::~KitLoadRoad()
{
    // From here on the weak references held by requests give null, so a job that finishes later
    // drops its kit instead of calling into a destroyed road.
    masterReference.clear();
}

void KitLoadRoad::log(std::uint16_t code, const diag::EventValues& values, const std::string& text) const
{
    if (hooks.log)
        hooks.log(code, values, text);
    else
        diag::dlog(code, values, text.c_str());
}

// The live parameter decides when its hook is set: 1.0 is a single-lane mode and 2.0 is Kit. A
// null value counts as Kit, and so does a NaN, because the test is a negated less-than.
bool KitLoadRoad::kitModeNow() const
{
    if (hooks.inputModeValue) {
        const std::atomic<float>* v = hooks.inputModeValue();
        return v == nullptr || !(v->load() < 1.5f);
    }
    return hooks.kitMode ? hooks.kitMode() : true;
}

void KitLoadRoad::settleInputModeSwitch()
{
    if (hooks.settleInputMode && hooks.lastPolledInputMode) {
        const int polled = hooks.lastPolledInputMode();
        // Acts when the last poll and the live parameter disagree about Kit mode, for example
        // polled 2 with the parameter now at 1.0. A negative polled value is ignored.
        if (polled >= 0 && (polled == 2) != kitModeNow())
            hooks.settleInputMode();
    }
}

void KitLoadRoad::refreshSite()
{
    // Read again before cells are touched, as the engine can be prepared or released between two
    // loads. Without the hook the site's last value stands.
    if (hooks.enginePrepared)
        site.prepared = hooks.enginePrepared();
}

bool KitLoadRoad::singleLaneMode() const
{
    return !kitModeNow();
}

// A restoreInputMode of zero or more overrides the live parameter, with 2 standing for Kit, so an
// apply during a restore follows the restored mode.
bool KitLoadRoad::kitModeForApply() const
{
    return restoreInputMode >= 0 ? restoreInputMode == 2 : kitModeNow();
}

// True once a newer load of the lane has been counted or the mode family differs from the one at
// the time of asking. The lane indexes directly, so it must already be within 0..5.
bool KitLoadRoad::stale(const Request& r) const
{
    return loads[static_cast<std::size_t>(r.lane)].loadGeneration.load() != r.generation || kitModeNow() != r.kitMode;
}

void KitLoadRoad::answerStale(Request& r) const
{
    // A newer load of the lane answers for the lane; a mode switch leaves no newer
    // load behind, so a waiting user caller hears that its load ended.
    if (r.origin != ZemLoadOrigin::User || !r.done)
        return;
    // The epoch is compared besides the mode because a switch away and back leaves kitModeNow
    // equal to the requested value, while an epoch that advanced in between still differs.
    const bool switched = laneSwitchEpoch[static_cast<std::size_t>(r.lane)].load() != r.switchEpoch ||
                          kitModeNow() != r.kitMode;
    if (!switched)
        return;
    // The callback is moved out and nulled before it runs, so a second pass over the same request
    // finds none and cannot answer twice.
    Done done = std::move(r.done);
    r.done = nullptr;
    done(cancelledByModeSwitch());
}

// Writes through the quiet scope, so a change made during a non-user apply is treated as that
// scope decides. Does nothing without a parameter tree.
void KitLoadRoad::setLaneParameter(int lane, const char* suffix, float value)
{
    if (hooks.parameters != nullptr)
        kit::setParameterIfChanged(*hooks.parameters, params::laneParamId(lane, suffix), value, &quietScope);
}

// Message thread entry for a load. It counts the lane's generation up, which makes earlier loads
// of the lane stale, captures everything the job needs and posts decode. An out-of-range lane is
// answered at once; later outcomes reach done from the message thread.
void KitLoadRoad::loadZemAsync(int lane, const std::string& path, ZemLoadOrigin origin, Done done, int articulation,
                               std::shared_ptr<const core::favorites::LaneSettings> favorite)
{
    if (static_cast<unsigned>(lane) > 5u) {
        if (done) {
            ZemLoadOutcome o;
            o.message = "load: lane out of range";
            o.noFile = path.empty();
            done(std::move(o));
        }
        return;
    }
    // A switch between Kit and the single-lane modes ends every load asked for before it.
    // The parameter may have moved before the poll carried the switch out: carry it out
    // now, so this load, asked for in the new mode, is not ended by the late switch.
    settleInputModeSwitch();
    const bool kitMode = kitModeNow();
    auto request = std::make_shared<Request>();
    request->requestTime = platform::millisecondCounterHiRes();
    // A user load in a single-lane mode makes the pending loads of all lanes stale, since its kit
    // will be the one that stays. The requested lane is then counted twice: from 7 it goes to 8
    // here and to 9 below, and 9 becomes this load's generation.
    if (origin == ZemLoadOrigin::User && !kitMode)
        for (LaneLoadState& l : loads)
            l.loadGeneration.fetch_add(1);
    LaneLoadState& state = loads[static_cast<std::size_t>(lane)];
    const std::uint32_t g = state.loadGeneration.fetch_add(1) + 1;
    const bool preview = previewRequestActive || restoreUnsavedLoad;
    // Ties the preview state to this generation. An ordinary load stores 0 and clears the pending
    // preview, so previewInFlight stops reporting one for the lane.
    state.previewGeneration = preview ? g : 0;
    if (!preview) {
        state.pendingPreviewPath.clear();
        state.previewStartTime = 0.0;
    }
    // Marks the user load as outstanding. applyZemBuild sets it back to 0 when the same generation
    // lands or fails.
    if (origin == ZemLoadOrigin::User)
        state.userLoadGeneration.store(g);
    // The map follows a single lane in these modes, so its running analysis is aborted and its
    // lane states are cleared. kitChangePending then holds re-analysis back until a kit arrives;
    // each outcome that ends the wait has to set it to 0 again.
    if (!kitMode) {
        if (hooks.session != nullptr) {
            map::MapSession& s = *hooks.session;
            s.windowRequest = 0;
            s.laneStates = {};
            s.kitChangePending = 1;
            s.handoverState.reset();
            if (s.abortFlag != nullptr)
                s.abortFlag->store(true);
        }
        if (hooks.resetMapKitState)
            hooks.resetMapKitState();
    }
    request->road = this;
    request->lane = lane;
    request->path = path;
    request->origin = origin;
    request->generation = g;
    request->kitMode = kitMode;
    request->switchEpoch = laneSwitchEpoch[static_cast<std::size_t>(lane)].load();
    request->articulation = articulation;
    request->sessionRate = hooks.sessionRate ? hooks.sessionRate() : 44100.0;
    request->favorite = std::move(favorite);
    request->done = std::move(done);
    // The job holds no pointer to the road: the way back checks the weak reference.
    hooks.post([request] { decode(request); });
}

// Runs in the posted job and touches the request and the build, not the road. Failures become an
// error text in the build rather than an exception, so the message thread has one path for good
// and bad results.
void KitLoadRoad::decode(std::shared_ptr<Request> request)
{
    auto build = std::make_shared<ZemBuild>();
    try {
        const double t0 = platform::millisecondCounterHiRes();
        core::SourceBuild source = core::AudioFileCache::acquireSource(request->sessionRate, request->path);
        // A source that already reports an error keeps that error; the rate check runs for a clean
        // result alone.
        if (source.instrument != nullptr && source.error.empty())
            checkBuildRate(source, static_cast<int>(request->sessionRate));
        build->instrument = std::move(source.instrument);
        build->reportText = std::move(source.reportText);
        build->reportLines = std::move(source.reportLines);
        build->reportValue = source.reportValue;
        build->kitInfo = std::move(source.kitInfo);
        build->error = std::move(source.error);
        build->failureSource = source.failureSource;
        build->failureCode = source.failureCode;
        // The first error stands: these two texts are set just when the decoder left none, so its
        // more precise reason is not overwritten.
        if (build->instrument != nullptr && build->instrument->sampleCount <= 0 && build->error.empty())
            build->error = "load: the kit has no samples";
        if (build->error.empty() && build->instrument == nullptr)
            build->error = "load: the kit has no instrument";
        // The file is looked up after a failure, to tell a missing file from an unreadable one; a
        // successful load skips the stat call.
        if (!build->error.empty())
            build->noFile = pathMissing(request->path);
        build->requestTime = request->requestTime;
        build->loadMillis = platform::millisecondCounterHiRes() - t0;
        build->articulation = request->articulation;
        build->favoriteSettings = request->favorite;
        // A System load that names no articulation keeps 0, and the apply then leaves the lane's
        // current choice alone. For other loads a fitting one is picked from the kit's selection
        // table.
        if (build->instrument != nullptr && (request->origin != ZemLoadOrigin::System || request->articulation > 0))
            build->articulation = voices::chooseArticulation(build->instrument->selection, request->articulation,
                                                             request->lane == 2,
                                                             request->origin == ZemLoadOrigin::Auto);
    } catch (const std::bad_alloc&) {
        // A half-finished instrument is dropped, so the build reads as a plain failure from here
        // on.
        build->instrument.reset();
        build->error = "load: out of memory while decoding the kit";
    }
    toMessageThread([request, build] {
        KitLoadRoad* road = request->road.get();
        if (road == nullptr)
            return;
        // The lane may have moved on during the decode. The build is then released with this
        // closure, and a waiting user caller is told if a mode switch was the reason.
        if (road->stale(*request)) {
            road->answerStale(*request);
            return;
        }
        road->prepareZemHandover(request, build);
    });
}

// In a single-lane mode a load can move the input to another lane; that lane takes over the reverb
// of the current input lane, so the setting follows the player. Does nothing in Kit mode or when
// both lanes are the same.
void KitLoadRoad::inheritInputLaneReverb(int lane)
{
    const int input = *hooks.inputLane;
    if (!singleLaneMode() || static_cast<unsigned>(lane) > 5u || lane == input || hooks.reverb == nullptr)
        return;
    copyLaneReverb(*hooks.reverb, input, lane);
}

// Copies the part of the live map that the new kit has to classify again, so the job can work
// without the session. Answers null when the map is off, runs are on hold, the source lane has no
// hits or the kit has no usable selection; the kit is then installed without a snapshot.
std::shared_ptr<Ga6> KitLoadRoad::snapshotMapForHandover(const Instrument* instrument, int sourceLane, int targetLane,
                                                         std::int64_t position, int articulation,
                                                         std::pair<std::int64_t, std::int64_t> loop)
{
    map::MapSession* session = hooks.session;
    if (session == nullptr || session->enabled != 1 || static_cast<unsigned>(sourceLane) > 5u ||
        static_cast<unsigned>(targetLane) > 5u || session->holdRuns != 0 ||
        session->mapStates[0].lanes[static_cast<std::size_t>(sourceLane)].hits.empty() || instrument == nullptr ||
        instrument->sampleCount < 1 || instrument->selection.valid != 1 || instrument->usable == 0)
        return nullptr;
    auto snap = std::make_shared<Ga6>();
    if (hooks.mapChunk)
        snap->mapChunk = hooks.mapChunk();
    snap->mapState = session->mapStates[0];
    // The hits sit on the source lane, while the new kit belongs to the target. The lanes trade
    // places in the copy, and the session's own state is left as it is.
    if (sourceLane != targetLane)
        swapLaneKitState(snap->mapState, sourceLane, targetLane);
    // Just the target lane is marked present, which keeps the build from working on lanes that get
    // no new kit.
    snap->mapState.lanePresent.fill(0);
    snap->mapState.lanePresent[static_cast<std::size_t>(targetLane)] = 1;

    snap->windows = handoverWindows(position, static_cast<std::int32_t>(snap->mapState.factor()), session->sampleRate,
                                    loop.first, loop.second);
    snap->windowed = true;

    // One resolved event of kind 2 on the target lane makes every hit keep its profile, not just
    // those inside the windows.
    const bool keepAll = std::any_of(snap->mapState.events.begin(), snap->mapState.events.end(),
                                     [&](const map::HitEditEvent& e) {
                                         return e.kind == 2 && e.lane == targetLane && e.unresolved == 0;
                                     });
    // The snapshot has its own profile store, so ids are issued anew. The lookup still uses the
    // source lane, where the profile was recorded; a hit outside the windows, or without a stored
    // profile, ends up with id 0.
    for (map::MapHit& hit : snap->mapState.lanes[static_cast<std::size_t>(targetLane)].hits) {
        std::int32_t id = 0;
        if (keepAll || snap->windows.contains(hit.frame))
            if (const float* p = session->profileStore.samplesOf(hit.profileId, sourceLane, hit.frame))
                id = snap->profileStore.add(targetLane, hit.frame, p);
        hit.profileId = id;
        hit.class3 = 0;
    }
    // Kept for completeHandover, which compares them with the settings in force when the job is
    // done.
    if (hooks.laneSettings) {
        snap->targetSettings = hooks.laneSettings(targetLane);
        snap->sourceSettings = hooks.laneSettings(sourceLane);
    }
    // A borrowed pointer: the build that carries this snapshot also owns the instrument.
    snap->instrument = instrument;
    // Held to 0..16: a request for 20 gives 16, and -1 gives 0, which means no choice.
    snap->articulation = articulation > 0 ? std::min(articulation, 16) : 0;

    // The build's inputs: only the target lane holds a kit, and only the windows are analysed.
    map::LaneInputs& in = snap->inputs;
    in.restrictToWindows = 1;
    in.windows = {snap->windows.a, snap->windows.b};
    in.sessionRate = session->sampleRate;
    in.polarityVote = session->voteEnabled;
    in.instruments[static_cast<std::size_t>(targetLane)] = instrument;
    {
        // The engine mutex covers just this copy of the key; the hooks called below run without
        // it.
        const std::lock_guard<std::mutex> lock(site.engineMutex);
        in.al6Key = site.instruments.detectors[static_cast<std::size_t>(targetLane)].key;
    }
    for (int lane = 0; lane < 6; ++lane) {
        const auto L = static_cast<std::size_t>(lane);
        if (hooks.frontEnd)
            in.choiceSettings[L] = hooks.frontEnd(lane);
        if (hooks.lanePolarity) {
            const auto [locked, current] = hooks.lanePolarity(lane);
            in.polarityHeld[L] = locked;
            in.enginePolarity[L] = current;
        }
    }
    // Replaces the choice read from the front end, so the hits are classified for the articulation
    // the kit is about to be installed with.
    if (snap->articulation > 0)
        in.choiceSettings[static_cast<std::size_t>(targetLane)].articulation = snap->articulation;
    snap->sourceLane = sourceLane;
    snap->targetLane = targetLane;
    snap->loopRange = loop;
    return snap;
}

// The message thread half before the detector build, in three short lock scopes so that no lock is
// held from start to end. Staleness is tested anew after each lock is taken. completeHandover
// calls it again for a retry, so each step has to bear repeating on the same build.
void KitLoadRoad::prepareZemHandover(std::shared_ptr<Request> request, std::shared_ptr<ZemBuild> build)
{
    if (stale(*request)) {
        answerStale(*request);
        return;
    }
    const double rate = hooks.sessionRate ? hooks.sessionRate() : 44100.0;
    {
        const LoadLocks locks(hooks, false);
        if (stale(*request)) {
            answerStale(*request);
            return;
        }
        // The session rate may have changed since the request was made. If the rebuild fails it
        // sets build->error, which turns off the steps below.
        if (build->error.empty())
            rebuildForRate(*build, rate);
        if (request->origin == ZemLoadOrigin::User && build->error.empty())
            inheritInputLaneReverb(request->lane);
    }
    {
        // This scope takes the callback lock too, because lane settings are copied here, whereas
        // the reverb copy above needs the preparation lock alone.
        const LoadLocks locks(hooks, true);
        if (stale(*request)) {
            answerStale(*request);
            return;
        }
        if (request->origin == ZemLoadOrigin::User && build->error.empty())
            inheritInputLaneSettings(request->lane);
    }
    const bool usable = build->error.empty() && build->instrument != nullptr;
    {
        const LoadLocks locks(hooks, false);
        if (stale(*request)) {
            answerStale(*request);
            return;
        }
        if (usable && !request->kitMode) {
            const int target = request->lane;
            // A user load takes its hits from the current input lane, other loads from their own
            // lane. With input lane 1, a user load into lane 3 reads hits from lane 1 and files
            // them under lane 3.
            const int source = request->origin == ZemLoadOrigin::User ? *hooks.inputLane : target;
            const std::int64_t position = std::max<std::int64_t>(0, hooks.playhead ? hooks.playhead() : 0);
            const auto loop = hooks.loopRange ? hooks.loopRange() : std::pair<std::int64_t, std::int64_t>{0, 0};
            build->mapSnapshot = snapshotMapForHandover(build->instrument.get(), source, target, position,
                                                        build->articulation, loop);
        }
    }
    // A failed build skips the job but still goes through the apply, which settles the pending
    // flags and records the failure.
    if (!usable) {
        applyAndAnswer(*request, *build);
        return;
    }
    detect::Al6Key key;
    {
        const std::lock_guard<std::mutex> lock(site.engineMutex);
        key = site.instruments.detectors[static_cast<std::size_t>(request->lane)].key;
    }
    // completeHandover compares this with the session rate it finds, to learn whether the rate
    // changed while the job ran.
    build->rateBuilt = rate;
    hooks.post([request, build, key] {
        const double t0 = platform::millisecondCounterHiRes();
        try {
            // The snapshot's hits are classified again for the new kit; the
            // lane's configuration comes out of the same build. A build that
            // ran out of memory leaves no usable snapshot: the kit goes in
            // without one and the map is re-analysed the ordinary way.
            if (build->mapSnapshot != nullptr) {
                // Has its own catch, so running out of memory here costs the snapshot but not the
                // detector configurations built next.
                try {
                    runHandoverBuild(*build->mapSnapshot);
                } catch (const std::bad_alloc&) {
                    build->mapSnapshot.reset();
                }
            }
            // Both, whether or not the lane runs a second analysis now: the
            // install takes the second only then and frees it otherwise.
            build->detectorConfig = voices::buildDetectorConfig(*build->instrument, key);
            build->detectorConfigAlt = voices::buildDetectorConfig(*build->instrument, key);
        } catch (const std::bad_alloc&) {
            // The apply builds what is missing, outside its locks.
            build->detectorConfig.reset();
            build->detectorConfigAlt.reset();
        }
        const double ms = platform::millisecondCounterHiRes() - t0;
        // Added up, so the timing event covers the jobs of all retries.
        build->handoverMillis += ms;
        toMessageThread([request, build, ms] {
            KitLoadRoad* road = request->road.get();
            if (road == nullptr)
                return;
            road->completeHandover(request, build, ms);
        });
    });
}

// Back on the message thread, this decides how the prepared kit goes on: prepared again when its
// basis changed, applied without its snapshot when the retries are used up, or applied as it is.
void KitLoadRoad::completeHandover(std::shared_ptr<Request> request, std::shared_ptr<ZemBuild> build, double jobMillis)
{
    bool unchanged = true;
    double rateNow = 0.0;
    {
        const LoadLocks locks(hooks, false);
        if (stale(*request)) {
            answerStale(*request);
            return;
        }
        // The snapshot is usable while nothing it was built from has changed: the map bytes, the
        // loop, the detection settings of both lanes, and a playhead still inside the windows.
        // Without a snapshot, unchanged stays true and the rate alone can force a retry.
        if (const Ga6* snap = build->mapSnapshot.get()) {
            const map::MapSession* s = hooks.session;
            const std::int64_t position = std::max<std::int64_t>(0, hooks.playhead ? hooks.playhead() : 0);
            const auto loop = hooks.loopRange ? hooks.loopRange() : std::pair<std::int64_t, std::int64_t>{0, 0};
            unchanged = s != nullptr && s->enabled == 1 && !kitModeNow() &&
                        (hooks.mapChunk ? hooks.mapChunk() : std::vector<std::uint8_t>{}) == snap->mapChunk &&
                        loop == snap->loopRange && snap->windows.contains(position);
            if (unchanged && hooks.laneSettings)
                unchanged = map::sameLaneDetectionSettings(hooks.laneSettings(snap->sourceLane), snap->sourceSettings) &&
                            map::sameLaneDetectionSettings(hooks.laneSettings(snap->targetLane), snap->targetSettings);
        }
        rateNow = hooks.sessionRate ? hooks.sessionRate() : 44100.0;
    }
    const bool ratesDiffer = rateNow != build->rateBuilt;
    const std::int32_t r = build->handoverRetries;
    // A changed rate asks for another round whatever handoverRetries says and is limited by its
    // own counter. A changed map is retried until handoverRetries reaches the limit, after which
    // the kit goes in without its snapshot.
    if (ratesDiffer || (!unchanged && r < kMaxHandoverRetries)) {
        if (ratesDiffer && ++build->rateRetries > kMaxHandoverRetries) {
            // The rate would not hold still: end the load rather than loop.
            build->mapSnapshot.reset();
            log(kEventGiveUp, diag::EventValues{}.add(request->lane).add(r).add(1));
            if (hooks.session != nullptr) {
                const LoadLocks locks(hooks, false);
                hooks.session->kitChangePending = 0;  // no kit comes: re-analysis may go on
            }
            if (request->done) {
                ZemLoadOutcome o;
                o.message = "load: the session sample rate kept changing while the kit was prepared";
                request->done(std::move(o));
            }
            return;
        }
        build->handoverRetries += 1;
        log(kEventRetry, diag::EventValues{}.add(request->lane).add(build->handoverRetries).add(ratesDiffer ? 1 : 0));
        // The old snapshot goes before the next round takes a fresh one. The decoded instrument
        // stays in the build, so a retry does not read the kit file again.
        build->mapSnapshot.reset();
        prepareZemHandover(request, build);
        return;
    }
    // Out of retries with a snapshot that no longer fits: putting it in would spread outdated
    // classes, so the kit is applied alone.
    if (!unchanged) {
        log(kEventGiveUp, diag::EventValues{}.add(request->lane).add(r));
        build->mapSnapshot.reset();
    }
    const std::int32_t count = build->mapSnapshot != nullptr ? build->mapSnapshot->buildResult.count : 0;
    log(kEventApplied, diag::EventValues{}.add(request->lane).add(count).addReal(jobMillis));
    applyAndAnswer(*request, *build);
}

// Runs the apply and turns its result into the one answer the caller gets.
void KitLoadRoad::applyAndAnswer(Request& request, ZemBuild& build)
{
    const ApplyOutcome a = applyZemBuild(static_cast<unsigned>(request.lane), request.path, request.origin, build,
                                         request.generation);
    if (!request.done)
        return;
    // A hook run by the apply may have started another load, so the generation is compared once
    // more. A refusal is left out of the test because it counts the generation up itself; it would
    // otherwise pass for stale and its message would be lost.
    if (a.stale ||
        (!a.refused && loads[static_cast<std::size_t>(request.lane)].loadGeneration.load() != request.generation)) {
        answerStale(request);
        return;
    }
    ZemLoadOutcome o;
    o.message = a.message;
    // The file and failure details describe a failed build; a refused kit may have decoded well,
    // so just its message is passed on.
    if (!a.message.empty() && !a.refused) {
        o.noFile = build.noFile;
        o.failureSource = build.failureSource;
        o.failureCode = build.failureCode;
    }
    request.done(std::move(o));
}

// Installs a build in its lane, in a fixed order: rate check, failure bookkeeping, detector and
// ring allocation, then the install and all record updates under both locks. Without a generation
// the staleness and refusal tests do not apply. The build is used up: instrument, kit info and
// configurations are moved out of it.
ApplyOutcome KitLoadRoad::applyZemBuild(unsigned lane, const std::string& path, ZemLoadOrigin origin, ZemBuild& build,
                                        std::optional<std::uint32_t> generation)
{
    ApplyOutcome out;
    if (lane > 5u) {
        out.message = "load: lane out of range";
        out.refused = true;
        return out;
    }
    const int l = static_cast<int>(lane);
    LaneLoadState& state = loads[lane];
    refreshSite();
    // A previewGeneration of 0 means the lane has no preview, so a generation of 0 must not match
    // it.
    const bool isPreview = previewApplyForced || (generation && *generation != 0 && *generation == state.previewGeneration);
    // Changes made by loads other than the user's run inside the quiet scope. Being declared
    // first, the guard leaves it after the locks below are released.
    const ScopeGuard quiet(quietScope, origin != ZemLoadOrigin::User);
    const auto isStale = [&] { return generation && *generation != state.loadGeneration.load(); };
    const double t0 = platform::millisecondCounterHiRes();
    {
        const LoadLocks locks(hooks, false);
        if (isStale()) {
            out.stale = true;
            return out;
        }
        // A second rate check, since a build can get here without the hand-over and the rate can
        // change after it. A failure sets build.error and is handled by the next block.
        if (build.error.empty())
            rebuildForRate(build, hooks.sessionRate ? hooks.sessionRate() : 44100.0);
        if (origin == ZemLoadOrigin::User && build.error.empty())
            inheritInputLaneReverb(l);
    }
    if (!build.error.empty()) {
        const LoadLocks locks(hooks, true);
        if (isStale()) {
            out.stale = true;
            return out;
        }
        // Even a failed user load claims the lane, and in a single-lane mode the current input
        // lane with it.
        if (origin == ZemLoadOrigin::User) {
            laneClaimed[lane] = 1;
            const int input = *hooks.inputLane;
            if (singleLaneMode() && input != l && static_cast<unsigned>(input) <= 5u)
                laneClaimed[static_cast<std::size_t>(input)] = 1;
        }
        // Cleared just while it still holds this load's number; a newer user load has stored its
        // own, which must survive.
        if (generation && *generation != 0) {
            std::uint32_t expected = *generation;
            state.userLoadGeneration.compare_exchange_strong(expected, 0);
        }
        if (hooks.session != nullptr) {
            // No kit comes after a failure, so re-analysis is let go on and an enabled map gets
            // its engine rebuilt.
            hooks.session->kitChangePending = 0;
            if (hooks.session->enabled == 1 && hooks.rebuildMapEngine)
                hooks.rebuildMapEngine(1, 0, 1);
        }
        // Source in the upper half, code in the lower: source 2 with code 5 gives 0x00020005. The
        // mask keeps a negative code from spilling into the source bits.
        loadStatusWord = (static_cast<std::uint32_t>(build.failureSource) << 16) |
                         (static_cast<std::uint32_t>(build.failureCode) & 0xFFFFu);
        out.message = build.error;
        return out;
    }

    // Detector configurations, before any lock the audio thread waits on.
    if (build.instrument != nullptr) {
        if (origin != ZemLoadOrigin::System || build.articulation > 0)
            build.articulation = voices::chooseArticulation(build.instrument->selection, build.articulation, l == 2,
                                                            origin == ZemLoadOrigin::Auto);
        detect::Al6Key key;
        {
            const std::lock_guard<std::mutex> lock(site.engineMutex);
            key = site.instruments.detectors[lane].key;
        }
        // The second configuration too, as the hand-over makes it: whatever the
        // install needs is ready before the locks.
        try {
            if (build.detectorConfig == nullptr)
                build.detectorConfig = voices::buildDetectorConfig(*build.instrument, key);
            // Whatever the hand-over job could not make is filled in here; a build that passed
            // through it intact finds both pointers set and skips the work.
            if (build.detectorConfig != nullptr && build.detectorConfigAlt == nullptr)
                build.detectorConfigAlt = voices::buildDetectorConfig(*build.instrument, key);
        } catch (const std::bad_alloc&) {
            out.message = "load: out of memory while preparing the kit's detector";
            return out;
        }
    }

    // The voice rings the install needs are made before the lock too; what the
    // install does not take is freed after it (declared before the locks).
    render::StreamRingReserve rings;
    try {
        rings = voices::reserveInstallRings(site, l);
    } catch (const std::bad_alloc&) {
        // The install tries again under the lock and reports what it cannot make.
    }
    // Both locks are held from here to locks.release() below, so the audio side sees instrument,
    // parameters and map change together. Building the configurations took time, hence another
    // staleness test first.
    LoadLocks locks(hooks, true);
    if (isStale()) {
        out.stale = true;
        return out;
    }
    const int input = *hooks.inputLane;
    // In a single-lane mode a load not asked for by the user may fill just the input lane. With
    // input lane 0, an Auto load for lane 2 is refused, while a user load for lane 2 passes and
    // moves the input lane there.
    if (generation && !(kitModeForApply() || origin == ZemLoadOrigin::User || l == input)) {
        // Counting up makes any other work still running under this generation stale as well.
        state.loadGeneration.fetch_add(1);
        log(kEventRefused, diag::EventValues{}.add(l).add(input).add(static_cast<std::int64_t>(origin)),
            kitFileName(path));
        // The refusal must not leave re-analysis blocked behind a kit that never comes.
        if (hooks.session != nullptr)
            hooks.session->kitChangePending = 0;
        out.refused = true;
        out.message = "load: the kit was refused: lane " + std::to_string(l) + " is not the input lane";
        return out;
    }
    // Has to run while *hooks.inputLane still names the former lane; further down it is set to
    // this one and there would be nothing left to inherit from.
    if (origin == ZemLoadOrigin::User)
        inheritInputLaneSettings(l);

    const core::SlotKitInfo kitInfo = std::move(build.kitInfo);
    // Read before the instrument is moved out of the build; the records below still need it.
    const std::uint8_t zem6 = build.instrument != nullptr ? build.instrument->fromZem6 : 0;
    try {
        std::unique_ptr<Instrument> instrument = std::move(build.instrument);
        voices::installLaneInstrument(site, l, instrument, build.detectorConfig, build.detectorConfigAlt, &rings);
    } catch (const std::bad_alloc&) {
        // The instrument is in the cell; only the voices could not all be made.
        out.message = "load: out of memory while preparing the lane's voices";
        return out;
    }
    // build's configurations now hold the detector's previous ones: freed after the locks.

    kit::LaneLayerTable& table = layerTables[lane];
    bool deriveLevels = true;
    if (origin != ZemLoadOrigin::User) {
        // Loads other than the user's keep the layer levels they find, unless levelState 2 asks
        // for them to be derived from the kit.
        deriveLevels = table.layers.levelState == 2;
    } else if (singleLaneMode()) {
        // Taken before the two assignments below, which would make it true every time.
        const bool alreadyChosen = *hooks.inputLaneChosen && input == l;
        if (input != l && hooks.moveInputLane)
            hooks.moveInputLane(input, l);
        *hooks.inputLaneChosen = true;
        *hooks.inputLane = l;
        // Must come after the input lane is set: unloadOtherLanes spares just that lane and would
        // otherwise remove the kit installed above.
        unloadOtherLanes();
        if (!alreadyChosen && hooks.applyInputMode)
            hooks.applyInputMode();
    }
    if (deriveLevels) {
        // The levels come from the instrument in the cell and are mirrored into the parameters,
        // index 0 becoming layer1.level and layer1.trim. An empty cell leaves the table as it was.
        if (const Instrument* inst = site.instruments.lanes[lane].load()) {
            kit::deriveLayerLevels(table, *inst);
            for (int n = 0; n < 6; ++n) {
                const std::string layer = "layer" + std::to_string(n + 1);
                const kit::LayerSettings& s = table.layers.layers[static_cast<std::size_t>(n)];
                setLaneParameter(l, (layer + ".level").c_str(), s.level);
                setLaneParameter(l, (layer + ".trim").c_str(), s.trim);
            }
            if (hooks.syncLaneArticulation)
                hooks.syncLaneArticulation(0);
        }
    }

    if (build.articulation > 0) {
        const int a = std::min(build.articulation, 16);
        table.articulation = static_cast<std::uint8_t>(a);
        setLaneParameter(l, "art.sel", static_cast<float>(a));
        storeLaneSettings(l);
    }

    // A user load brings the settings that belong to the kit, from its favorite or from defaults.
    // It comes after the level derivation above so that saved layer levels win over derived ones.
    if (origin == ZemLoadOrigin::User && hooks.parameters != nullptr) {
        const int a = build.articulation > 0 ? std::min(build.articulation, 16) : table.articulation;
        kit::LaneParamContext context{*hooks.parameters, layerTables, &quietScope};
        if (const core::favorites::LaneSettings* fav = build.favoriteSettings.get()) {
            for (const params::ParamSpec& row : params::paramTable()) {
                if (row.slot != l)
                    continue;
                const std::string_view suffix = kit::paramSuffix(row.id);
                if (!kit::isKitOwnedParameter(suffix))
                    continue;
                const bool layerSuffix = suffix.substr(0, 5) == "layer";
                const kit::ParamValue* saved = fav->find(suffix);
                bool changed = false;
                // A setting the favorite does not hold goes back to its default, except for the
                // layers, which keep the levels just derived from the kit.
                if (saved == nullptr) {
                    if (!layerSuffix)
                        changed = kit::setParameterIfChanged(*hooks.parameters, row.id, row.defaultValue, &quietScope);
                } else {
                    changed = kit::setParameterIfChanged(*hooks.parameters, row.id, saved->value, &quietScope);
                    if (layerSuffix) {
                        // The layer number is the sixth character: layer3.trim has '3' there,
                        // which gives index 2, and the text from position 7 on tells trim from
                        // level. The table is written along with the parameter so the two agree.
                        kit::LayerSettings& s = table.layers.layers[static_cast<std::size_t>(suffix[5] - '1')];
                        (suffix.substr(7) == "trim" ? s.trim : s.level) = saved->value;
                    }
                }
                if (changed)
                    context.laneChanged[lane] = true;
            }
            // Leaves state 2, so a later load not asked for by the user does not derive over the
            // favorite's levels.
            table.layers.levelState = 1;
            kit::ArticulationStrip strip = kit::withArticulation(kit::ArticulationStrip(fav->strip), a);
            strip.present = true;
            kit::applyArticulationStrip(l, strip, context);
        } else {
            // Without a favorite just these three are reset; a name missing from the parameter
            // table is skipped.
            for (const char* suffix : {"pitchlock", "pitch", "speed"}) {
                const int row = params::findRow(params::laneParamId(l, suffix));
                if (row >= 0)
                    setLaneParameter(l, suffix, params::paramTable()[static_cast<std::size_t>(row)].defaultValue);
            }
            // A kit without a favorite starts from an empty strip: the previous
            // kit's articulation settings (zones, ladder) do not fit this one.
            kit::ArticulationStrip strip;
            strip.present = true;
            kit::applyArticulationStrip(l, kit::withArticulation(std::move(strip), a), context);
        }
        if (hooks.applyTomSplits)
            hooks.applyTomSplits();
        const juce::RangedAudioParameter* fit = hooks.parameters->getParameter("toms.art.fit");
        // A missing parameter counts as switched on; otherwise a value of 0.5 or more does.
        tomsArticulationFit = fit == nullptr || fit->convertFrom0to1(fit->getValue()) >= 0.5f;
        if (hooks.syncLaneArticulation)
            hooks.syncLaneArticulation(0);
        if (hooks.syncLaneParameters)
            hooks.syncLaneParameters(l);
        // The splits concern lane 3 alone. The refit runs with the mode value at 0.5 or above, or
        // when no mode value can be read.
        if (l == 3 && tomsArticulationFit && hooks.session != nullptr && hooks.session->tomFit != 0) {
            const std::atomic<float>* mode = hooks.inputModeValue ? hooks.inputModeValue() : nullptr;
            if (mode == nullptr || !(mode->load() < 0.5f))
                refitTomSplits();
        }
        // Stored last, so the session gets the settings as the favorite, strip and split steps
        // left them.
        storeLaneSettings(l);
    }

    // Follows the install, because it hands the session a pointer to the instrument that now sits
    // in the cell.
    if (build.mapSnapshot != nullptr && hooks.session != nullptr)
        handOverSnapshot(*build.mapSnapshot);

    if (hooks.refreshLayerGains)
        hooks.refreshLayerGains(l);

    LaneKitRecord& kit = kits[lane];
    // A preview leaves path, analysis and claim alone, so the lane still knows its own kit while
    // another one is heard. An ordinary load replaces the whole record and ends any preview.
    if (isPreview) {
        kit.previewPath = path;
        kit.zem6Source = zem6;
    } else {
        kit.previewPath.clear();
        kit.kitInfo = kitInfo;
        kit.zem6Source = zem6;
        kit.analysis.reset();
        laneClaimed[lane] = 1;
        if (generation && *generation != 0) {
            std::uint32_t expected = *generation;
            state.userLoadGeneration.compare_exchange_strong(expected, 0);
        }
        kit.hasPath = true;
        kit.path = path;
        kit.keptPath.clear();
        kit.articulation = build.articulation;
        kit.appliedGeneration = generation.value_or(0);
        // A user load of another kit into the lane of the unsaved copy gives that copy up. Loading
        // the copy's own path keeps the record.
        if (origin == ZemLoadOrigin::User && !unsavedCopy.copyPath.empty() && unsavedCopy.lane == lane &&
            unsavedCopy.copyPath != path) {
            log(kEventUnsavedCopy, diag::EventValues{}.add(l), kitFileName(unsavedCopy.copyPath));
            ++unsavedCopyRevision;
            clearUnsavedCopyRecord(unsavedCopy);
        }
        reloadArmed = true;
        // Each mode family remembers its own kits: one path per strip for Kit mode, a single path
        // and lane for the others.
        if (kitModeForApply()) {
            kitStripPaths[lane] = path;
        } else {
            singlePendingPath = path;
            singlePendingLane = l;
        }
    }

    const bool mapEnabled = hooks.session != nullptr && hooks.session->enabled == 1;
    if (hooks.session != nullptr) {
        // The awaited kit is in, so re-analysis may run again. An enabled map rebuilds its engine
        // for it and the latency is reported anew.
        hooks.session->kitChangePending = 0;
        if (mapEnabled) {
            if (hooks.rebuildMapEngine)
                hooks.rebuildMapEngine(0, 0, 1);
            else
                hooks.session->rebuildEngine(0, 0, 1);
            reportLatency();
        }
    }
    if (build.requestTime > 0.0) {
        laneLoadTiming[0][lane] = -build.requestTime;
        laneLoadTiming[1][lane] = build.requestTime;
        laneLoadTiming[2][lane] = platform::millisecondCounterHiRes();
    }
    // The rest runs without the locks: the detector's former configurations are freed, listeners
    // hear of the new kit and the re-analysis queue is drained.
    locks.release();
    build.detectorConfig.reset();
    build.detectorConfigAlt.reset();
    if (!isPreview && hooks.classKitChanged)
        hooks.classKitChanged(l, 3, true);
    if (mapEnabled)
        drainReanalysis();
    if (build.requestTime > 0.0) {
        const double now = platform::millisecondCounterHiRes();
        log(kEventTiming, diag::EventValues{}
                              .add(l)
                              .addReal(now - build.requestTime)
                              .addReal(build.loadMillis)
                              .addReal(build.handoverMillis)
                              .addReal(now - t0)
                              .add(hooks.session != nullptr ? static_cast<std::int64_t>(hooks.session->engineRebuildRequests) : 0));
    }
    return out;
}

void KitLoadRoad::storeLaneSettings(int lane)
{
    if (hooks.session != nullptr && hooks.laneSettings && static_cast<unsigned>(lane) <= 5u)
        storeLaneDetectionSettings(*hooks.session, lane, hooks.laneSettings(lane));
}

// Fits the tom splits for the kit just loaded. With tomFit 1 the pitches come from the map's hits;
// any other value passes on a default fit. The session is dereferenced unchecked, so the caller
// must have tested it.
void KitLoadRoad::refitTomSplits()
{
    const map::MapSession& s = *hooks.session;
    detect::TomSplitFit fit;
    if (s.tomFit == 1) {
        const map::MapStateRecord& m = s.tomFitHits();
        if (hooks.collectTomPitches) {
            const std::vector<float> pitches = hooks.collectTomPitches(m);
            if (hooks.fitTomSplits)
                fit = hooks.fitTomSplits(pitches);
            else
                detect::fitTomSplits(fit, pitches.data(), pitches.size());
        } else {
            fit = detect::fitMapTomSplits(m);
        }
    }
    constexpr int kRefitMode = 5;
    if (hooks.applyTomSplitFit)
        hooks.applyTomSplitFit(fit, kRefitMode);
    else
        applyTomSplitFit(fit, kRefitMode);
}

// Applies a fit through a set of callbacks, so the detect code needs to know neither the parameter
// tree nor the hooks. The mode is noted even when there are no parameters to write.
void KitLoadRoad::applyTomSplitFit(const detect::TomSplitFit& fit, int mode)
{
    lastTomFitMode = mode;
    if (hooks.parameters == nullptr)
        return;
    static const char* const ids[3] = {"toms.split1", "toms.split2", "toms.split3"};
    const auto readSplits = [this] {
        std::array<float, 3> v{};
        for (std::size_t i = 0; i < 3; ++i)
            v[i] = kit::currentParameterValue(*hooks.parameters, ids[i]);
        return v;
    };
    // The mirror and readSplits belong to this call, and target points to the mirror; target must
    // therefore not be kept beyond it.
    std::array<float, 3> mirror = readSplits();
    detect::TomSplitTarget target;
    target.mirror = &mirror;
    target.setIfChanged = [this](const char* id, float value) {
        kit::setParameterIfChanged(*hooks.parameters, id, value, &quietScope);
    };
    target.applyTomSplits = [this, readSplits] {
        if (hooks.applyTomSplits)
            hooks.applyTomSplits();
        // Read back instead of echoing the fit, because the hook may have adjusted the splits.
        return readSplits();
    };
    target.syncLaneParameters = hooks.syncLaneParameters;
    target.log = [this](std::uint16_t code, const diag::EventValues& values) { log(code, values); };
    if (detect::applyTomSplitFit(fit, mode, target) && hooks.classKitChanged)
        hooks.classKitChanged(3, mode, false);
}

// Moves the job's results into the live session. The caller holds both locks and has checked the
// session; the snapshot gives up its detector configuration here.
void KitLoadRoad::handOverSnapshot(Ga6& snap)
{
    if (static_cast<unsigned>(snap.targetLane) > 5u)
        return;
    map::MapSession& s = *hooks.session;
    const auto target = static_cast<std::size_t>(snap.targetLane);
    s.passControl = 0;
    s.pendingWindowRequest = 1;
    s.handoverLane = snap.targetLane;
    s.handoverInstrument = snap.inputs.instruments[target];
    try {
        s.handoverState = makeHandoverState(std::move(snap.detectorConfig));
    } catch (const std::bad_alloc&) {
        s.handoverState.reset();  // the re-analysis then starts the lane from a fresh state
    }
    // A snapshot without windows asks for the whole map, from frame 0 to its length.
    s.pendingWindow1 = snap.windowed ? snap.windows.a : map::FrameSpan{0, snap.mapState.length};
    s.pendingWindow2 = snap.windows.b;

    // The new kit's classification reaches the committed map only for hits
    // still there at the same frame. Both lists are sorted by frame: one walk
    // keeps the callback lock short for long maps.
    auto& hits = s.mapStates[0].lanes[target].hits;
    const auto& taken = snap.mapState.lanes[target].hits;
    const auto byFrame = [](const map::MapHit& a, const map::MapHit& b) { return a.frame < b.frame; };
    // The walk relies on order, so both lists are tested first; an unsorted one falls back to a
    // search for each hit.
    const bool sorted = std::is_sorted(hits.begin(), hits.end(), byFrame) &&
                        std::is_sorted(taken.begin(), taken.end(), byFrame);
    auto at = hits.begin();
    for (const map::MapHit& h : taken) {
        map::MapHit* found = nullptr;
        if (sorted) {
            // The position carries over between hits. With map hits at 100, 250 and 400 and
            // snapshot hits at 100, 300 and 400, 300 stops at 400 without a match, and 400 then
            // matches from the same place.
            while (at != hits.end() && at->frame < h.frame)
                ++at;
            found = at != hits.end() && at->frame == h.frame ? &*at : nullptr;
        } else {
            found = map::findHit(hits, h.frame);
        }
        if (found != nullptr) {
            found->class1 = h.class1;
            found->class2 = h.class2;
            found->class3 = h.class3;
        }
    }

    for (int k = 0; k < 6; ++k) {
        const auto [decided, invert] = snap.buildResult.polarity[static_cast<std::size_t>(k)];
        // A lane without a decision keeps the polarity it has.
        if (decided == 1 && hooks.setLanePolarity)
            hooks.setLanePolarity(k, invert);
    }
}

void KitLoadRoad::reportLatency()
{
    if (!hooks.setReportedLatency || hooks.session == nullptr)
        return;
    // The look-ahead of the map, the extra latency and the zero-latency switch make up the figure;
    // missing hooks count as 0 and off.
    const int samples = kitLoadLatency(hooks.session->mapLookAhead, hooks.extraLatency ? hooks.extraLatency() : 0,
                                       hooks.zeroLatency && hooks.zeroLatency());
    hooks.setReportedLatency(samples, 1);
}

// The hook replaces the session's own queue run; with neither hook nor session there is nothing to
// drain.
void KitLoadRoad::drainReanalysis()
{
    if (hooks.drainReanalysis)
        hooks.drainReanalysis();
    else if (hooks.session != nullptr)
        hooks.session->drainReanalysisQueue(*reanalysisHost);
}

void KitLoadRoad::unloadOtherLanes()
{
    if (kitModeForApply())
        return;
    // The parameter may have left Kit mode before the poll carried the switch out. The other lanes
    // then still hold the Kit strips' kits, which must not be thrown away here.
    if (hooks.lastPolledInputMode && hooks.lastPolledInputMode() == 2)
        return;
    refreshSite();
    const int input = *hooks.inputLane;
    for (int k = 0; k < 6; ++k) {
        if (k == input)
            continue;
        LaneKitRecord& kit = kits[static_cast<std::size_t>(k)];
        if (site.instruments.lanes[static_cast<std::size_t>(k)].load() != nullptr) {
            // One bit per lane, so lane 3 sets 8. fetch_or keeps requests for other lanes that
            // have not been picked up yet.
            if (hooks.resetRequests != nullptr)
                hooks.resetRequests->fetch_or(1u << k);
            unloadLaneInstrument(site, k);
            if (hooks.refreshLayerGains)
                hooks.refreshLayerGains(k);
            forgetLaneKit(kit);
            // The kit path is not part of this event; the record was emptied just before.
            log(kEventUnloaded, diag::EventValues{}.add(input).add(k));
        } else if (kit.hasPath) {
            log(kEventForgotten, diag::EventValues{}.add(input).add(k), kitFileName(kit.path));
            forgetLaneKit(kit);
        }
    }
}

// A preview travels as a System load, so it does not move the input lane or claim the lane when
// applied, and articulation 0 keeps the lane's choice.
void KitLoadRoad::requestEditorPreview(int lane, const std::string& path, Done done)
{
    ++previewRequestCount;
    if (static_cast<unsigned>(lane) <= 5u) {
        LaneLoadState& state = loads[static_cast<std::size_t>(lane)];
        state.pendingPreviewPath.clear();
        state.previewStartTime = platform::millisecondCounterHiRes();
    }
    // loadZemAsync reads the flag before it returns and stores the preview generation, so the flag
    // needs to be up just for the call. Left set, it would turn the next ordinary load into a
    // preview.
    previewRequestActive = true;
    loadZemAsync(lane, path, ZemLoadOrigin::System, std::move(done), 0);
    previewRequestActive = false;
}

// True while the lane's latest load is the preview and started less than 10000 ms ago: one begun
// at 5000 counts at 14999 but not at 15000. A newer load ends it at once, as the generations then
// differ.
bool KitLoadRoad::previewInFlight(int lane, double nowMillis) const
{
    if (static_cast<unsigned>(lane) > 5u)
        return false;
    const LaneLoadState& state = loads[static_cast<std::size_t>(lane)];
    return state.previewStartTime > 0.0 && state.previewGeneration != 0 &&
           state.previewGeneration == state.loadGeneration.load() && nowMillis - state.previewStartTime < 10000.0;
}

}  // namespace kv6::state
