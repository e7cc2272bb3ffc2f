/*
 * Binds one plugin instance to an ARA document, answers the controller's and peers' questions
 * about it, and takes it out again at teardown. didBindToARA stores the controller, derives the
 * roles and hands them to the audio side; the later methods work from that controller, the bound
 * track, the track list and the region filter. Periodic calls to araReport turn counters kept by
 * the block code into log lines, written only when something moved. State travels both ways: a
 * departing track's state is kept with the controller, while archived or published state is
 * fetched by track key and applied here.
 */
#include "processor/ara/AraInstance.h"
#include "processor/ara/AraLayout.h"
#include "processor/ara/AraPlanner.h"
#include "processor/ara/AraTrackState.h"
#include "state/SameState.h"
#include "state/StateBlock.h"

#include "analysis/map/session/MapRuns.h"
#include "analysis/map/session/MapSession.h"
#include "audio/Diag.h"
#include "processor/block/BlockEntry.h"
#include "processor/host/HostAdapters.h"
#include "processor/host/HostIdentity.h"
#include "processor/poll/PollClock.h"
#include "processor/core/EngineCore.h"
#include "processor/shared/SharedServices.h"
#include "state/ByteIo.h"
#include "processor/state/StateCapture.h"

#include <algorithm>

namespace kv6::araside {
namespace {

// Uses the non-creating getter, so asking from another thread, or after JUCE has shut down, does
// not bring a message manager into being; with none present the answer is false.
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

// Stops at the first lane holding a hit. mapStateBlob uses this to tell a map worth storing from
// one that is only allocated.
bool hasCommittedHits(const map::MapSession& session)
{
    for (const map::MapStateRecord& state : session.mapStates)
        for (const map::LaneHits& lane : state.lanes)
            if (!lane.hits.empty())
                return true;
    return false;
}

// A timed group fires when its sum moved and, for the rate-limited ones, at
// least 1000 ms passed since it last fired; firing stores the sum and the time.
bool fires(AraInstanceRoom::TimedGroup& g, std::int64_t sum, double nowMs, bool limited)
{
    // A refused call leaves lastSum alone, so a change held back by the rate limit is not lost. If
    // the sum moves 400 ms after the last line, nothing fires then, but the first call at 1000 ms
    // or later still sees the difference. The very first change is never delayed, because fired is
    // still false.
    if (sum == g.lastSum || (limited && g.fired && nowMs - g.lastMs < 1000.0))
        return false;
    g.lastSum = sum;
    g.lastMs = nowMs;
    g.fired = true;
    return true;
}

}  // namespace

// An empty vector means there are no hits to store, and applyMapBlock is never reached with one
// because araRestoreTrackState returns on an empty block.
std::vector<std::uint8_t> mapStateBlob(const map::MapSession& session)
{
    if (!hasCommittedHits(session))
        return {};
    state::Bytes payload;
    state::snapshotMapState(payload, session);
    state::Bytes blob;
    // The 16 bytes are the header written next: a 4-byte tag, a 32-bit 1 and a 64-bit payload
    // length. A payload of 100 bytes gives a blob of 116.
    blob.reserve(16 + payload.size());
    state::putBytes(blob, "KV6S", 4);
    state::putU32le(blob, 1);
    state::putU64le(blob, payload.size());
    state::putBytes(blob, payload);
    return blob;
}

// Reads a 256-slot ring without a lock; the cursor read belongs to the caller and persists between
// calls. Both counters run freely and are only masked for indexing, so the unsigned difference
// stays right across the 32-bit wrap: write at 5 and read at 0xFFFFFFFE are 7 notes apart.
std::uint32_t drainTransportNotes(const std::array<block::TransportNote, 256>& ring,
                                  const std::atomic<std::uint32_t>& write, std::uint32_t& read,
                                  const std::function<void(const block::TransportNote&)>& report)
{
    const std::uint32_t w = write.load(std::memory_order_acquire);
    // When the reader has fallen more than a full ring behind, the oldest notes are already
    // overwritten and get skipped. With write at 300 and read at 10 the distance is 290, so read
    // jumps to 44 and the newest 256 remain.
    if (w - read > 256u)
        read = w - 256u;
    std::uint32_t reported = 0;
    while (read != w) {
        // The note is copied before write is loaded again: the second load tells whether the slot
        // was reused in the meantime, and then the copy is dropped. The cursor moves on either
        // way, so the loop ends at w, and notes written during the walk wait for the next call.
        const block::TransportNote note = ring[read & 255u];
        // A record the writer has lapped since is no longer the one counted here.
        if (write.load(std::memory_order_acquire) - read <= 256u) {
            report(note);
            ++reported;
        }
        ++read;
    }
    return reported;
}

AraInstanceRoom::~AraInstanceRoom() = default;

double AraInstanceRoom::nowMs() const
{
    // The clock handed in wins over the system one. Both are read in microseconds, and the
    // division keeps fractions, so 1500 microseconds come out as 1.5 ms.
    if (r.clock != nullptr)
        return static_cast<double>(r.clock->steadyMicros()) / 1000.0;
    return static_cast<double>(poll::SystemPollClock{}.steadyMicros()) / 1000.0;
}

bool AraInstanceRoom::bound() const noexcept { return r.host.araBound; }

// ------------------------------------------------------------------------------------------------
// Binding

void AraInstanceRoom::didBindToARA()
{
    ara::AraDocumentController6* controller = r.extension.getDocumentController();
    if (controller == nullptr)
        return;
    // Stored before the roles are worked out, because araHasDocument, whose answer goes into
    // boundRoles, returns false while araController is null.
    araController = controller;
    controller->registerInstance(&r.link);

    const bool p = r.extension.hasPlaybackRenderer();
    const bool e = r.extension.hasEditorRenderer();
    const bool v = r.extension.hasEditorView();

    const host::HostIdentity identity = host::currentHostIdentity();
    const ReaperHostFunctions::GetAppVersion appVersion = r.host.reaperFunctions.getAppVersion.load();
    const char* versionText = appVersion != nullptr ? appVersion() : nullptr;
    const int version = leadingVersion(versionText);
    // Set only when the host is REAPER and its leading version number is 1 to 6; a 7 or an
    // unreported version of 0 leaves it off.
    oldReaperGate = r.host.hostIsReaper && version >= 1 && version <= 6;

    const bool trackBound = isTrackBoundHost(ara::araHostType(), r.processor.wrapperType);
    // The controller is shared by the document's instances, so the flag is only ever raised here;
    // an instance that is not track-bound does not clear it for the others.
    if (trackBound)
        controller->trackBoundHost = true;
    roles = boundRoles(p, e, v, trackBound, oldReaperGate, araHasDocument());
    if (planner != nullptr)
        planner->rolesBound(roles);

    // An instance with role 1, no editor role, no editor window and no engine built gets no job
    // runner, and without a runner the document pass does nothing. Binding again keeps a runner
    // that already exists.
    const bool bareRenderer = roles.araRole == 1 && !e && !v && !editorCreated && r.engine.renderEngine.enginesBuilt == 0;
    if (araJobRunner == nullptr && !bareRenderer)
        araJobRunner = std::make_unique<ara::AraJobRunner>(controller);

    // Once ARA rendering owns the timeline the host must not compensate for latency, so a value
    // reported before the binding is taken back to 0. An instance that had reported 0 already
    // sends nothing.
    if (roles.rendersForAra && r.host.reportedLatency != 0)
        r.host.setReportedLatency(0, 2, r.engine.warmUp);

    // Live input captured before the binding belongs to no document position.
    r.services.trackMap.resetLiveInput();

    {
        // The audio thread reads the roles and the playback record.
        const juce::ScopedLock lock(r.processor.getCallbackLock());
        // The whole group is written under the callback lock, which JUCE's wrappers hold around
        // block processing. A block therefore sees either the state before the binding or all of
        // it, never a new role beside an old renderer pointer. Fields added for the audio thread
        // belong inside this scope.
        r.host.trackBoundHost = trackBound;
        r.host.araRole = roles.araRole;
        r.host.araBound = true;
        block::BlockState& b = r.blocks;
        b.araRole = roles.araRole;
        b.editorPair = roles.editorPair;
        b.trackBoundHost = trackBound;
        b.alignEnabled = roles.alignEnabled;
        b.araController = controller;
        b.playbackRenderer = r.extension.getPlaybackRenderer();
        b.editorRenderer = r.extension.getEditorRenderer();
        b.readerTable = &araReaders;
        b.role4Position = -1;
        b.role4Playing = false;

        // Whole-track operation, as preparation sets it for a bound instance.
        wholeTrackRender = true;
        r.services.trackMap.wholeTrack = 1;
        for (auto& lane : r.engine.renderEngine.lanes)
            lane.laneInputFlag = 0;
    }

    juce::String text = identity.description.isEmpty() ? juce::String("Unknown") : identity.description;
    if (version > 0)
        text << " " << versionText;
    audio::logEvent(event::bound, {instance(), p ? 1 : 0, e ? 1 : 0, v ? 1 : 0, oldReaperGate ? 1 : 0,
                                   roles.rendersForAra ? 1 : 0, version, trackBound ? 1 : 0, roles.alignEnabled ? 1 : 0},
                    text.toRawUTF8());
}

// ------------------------------------------------------------------------------------------------
// Link operations

std::int64_t AraInstanceRoom::firstTrackOrder() const noexcept { return araTracks.empty() ? 0 : araTracks.front().order; }

// On a track-bound host the editor renderer role does not decide: the controller picks one primary
// instance, and an instance with a pending record does not count yet. On other hosts having the
// editor renderer is enough.
bool AraInstanceRoom::isTrackEditor()
{
    if (!r.host.trackBoundHost)
        return r.extension.hasEditorRenderer();
    if (pendingRecord)
        return false;
    return araController != nullptr && ara::isPrimaryInstance(*araController, &r.link);
}

bool AraInstanceRoom::isTrackEditorWithoutView() { return isTrackEditor() && !r.extension.hasEditorView(); }

std::string AraInstanceRoom::boundTrackName() const
{
    if (boundTrack == nullptr)
        return {};
    // The track's name is read only after its pointer turned up in a current list. boundTrack is
    // otherwise just compared, so a track the document no longer lists yields an empty name
    // instead of being dereferenced.
    const auto named = [this](const std::vector<const ara::AraRegionSequence6*>& list, std::string& out) {
        if (std::find(list.begin(), list.end(), boundTrack) == list.end())
            return false;
        out = boundTrack->name;
        return true;
    };
    std::string name;
    if (const ara::AraRenderer* editor = r.extension.getEditorRenderer(); editor != nullptr && named(editor->sequences, name))
        return name;
    if (araController != nullptr && named(araController->regionSequences, name))
        return name;
    return {};
}

// Collects the names of audio modifications, not of the sources, when at least one of their
// regions is ours. An edit with three matching regions adds its name once, while two edits of the
// same name add it twice. Unnamed edits are left out.
std::vector<std::string> AraInstanceRoom::renderedSourceNames() const
{
    std::vector<std::string> names;
    if (araController == nullptr)
        return names;
    const auto ours = [this](const ara::AraPlaybackRegion6* region) {
        if (region == nullptr)
            return false;
        // A set filter replaces the track test completely, so a filter that is set but empty
        // matches no region at all.
        if (regionFilterSet)
            return std::find(araRegionFilter.begin(), araRegionFilter.end(), region) != araRegionFilter.end();
        return std::any_of(araTracks.begin(), araTracks.end(),
                           [region](const TrackEntry& t) { return t.track != nullptr && t.track == region->sequence; });
    };
    for (const ara::AraAudioSource6* source : araController->audioSources) {
        if (source == nullptr)
            continue;
        for (const ara::AraAudioModification6* edit : source->modifications)
            if (edit != nullptr && !edit->name.empty()
                && std::any_of(edit->playbackRegions.begin(), edit->playbackRegions.end(), ours))
                names.push_back(edit->name);
    }
    return names;
}

ara::AraScope AraInstanceRoom::scope() const
{
    ara::AraScope s;
    s.focusSet = regionFilterSet;
    s.regions = araRegionFilter;
    for (const TrackEntry& t : araTracks)
        s.tracks.push_back(t.track);
    return s;
}

// With neither a region filter nor tracks the instance has no scope of its own, and any audio
// source in the document counts. Otherwise at least one region must be admitted by the scope;
// sources without such a region are not enough.
bool AraInstanceRoom::araHasDocument() const
{
    if (araController == nullptr)
        return false;
    const ara::AraScope s = scope();
    if (!s.focusSet && s.tracks.empty())
        return !araController->audioSources.empty();
    for (const ara::AraAudioSource6* source : araController->audioSources) {
        if (source == nullptr)
            continue;
        for (const ara::AraAudioModification6* edit : source->modifications)
            if (edit != nullptr)
                for (const ara::AraPlaybackRegion6* region : edit->playbackRegions)
                    if (region != nullptr && s.admits(*region))
                        return true;
    }
    return false;
}

std::vector<std::uint8_t> AraInstanceRoom::stateBlob()
{
    std::vector<std::uint8_t> bytes = stateBytes ? stateBytes() : std::vector<std::uint8_t>{};
    audio::logEvent(event::stateBlob, {instance(), bytes.size(), firstTrackOrder(), renderedSourceNames().size()});
    return bytes;
}

std::vector<std::uint8_t> AraInstanceRoom::stateBlobForAraArchive()
{
    // While the thread matches, the save leaves out what an archive does not keep.
    r.stateThread.store(std::this_thread::get_id());
    // The destructor resets the thread id on return and also when stateBytes throws. A
    // default-constructed id matches no running thread, so later saves from this thread are full
    // ones again.
    struct Clear {
        std::atomic<std::thread::id>& thread;
        ~Clear() { thread.store(std::thread::id()); }
    } clear{r.stateThread};
    return stateBytes ? stateBytes() : std::vector<std::uint8_t>{};
}

// On a track-bound host the playback renderer together with a bound track makes the role;
// elsewhere the editor renderer alone does. keepDeparted counts peers by this answer.
bool AraInstanceRoom::hasTrackRole() const noexcept
{
    if (r.host.trackBoundHost)
        return r.extension.hasPlaybackRenderer() && boundTrack != nullptr;
    return r.extension.hasEditorRenderer();
}

// The first flag is true for an editor renderer or an editor view, the second for the editor
// renderer alone, so {true, false} means a view without a renderer.
std::pair<bool, bool> AraInstanceRoom::editorRoles() const noexcept
{
    const bool e = r.extension.hasEditorRenderer();
    return {e || r.extension.hasEditorView(), e};
}

bool AraInstanceRoom::isTrackEditorOnly() const noexcept
{
    return bound() && !r.extension.hasPlaybackRenderer() && r.extension.hasEditorRenderer() && r.host.trackBoundHost;
}

void AraInstanceRoom::araPeerGoingAway(ara::AraInstanceLink* peer)
{
    araPeers.erase(peer);
    // The null test comes first so that a null peer cannot match an unset source instance and
    // reset the preview player for nothing.
    if (araSourceInstance == nullptr || araSourceInstance != peer)
        return;
    // The peer's preview player goes with it: previews play here again.
    r.services.previewPlayer.setInnerPlayer(nullptr);
    araSourceInstance = nullptr;
    audio::logEvent(event::sourceInstanceGone, {instance(), 0, firstTrackOrder(), 1, 0, 0});
}

// ------------------------------------------------------------------------------------------------
// Keeping a departed track

void AraInstanceRoom::araKeepDepartedTrack(int reason) noexcept
{
    if (araController == nullptr || boundTrack == nullptr)
        return;
    if (!onMessageThread()) {
        // The controller's lists belong to the message thread: only the outcome is written.
        if (!r.extension.hasEditorView())
            audio::logEvent(event::departedTrack, {instance(), reason, static_cast<int>(DepartedOutcome::offThread), 0, 0, 0, 0, 0});
        return;
    }
    std::int64_t count = 0;
    std::size_t names = 0;
    std::int32_t peers = 0;
    bool fromMemory = false;
    DepartedOutcome outcome = DepartedOutcome::failed;
    try {
        if (!isTrackEditorWithoutView())
            return;
        outcome = keepDeparted(reason, count, names, peers, fromMemory);
    } catch (...) {
        audio::logEvent(event::departedTrack, {instance(), reason, static_cast<int>(DepartedOutcome::failed), 0,
                                               firstTrackOrder(), 0, 0, 0});
        return;
    }
    audio::logEvent(event::departedTrack, {instance(), reason, static_cast<int>(outcome), count, firstTrackOrder(),
                                           names, peers, fromMemory ? 1 : 0});
}

// Works through the refusals in order and changes the controller's records only after the last one
// has passed: another editor remains, the document has no edits, no usable name, a match already
// exists, the state is empty. Needs araController and boundTrack set, which araKeepDepartedTrack
// checks.
DepartedOutcome AraInstanceRoom::keepDeparted(int reason, std::int64_t& count, std::size_t& nameCount,
                                              std::int32_t& peers, bool& fromMemory)
{
    juce::ignoreUnused(reason);
    ara::AraDocumentController6& c = *araController;

    std::string name = boundTrackName();
    const std::int64_t order = firstTrackOrder();
    std::vector<std::string> names = renderedSourceNames();
    // The host may have removed the regions before this runs, which leaves no names to collect.
    // The remembered ones stand in, but only when they were recorded for this same track; a track
    // name that can still be found is preferred to the remembered one.
    if (names.empty() && rememberedTrack == boundTrack) {
        names = rememberedNames;
        if (name.empty())
            name = rememberedName;
        fromMemory = true;
    }
    nameCount = names.size();

    // Copied: a peer's answers may not change the list under the walk.
    const std::vector<ara::AraInstanceLink*> others = c.instances;
    bool editorRemains = false;
    for (ara::AraInstanceLink* other : others) {
        if (other == nullptr || other == &r.link || other->boundTrack() != boundTrack)
            continue;
        // Peers holding a role on the same track are only counted for the log. What stops the
        // keeping is a peer that is itself the track's editor without a view.
        peers += other->hasTrackRole() ? 1 : 0;
        if (other->isTrackEditor() && other->isTrackEditorWithoutView())
            editorRemains = true;
    }
    if (editorRemains)
        return DepartedOutcome::editorRemains;

    const bool anyEdit = std::any_of(c.audioSources.begin(), c.audioSources.end(), [](const ara::AraAudioSource6* s) {
        return s != nullptr && !s->modifications.empty();
    });
    if (!anyEdit)
        return DepartedOutcome::noEdits;

    std::vector<const ara::AraRegionSequence6*> otherTracks;
    for (const ara::AraRegionSequence6* track : c.regionSequences)
        if (track != boundTrack)
            otherTracks.push_back(track);
    const bool stillThere = c.containsTrack(boundTrack);

    // A list made up solely of empty strings counts as no names, just like an empty list.
    if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return !n.empty(); }))
        return DepartedOutcome::noNames;
    // keepWithoutMatch skips the lookup entirely, so an entry is then kept even where the
    // controller would have found a match.
    if (!keepWithoutMatch && c.matchDepartedTrack(name, names, order))
        return DepartedOutcome::matched;

    std::vector<std::uint8_t> state = stateBlob();
    if (state.empty())
        return DepartedOutcome::emptyState;

    ara::DepartedTrack entry{std::move(state), std::move(name), std::move(names), order};
    // Reserved: for the track while it stays, else for instances bound from
    // now on, and never for the tracks that were there beside it.
    ara::DepartedTrackInfo info;
    info.reserved = true;
    info.reservedTrack = stillThere ? boundTrack : nullptr;
    info.minOrder = c.registrationCounter;
    std::sort(otherTracks.begin(), otherTracks.end());
    info.refusedTracks = std::move(otherTracks);
    // The tracks known so far: a track added after this one left is new to the claims.
    if (!c.knownTracksSealed) {
        // Each track is added once, however often a track departs before the list is sealed.
        // boundTrack is added separately because it may already be gone from regionSequences, and
        // it must still not pass for a new track later.
        for (const ara::AraRegionSequence6* track : c.regionSequences)
            if (track != nullptr && std::find(c.knownTracks.begin(), c.knownTracks.end(), track) == c.knownTracks.end())
                c.knownTracks.push_back(track);
        if (std::find(c.knownTracks.begin(), c.knownTracks.end(), boundTrack) == c.knownTracks.end())
            c.knownTracks.push_back(boundTrack);
        c.knownTracksRecorded = true;
    }
    count = static_cast<std::int64_t>(c.keepDepartedTrack(std::move(entry), std::move(info)));
    return DepartedOutcome::kept;
}

// ------------------------------------------------------------------------------------------------
// Statistics

void AraInstanceRoom::araLogRenderWaits()
{
    const block::AraPlaybackStats& st = r.blocks.araStats;
    const std::int32_t waits = st.waits.load(std::memory_order_relaxed);
    // The wait count alone decides: calling this again without a new wait writes nothing, so it
    // can run both periodically and at teardown.
    if (waits == lastLoggedWaits)
        return;
    lastLoggedWaits = waits;
    audio::logEvent(event::renderWaits, {instance(), waits, st.waitTimeouts.load(std::memory_order_relaxed),
                                         st.longestWaitMs.load(std::memory_order_relaxed)});
}

// Bit 0 is the one runIdleLaneMaps tests; the header describes it as the live analysis holding
// back.
std::uint8_t AraInstanceRoom::laneHold() const noexcept
{
    return r.blocks.warmUp.aheadHold.load(std::memory_order_relaxed);
}

void AraInstanceRoom::runIdleLaneMaps()
{
    map::MapRunHost* host = mapRunHost ? mapRunHost() : nullptr;
    if (host == nullptr)
        return;
    r.services.trackMap.runIdleLaneMaps(*host, (laneHold() & 1) != 0);
}

void AraInstanceRoom::araLogStatus()
{
    if (!renderStatus)
        return;
    const RenderStatus status = renderStatus();
    // The count is compared instead of the fields, since the renderStatus callback already did
    // that comparison. Whatever replaces the callback has to move changes whenever a field
    // differs, or the line is never written.
    if (status.changes == loggedStatusChanges)
        return;
    loggedStatusChanges = status.changes;
    diag::EventValues v;
    v.add(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(instance()))).add(status.changes);
    for (const std::int64_t f : status.fields)
        v.add(f);
    diag::dlog(event::renderStatus, v, "");
}

void AraInstanceRoom::araReport()
{
    const block::AraPlaybackStats& st = r.blocks.araStats;
    const auto get = [](const std::atomic<std::int64_t>& a) { return a.load(std::memory_order_relaxed); };
    const double now = nowMs();

    araLogStatus();

    // The block entry's role-3 roads: normal, re-arm, ahead renders and their hits, wraps; then jitter shifts.
    {
        const std::int64_t normal = get(st.normalBlocks), rearm = get(st.rearmBlocks), done = get(st.aheadDone);
        const std::int64_t hits = get(st.aheadHits), wraps = get(st.expectedWraps), shifts = get(st.jitterShifts);
        // Jitter shifts are logged but are not part of the sum, so a shift alone writes no line
        // and appears with the next change of the others. Stopped blocks and the longest wait are
        // treated the same way in the group below.
        if (fires(aheadGroup, normal + rearm + done + hits + wraps, now, true))
            audio::logEvent(event::aheadCounters, {instance(), normal, rearm, done, hits, wraps, shifts});
    }
    // The block entry's settling: settled jitter, loop re-entries, the analysis
    // waits and their timeouts, silent blocks; then stopped blocks and the longest wait.
    {
        const std::int64_t settled = get(st.jitterSettled), reentries = get(st.loopReentries);
        const std::int64_t waits = st.waits.load(std::memory_order_relaxed);
        const std::int64_t timeouts = st.waitTimeouts.load(std::memory_order_relaxed);
        const std::int64_t silent = get(st.silentBlocks), stopped = get(st.stoppedBlocks);
        if (fires(warmUpGroup, settled + reentries + waits + timeouts + silent, now, true))
            audio::logEvent(event::warmUpCounters, {instance(), settled, reentries, waits, timeouts, silent, stopped,
                                                    st.longestWaitMs.load(std::memory_order_relaxed)});
    }

    // The role flag is tested first, so the alignment state does not advance in an instance that
    // has no alignment. A line is written only when runAlignment returns true.
    if (roles.alignEnabled && runAlignment(alignment, r.blocks.liveAlignment, r.engine.sessionRate, now))
        audio::logEvent(event::alignment, {instance(), alignment.offset, alignment.settled ? 1 : 0, alignment.correlation});

    if (classifyVerdicts(verdicts, r.blocks.verdicts, r.engine.sessionRate))
        audio::logEvent(event::verdictClass, {instance(), verdicts.verdictClass, verdicts.compared, verdicts.verdict1,
                                              verdicts.verdict2});

    // The block entry's playback blocks: with and without a renderer, offline; then what they played.
    {
        const std::int64_t with = get(st.rendererBlocks), without = get(st.noRendererBlocks);
        const std::int64_t offline = get(st.nonRealtimeBlocks);
        // Not rate-limited, unlike the two groups above: every report in which one of these block
        // counts moved the sum writes a line.
        if (fires(renderGroup, with + without + offline, now, false))
            audio::logEvent(event::renderCounters,
                            {instance(), with, without, offline, get(st.stoppedBlocks), get(st.silentBlocks),
                             get(st.playedSamples), get(st.firstAudible), st.stoppedPeak.load(std::memory_order_relaxed),
                             st.playingPeak.load(std::memory_order_relaxed), st.startMs.load(std::memory_order_relaxed)});
    }

    drainTransportNotes(r.blocks.transportNotes, r.blocks.transportNoteWrite, transportRead,
                        [this](const block::TransportNote& n) {
                            audio::logEvent(event::transportNote, {instance(), n.time, n.flags, n.numSamples, n.regions,
                                                                   n.regionStart, n.regionEnd});
                        });
}

// ------------------------------------------------------------------------------------------------
// Teardown

bool AraInstanceRoom::keepOnLeaving() noexcept
{
    if (!bound() || araController == nullptr)
        return false;
    araKeepDepartedTrack(0);
    return true;
}

void AraInstanceRoom::logWaitsOnLeaving() noexcept
{
    try {
        araLogRenderWaits();
    } catch (...) {
        // Teardown never fails: a line that cannot be written is left out.
    }
}

bool AraInstanceRoom::reportOnLeaving() noexcept
{
    if (!bound() || araController == nullptr)
        return false;
    try {
        araReport();
    } catch (...) {
    }
    return true;
}

// Returns true only for the call that really ended a runner; since the member is left null, a
// second call finds nothing and returns false. didBindToARA would create a new runner after this.
bool AraInstanceRoom::dropJobRunner() noexcept
{
    if (araJobRunner == nullptr)
        return false;
    araJobRunner->cancelQueued();
    // The member is null before the runner's own stop runs.
    std::unique_ptr<ara::AraJobRunner> runner = std::move(araJobRunner);
    runner.reset();
    return true;
}

// Windows are told first, then the peers, and the registry entry goes last, so the instance is
// still registered while the others react. Each walk has its own try block: a throwing window does
// not keep the peers from being told, and neither failure skips unregisterInstance.
bool AraInstanceRoom::unregisterFromDocument() noexcept
{
    ara::AraDocumentController6* c = araController;
    if (c == nullptr)
        return false;
    ara::AraInstanceLink* const self = &r.link;
    // Each list is walked as a copy: a window or a peer may change the controller's lists.
    try {
        const std::vector<ara::AraDocumentController6::TrackWindow*> windows = c->trackWindows;
        for (ara::AraDocumentController6::TrackWindow* w : windows)
            if (w != nullptr)
                w->trackOwnerGoingAway(self);
    } catch (...) {
    }
    c->forgetWindowsOf(self);
    try {
        const std::vector<ara::AraInstanceLink*> links = c->instances;
        for (ara::AraInstanceLink* other : links)
            if (other != nullptr && other != self)
                other->araPeerGoingAway(self);
    } catch (...) {
        // A peer that fails still loses this instance from the registry below.
    }
    c->unregisterInstance(self);
    return true;
}

}  // namespace kv6::araside

namespace kv6::araside {

// Applies the archived state for a key once per revision. The caller must have checked
// araController. A missing key, revision 0 or the revision applied last leaves everything as it
// is.
void AraInstanceRoom::restoreArchivedState(const void* key)
{
    const auto found = araController->archivedStates.find(key);
    if (found == araController->archivedStates.end() || found->second.revision == 0
        || found->second.revision == araArchiveRevisionApplied)
        return;
    const ara::ArchivedTrackState& archived = found->second;
    // Marked as applied before the block is parsed, so an unreadable block is not parsed again on
    // every call; only a new revision brings another attempt.
    araArchiveRevisionApplied = archived.revision;
    state::PluginStateModel model;
    state::StateReadResult parsed;
    state::readStateBlock(parsed, archived.block.data(), archived.block.size(), model);
    bool parametersOnly = false;
    if (parsed.ok) {
        if (araFollowKey != nullptr) {
            // What the followed track carries, for the follow step's readiness:
            // the lanes with a kit record, those with a kit path, the single kit's lane.
            araRestoredLaneMask = 0;
            araRestoredKitPathMask = 0;
            araRestoredSingleLane = -1;
            araFollowIdlePolls = 0;
            const state::ModeZems& zems = model.modeZems;
            for (int k = 0; k < 6; ++k) {
                const auto lane = static_cast<std::size_t>(k);
                // Bit k stands for lane k: with lanes 0 and 3 loaded the mask becomes 1 | 8 = 9.
                // The kit-path mask below is built the same way, but needs the mode record to be
                // present too.
                if (model.zemLanes[lane].loaded != 0)
                    araRestoredLaneMask = static_cast<std::uint8_t>(araRestoredLaneMask | (1u << k));
                if (zems.present != 0 && !zems.kitPaths[lane].empty())
                    araRestoredKitPathMask = static_cast<std::uint8_t>(araRestoredKitPathMask | (1u << k));
            }
            // A lane index above 5 is ignored, and the value stays at the -1 set above, meaning no
            // single kit.
            if (zems.present != 0 && !zems.singlePath.empty() && zems.singleLane <= 5)
                araRestoredSingleLane = zems.singleLane;
        }
        state::PluginStateModel last;
        state::StateReadResult lastParsed;
        if (!araArchiveBlockApplied.empty())
            state::readStateBlock(lastParsed, araArchiveBlockApplied.data(), araArchiveBlockApplied.size(), last);
        if (lastParsed.ok) {
            // The new parameters are copied into the previous model before comparing, so sameState
            // can only differ in something else. Equal models then mean that at most parameters
            // changed, and the cheaper setter is enough instead of a full restore. Without a
            // readable previous block the full restore is taken.
            last.params = model.params;
            parametersOnly = state::sameState(last, model);
        }
        if (parametersOnly && setParameterValues) {
            setParameterValues(model.params);
        } else if (restoreStateBytes) {
            // Reached with the flag still true when no parameter setter is installed; it is reset
            // so that the log reports the full restore that really happened.
            parametersOnly = false;
            restoreStateBytes(archived.block);
        }
    }
    araArchiveBlockApplied = archived.block;
    const std::uint64_t hash = ara::contentKeyBytes(ara::kContentKeyStart, archived.block.data(), archived.block.size());
    // The time moves only when the content does. A new revision carrying identical bytes keeps the
    // old hash and its old time.
    if (hash != araStateHash) {
        araStateHash = hash;
        araStateHashChangedMs = juce::Time::getMillisecondCounterHiRes();
    }
    audio::logEvent(event::archiveRestored,
                    {instance(), archived.revision, parametersOnly ? 1 : 0, archived.block.size()});
}

// The key is an address used purely as identity: the bound track, or this instance's own link when
// it works from a region filter. Null means there is nothing to publish or fetch under, and both
// callers return on it.
const void* AraInstanceRoom::araTrackKey() const noexcept
{
    if (boundTrack != nullptr)
        return boundTrack;
    return regionFilterSet ? static_cast<const void*>(&r.link) : nullptr;
}

// The planner receives a reference to *documentPass, which requires documentPass to be declared
// before planner in the class, as members are initialised in declaration order. The renderStatus
// callback captures this, so it must not outlive the room.
AraInstanceRoom::AraInstanceRoom(const Rooms& rooms)
    : documentPass(std::make_unique<AraDocumentPass>(*this, rooms.services.trackMap)),
      planner(std::make_unique<AraPlanner>(*this, *documentPass, rooms.services.trackMap)), r(rooms)
{
    // The render status: the warm side's record, then the block entry's warm
    // start and continuity; the count moves whenever any field changed.
    renderStatus = [this] {
        const AraWarmUp::Status warm = planner->warmUp.status();
        const block::AraWarmUpRecord& w = r.blocks.warmUp;
        const auto get = [](const auto& a) { return static_cast<std::int64_t>(a.load(std::memory_order_relaxed)); };
        RenderStatus status;
        status.fields = {warm.pieces, warm.bridgeStatus, warm.bridgePlayhead, warm.started, warm.completed,
                         warm.abandoned, warm.bridgesDone, warm.jobsDone, warm.reportPosition, warm.reportLatency,
                         warm.pending ? 1 : 0, get(w.araWarmStartReady), get(w.araWarmStartPosition),
                         get(w.araWarmStartLatency), get(w.araWarmStartMark), get(w.aheadValid),
                         get(w.aheadNextPosition), get(w.aheadLatency), get(w.aheadLoopStart), get(w.aheadLoopEnd)};
        // Several fields changing between two calls raise the count by one, and an unchanged set
        // leaves it as it was. Calling this more often than araLogStatus does loses no line,
        // because the count stays ahead of the one logged last.
        if (status.fields != lastStatusFields) {
            lastStatusFields = status.fields;
            ++statusChanges;
        }
        status.changes = statusChanges;
        return status;
    };
}

std::int64_t AraInstanceRoom::editorRegionCount() const
{
    const ara::AraRenderer* editor = r.extension.getEditorRenderer();
    if (editor == nullptr)
        return 0;
    std::vector<const ara::AraPlaybackRegion6*> all(editor->regions.begin(), editor->regions.end());
    for (const ara::AraRegionSequence6* sequence : editor->sequences)
        if (sequence != nullptr)
            all.insert(all.end(), sequence->regions.begin(), sequence->regions.end());
    // A region can be listed directly and again through its sequence. Sorting brings equal
    // pointers together so that unique can drop them: direct regions A and B plus a sequence with
    // B and C count as 3.
    std::sort(all.begin(), all.end());
    return static_cast<std::int64_t>(std::unique(all.begin(), all.end()) - all.begin());
}

bool AraInstanceRoom::extensionHasController() const noexcept
{
    return r.extension.getDocumentController() != nullptr;
}

// Returns false without a controller or key, otherwise what publishTrackState reports. The cursor
// is the same one araRestoreTrackState fetches with, so publishing and fetching share one record
// of progress.
bool AraInstanceRoom::araPublishTrackState(bool force)
{
    const void* key = araTrackKey();
    if (araController == nullptr || key == nullptr)
        return false;
    return ara::publishTrackState(*araController, key, araStateCursor, mapStateBlob(r.services.trackMap), force);
}

void AraInstanceRoom::araRestoreTrackState()
{
    // A followed track takes precedence over the instance's own key, for the archived state as
    // well as for the map block fetched afterwards.
    const void* key = araFollowKey != nullptr ? araFollowKey : araTrackKey();
    if (araController == nullptr || key == nullptr)
        return;
    // The archived plugin state goes first, so the published map is applied on top of the restored
    // settings. The fetch below still runs when there was nothing to restore; any result other
    // than 2, or an empty block, leaves the map untouched.
    restoreArchivedState(key);
    std::vector<std::uint8_t> block;
    bool ownerless = false;
    if (ara::fetchTrackState(*araController, key, araStateCursor, block, ownerless) != 2 || block.empty())
        return;
    applyMapBlock(block);
}

// Returns 0 once the block is applied, else the code of the refusal, in which case neither the
// input mode nor the engine nor the latency is touched.
std::uint8_t AraInstanceRoom::applyMapBlock(const std::vector<std::uint8_t>& block)
{
    map::MapSession& session = r.services.trackMap;
    StateHeaderResult result;
    checkStateHeader(result, session, block.data(), block.size());
    if (!result.ok) {
        audio::logEvent(event::stateRefused, {instance(), static_cast<int>(result.code)});
        return result.code;
    }
    const AraDocumentPass::Host& host = documentPass->host;
    if (host.applyInputMode)
        host.applyInputMode();
    // The input mode is set before the rebuild so the engines come up with the right lane routing,
    // and the latency is reported after it so the figure belongs to the rebuilt engine. An
    // unprepared session has no rebuild here.
    if (session.prepared != 0)
        session.rebuildEngine(1, 0, 1);
    if (host.reportLatency)
        host.reportLatency();
    return 0;
}

}  // namespace kv6::araside
