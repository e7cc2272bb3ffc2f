/*
 * Drives the analysis of an instance bound to an ARA document, one step per call of araPlanWarmUp.
 * Each tick renews the scope, the roles and the peers, and the analysing instance then compares
 * the document's key with the key of its last results. On a difference it either moves the old
 * results onto the new layout or starts a document pass; segment jobs go out one at a time and
 * come back through araCurvePoll. The planner shares the room, the pass and the session with the
 * rest of the instance, and an analysed key of 0 stands for no results. The scope must be renewed
 * first, since the key, the roles and the peers are read from it.
 */
#include "processor/ara/AraPlanner.h"

#include "analysis/map/passes/AnalysisRuns.h"
#include "analysis/map/records/SpanSets.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/map/session/ProfileStore.h"
#include "ara/AraHostType.h"
#include "audio/preview/PreviewPlayer.h"
#include "ara/RegionRender.h"
#include "ara/SourceReaders.h"
#include "audio/Diag.h"
#include "audio/voices/LaneInstruments.h"
#include "processor/ara/AraDocumentPass.h"
#include "processor/ara/AraInstance.h"
#include "processor/host/HostAdapters.h"
#include "processor/block/BlockEntry.h"
#include "processor/core/EngineCore.h"
#include "processor/shared/SharedServices.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace kv6::araside {

namespace {

// The playback renderer's regions, the editor renderer's tracks and regions.
std::vector<const ara::AraPlaybackRegion6*> rendererRegions(const ara::AraRenderer* r)
{
    // Copies the list, so the caller's walk does not depend on the renderer's own container; no
    // renderer gives an empty list.
    return r != nullptr ? std::vector<const ara::AraPlaybackRegion6*>(r->regions.begin(), r->regions.end())
                        : std::vector<const ara::AraPlaybackRegion6*>{};
}

}  // namespace

// The anchor holds this planner's address and jobs keep weak references to it. Once the planner is
// gone, a late result finds the anchor expired and is dropped. The address also means the planner
// must stay where it was built.
AraPlanner::AraPlanner(AraInstanceRoom& r, AraDocumentPass& p, map::MapSession& s)
    : room(r), pass(p), session(s), anchor(std::make_shared<AraPlanner*>(this))
{
}

bool AraPlanner::aheadHold() const
{
    // Raised by renders ahead of playback until a playing block uses their state.
    return (room.r.blocks.warmUp.aheadHold.load(std::memory_order_relaxed) & 1) != 0;
}

bool AraPlanner::liveOrDrum() const
{
    // Without a callback the mode reads as 2, which counts as neither, so no pass or segment job
    // starts on that ground.
    const float mode = pass.host.inputMode ? pass.host.inputMode() : 2.0f;
    return mode < 1.5f;
}

void AraPlanner::resetHits()
{
    // The processor's callback lock keeps the audio callback out while the hits and the queue are
    // cleared, so that it cannot see one emptied and the other not. The queue is cleared even when
    // the host gives no reset.
    const juce::ScopedLock lock(room.r.processor.getCallbackLock());
    if (host.hitReset)
        host.hitReset();
    map::clearAnalysisQueue(session.analysisQueue);
}

// ------------------------------------------------------------------------------------------------
// Scope, key and role

void AraPlanner::scopeAndKey()
{
    // Builds the new scope in locals and writes it to the room at the end, so an early return
    // leaves the old scope whole. On a track-bound host the tracks come from the playback
    // renderer's regions; otherwise from the editor renderer. With neither, the scope becomes
    // empty.
    const ara::ProcessorAraExtension& x = room.r.extension;
    const bool m = room.r.host.trackBoundHost;
    std::vector<ara::ScopeTrack> scope;
    bool focus = false;
    std::vector<const ara::AraPlaybackRegion6*> regions;
    if (m && x.hasPlaybackRenderer()) {
        std::vector<ara::ScopeTrack> pairs;
        for (const ara::AraPlaybackRegion6* region : rendererRegions(x.getPlaybackRenderer())) {
            if (region == nullptr || region->sequence == nullptr)
                continue;
            pairs.push_back({region->sequence, region->sequence->orderIndex});
            if (std::find(regions.begin(), regions.end(), region) == regions.end())
                regions.push_back(region);
        }
        // Regions without a track leave the scope and the key as they were.
        if (pairs.empty())
            return;
        ara::mergeScopeTracks(scope, pairs, {});
        // With an editor view the instance is keyed by its own link and limited to the renderer's
        // regions; without one the tracks alone decide and the region list is dropped.
        focus = x.hasEditorView();
        if (!focus)
            regions.clear();
    } else if (const ara::AraRenderer* editor = x.getEditorRenderer(); editor != nullptr) {
        std::vector<ara::ScopeTrack> a, b;
        for (const ara::AraRegionSequence6* t : editor->sequences)
            if (t != nullptr)
                a.push_back({t, t->orderIndex});
        for (const ara::AraPlaybackRegion6* region : editor->regions)
            if (region != nullptr && region->sequence != nullptr)
                b.push_back({region->sequence, region->sequence->orderIndex});
        // The tracks given directly go first, so they win over the same track found through a
        // region.
        ara::mergeScopeTracks(scope, a, b);
    }

    // Read before any field below changes, because araTrackKey works from those fields.
    const void* oldKey = room.araTrackKey();
    const ara::AraRegionSequence6* first = scope.empty() ? nullptr : scope.front().track;
    if (oldKey != nullptr) {
        const bool kept = focus ? oldKey == static_cast<const void*>(&room.r.link)
                                : std::any_of(scope.begin(), scope.end(),
                                              [oldKey](const ara::ScopeTrack& t) { return t.track == oldKey; });
        // Must run while the room still holds the old tracks and key; the assignments below
        // replace them.
        if (!kept)
            room.araKeepDepartedTrack(1);
    }
    room.araTracks = std::move(scope);
    room.regionFilterSet = focus;
    room.araRegionFilter = std::move(regions);
    // The key is the focus (the own link, which araTrackKey gives) or the first track.
    room.boundTrack = focus ? nullptr : first;
    // The cursor belongs to the former key's state, so a new key starts from a fresh one.
    if (room.araTrackKey() != oldKey)
        room.araStateCursor = {};
}

void AraPlanner::updateRole()
{
    // Works out the roles from the extension's parts and compares them with the last computed
    // ones, not with the room's. Roles set elsewhere therefore stand until one of the inputs gives
    // a different result.
    const ara::ProcessorAraExtension& x = room.r.extension;
    const bool c = x.getDocumentController() != nullptr;
    const bool w = room.araController != nullptr && room.araHasDocument();
    BoundRoles next = c ? boundRoles(x.hasPlaybackRenderer(), x.hasEditorRenderer(), x.hasEditorView(),
                                     room.r.host.trackBoundHost, room.oldReaperGate, w)
                        : BoundRoles{};
    const auto same = [](const BoundRoles& a, const BoundRoles& b) {
        return a.araRole == b.araRole && a.editorPair == b.editorPair && a.rendersForAra == b.rendersForAra
               && a.alignEnabled == b.alignEnabled;
    };
    // Binding computed the first roles; only a change of what they come from rewrites them.
    if (!rolesComputed) {
        computedRoles = room.roles;
        rolesComputed = true;
    }
    if (same(next, computedRoles))
        return;
    // The room's copy is written outside the lock; the host and block fields below change together
    // under it, so no audio callback sees half of a role change.
    computedRoles = next;
    room.roles = next;
    // The audio thread reads the role.
    const juce::ScopedLock lock(room.r.processor.getCallbackLock());
    room.r.host.araRole = next.araRole;
    room.r.host.araOwnsTimeline = c && next.rendersForAra;
    room.r.blocks.araRole = next.araRole;
    room.r.blocks.editorPair = next.editorPair;
    room.r.blocks.alignEnabled = next.alignEnabled;
}

// ------------------------------------------------------------------------------------------------
// Peers, diagnostics, follow

void AraPlanner::peers()
{
    // Finds an editor-only instance on the same track that is active now and lets the own preview
    // player forward to it. Activity is judged by counters that move, not by any call from the
    // peer.
    ara::AraDocumentController6* c = room.araController;
    const ara::ProcessorAraExtension& x = room.r.extension;
    const void* key = room.araTrackKey();
    ara::AraInstanceLink* self = &room.r.link;
    ara::AraInstanceLink* pick = nullptr;
    std::int64_t count = 0, active = 0;
    const double now = host.nowMs ? host.nowMs() : ara::araNowMs();
    if (c != nullptr && room.r.host.trackBoundHost && x.hasPlaybackRenderer() && !x.hasEditorView()) {
        const std::uint64_t blocks = host.blockCount ? host.blockCount() : 0;
        // The first sighting only stores the count; activity needs a later difference, so a newly
        // seen instance does not count as active at once.
        if (ownActivity.seen && ownActivity.count != blocks)
            ownActivity.changedMs = now;
        ownActivity.seen = true;
        ownActivity.count = blocks;
        // A change at 10000 ms counts as active up to and including 11000 ms. A negative time
        // stands for no change seen yet.
        const auto isActive = [now](const Activity& a) { return a.changedMs >= 0.0 && now - a.changedMs <= 1000.0; };
        if (key != nullptr) {
            for (ara::AraInstanceLink* other : c->instances) {
                if (other == nullptr || other == self || !other->isTrackEditorOnly()
                    || static_cast<const void*>(other->boundTrack()) != key)
                    continue;
                Activity& a = peerActivity[other];
                const std::uint64_t n = other->changeStamp();
                if (a.seen && a.count != n)
                    a.changedMs = now;
                a.seen = true;
                a.count = n;
                ++count;
                active += isActive(a) ? 1 : 0;
            }
            // The peer takes over once the own block count has stood still for more than 500 ms,
            // or at once where the host is flagged aax.
            const bool idle = ownActivity.changedMs < 0.0 || now - ownActivity.changedMs > 500.0;
            if (host.aax || idle)
                for (ara::AraInstanceLink* other : c->instances) {
                    const auto found = peerActivity.find(other);
                    if (found != peerActivity.end() && isActive(found->second)) {
                        pick = other;
                        break;
                    }
                }
        }
    } else {
        // Leaving this arrangement forgets the counters, so old times cannot make a peer look
        // active on return.
        peerActivity.clear();
    }
    // pick is null when no peer qualifies, which also takes down an existing link. With nothing
    // changed the player is left alone and nothing is logged.
    if (pick == room.araSourceInstance || host.ownPreviewPlayer == nullptr)
        return;
    lib::PreviewPlayer* target =
        pick != nullptr && host.previewPlayerOf ? host.previewPlayerOf(pick->processor()) : nullptr;
    // Linked only when the target does not forward itself (setInnerPlayer refuses chains).
    const bool linked = host.ownPreviewPlayer->setInnerPlayer(target) && target != nullptr;
    if (!linked && target != nullptr)
        host.ownPreviewPlayer->setInnerPlayer(nullptr);
    // A refused link is stored as null, so the same pick differs again on the next tick and the
    // link is tried anew. The log carries 2 for that case.
    room.araSourceInstance = linked ? pick : nullptr;
    audio::logEvent(event::sourceInstanceGone, {&room, room.araSourceInstance, room.firstTrackOrder(),
                                                pick != nullptr && !linked ? 2 : 0, count, active});
}

void AraPlanner::drainDiagnostics()
{
    // Needs a controller; araPlanWarmUp has checked it. Everything logged here is taken off the
    // controller, so a second drain finds nothing and no entry is logged twice.
    ara::AraDocumentController6& c = *room.araController;
    // Cuts a 64-bit value to its low 32 bits; the pair is logged as its low half, then its high
    // half.
    const auto i32 = [](std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    if (c.diagPairPending) {
        c.diagPairPending = false;
        audio::logEvent(event::diagPair, {&room, i32(c.diagPair), i32(c.diagPair >> 32)});
    }
    std::vector<ara::AraDocumentController6::DiagSlot> slots;
    for (ara::AraDocumentController6::DiagSlot& slot : c.diagSlots)
        if (slot.values[2] > 0) {
            // Filled slots are copied and emptied first and logged afterwards, so the slots are
            // free again before any logging starts.
            slots.push_back(slot);
            slot = {};
        }
    for (const ara::AraDocumentController6::DiagSlot& slot : slots) {
        diag::EventValues v;
        v.add(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(&room)));
        for (const std::int32_t k : slot.values)
            v.add(k);
        v.add(slot.wide);
        diag::dlog(event::diagSlot, v, "");
    }
    const std::vector<std::array<std::int32_t, 10>> records = std::exchange(c.diagRecords, {});
    for (const std::array<std::int32_t, 10>& record : records) {
        diag::EventValues v;
        v.add(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(&room)));
        for (const std::int32_t k : record)
            v.add(k);
        diag::dlog(event::diagRecord, v, "");
    }
}

void AraPlanner::followDecision()
{
    // Decides whether this track should follow the saved state of another one. The clue is
    // ownership: if a modification played here belongs to another track with an archived state,
    // the first such track becomes the candidate. The caller has checked that the own key is not
    // null.
    ara::AraDocumentController6& c = *room.araController;
    const void* key = room.araTrackKey();
    const auto revisionOf = [&c](const void* k) {
        const auto found = c.archivedStates.find(k);
        // A missing state and a state of revision 0 count alike as nothing to follow.
        return found != c.archivedStates.end() ? found->second.revision : 0;
    };
    std::int64_t regions = 0, withOrigin = 0, elsewhere = 0;
    const void* candidate = nullptr;
    const auto look = [&](const std::vector<const ara::AraPlaybackRegion6*>& list) {
        for (const ara::AraPlaybackRegion6* region : list) {
            if (region == nullptr || region->modification == nullptr)
                continue;
            const ara::AraAudioModification6* m = region->modification;
            if (const auto origin = c.modificationOrigins.find(m); origin != c.modificationOrigins.end()) {
                // A modification with a recorded origin is judged by the origin's owner.
                m = origin->second;
                ++withOrigin;
            }
            ++regions;
            const auto owner = c.modificationOwners.find(m);
            if (owner != c.modificationOwners.end() && owner->second != nullptr && owner->second != key) {
                ++elsewhere;
                if (candidate == nullptr && revisionOf(owner->second) != 0)
                    candidate = owner->second;
            }
        }
    };
    // The two walks may meet the same region twice. The counts serve the log and the test for more
    // than none, so double counting does not alter the decision.
    if (!host.aax)
        if (const ara::AraRenderer* playback = room.r.extension.getPlaybackRenderer(); playback != nullptr)
            look(rendererRegions(playback));
    for (const ara::AraRegionSequence6* t : c.regionSequences)
        if (static_cast<const void*>(t) == key)
            look(t->regions);
    const bool ownState = revisionOf(key) != 0;
    const bool editorSide = std::any_of(c.instances.begin(), c.instances.end(), [key](ara::AraInstanceLink* l) {
        return l != nullptr && static_cast<const void*>(l->boundTrack()) == key
               && l->editorRoles().first;
    });
    // The track's own archived state wins over following, and so does an editor-side instance
    // already bound to the track. Following needs a track-bound host.
    const bool blocked = candidate == nullptr || ownState || editorSide || !room.r.host.trackBoundHost;
    const void* decided = blocked ? nullptr : candidate;
    araFollowChecked = true;
    int code = -1;
    // A new target, or the end of following, discards all progress of restoring from the former
    // one: the applied revision goes to 0, which followReadiness treats as not restored.
    if (decided != room.araFollowKey) {
        room.araFollowKey = decided;
        araFollowing = !blocked;
        araFollowReady = false;
        room.araArchiveRevisionApplied = 0;
        room.araArchiveBlockApplied.clear();
        room.araStateCursor = {};
        room.araRestoredLaneMask = 0;
        araFollowStartMs = host.nowMs ? host.nowMs() : ara::araNowMs();
        code = araFollowing ? 1 : 2;
    } else if (blocked && !ownState && !editorSide && key != araFollowLoggedKey && regions > 0) {
        code = 0;
    }
    if (code < 0)
        return;
    araFollowLoggedKey = key;
    std::int64_t candidateOrder = -1;
    for (const ara::AraRegionSequence6* t : c.regionSequences)
        if (t != nullptr && static_cast<const void*>(t) == candidate)
            candidateOrder = t->orderIndex;
    audio::logEvent(event::followDecision,
                    {&room, code, room.firstTrackOrder(), regions, withOrigin, elsewhere, candidateOrder});
}

void AraPlanner::followReadiness()
{
    // Counts polls in a row without kit loads. Any running load starts the count again, and
    // readiness asks for two idle polls, so a pause between two loads seen by one poll does not
    // pass.
    if (room.r.services.zemLoadJobs() == 0)
        ++room.araFollowIdlePolls;
    else
        room.araFollowIdlePolls = 0;
    // Starts from the restored lanes and adds the kit lanes in mode 2, or the single restored lane
    // otherwise. Mask 000101 with single lane 1 becomes 000111.
    std::uint8_t lanes = room.araRestoredLaneMask;
    if (araPassMode(pass.inputMode()) == 2)
        lanes = static_cast<std::uint8_t>(lanes | room.araRestoredKitPathMask);
    else if (room.araRestoredSingleLane >= 0 && room.araRestoredSingleLane < map::kLaneCount)
        lanes = static_cast<std::uint8_t>(lanes | (1u << room.araRestoredSingleLane));
    araFollowLaneMask = lanes;
    const render::RenderEngine& engine = room.r.engine.renderEngine;
    // Each lane in the mask needs a loaded kit; the loop ends at the first one missing. An empty
    // mask needs none.
    bool kits = true;
    for (int k = 0; k < map::kLaneCount && kits; ++k)
        if ((lanes >> k) & 1u)
            kits = engine.kitCells != nullptr && engine.kitCells->lanes[static_cast<std::size_t>(k)].load() != nullptr;
    // The map session's two ARA job slots: the document pass's jobs and the segment job.
    const bool jobsIdle = pass.araQueuedPasses == 0 && !room.araJobPending;
    const ara::AraPlaybackRenderer6* renderer = ara::asPlaybackRenderer(room.r.extension.getPlaybackRenderer());
    // Worked out anew on each tick, so a job that starts or readers that go stale make the
    // instance not ready again.
    araFollowReady = room.araArchiveRevisionApplied != 0 && session.prepared != 0
                     && engine.stage.analysisSlot.current.load(std::memory_order_acquire) != nullptr
                     && room.araFollowIdlePolls >= 2 && jobsIdle && kits
                     && (renderer == nullptr || !renderer->warmReadersStale());
}

void AraPlanner::araLogFollow()
{
    // The idle count as logged stops at the readiness threshold: one line per
    // change of it, not one every tick while the kit loads stay idle.
    const std::int32_t polls = std::min<std::int32_t>(room.araFollowIdlePolls, 2);
    if (polls == araFollowLoggedPolls)
        return;
    araFollowLoggedPolls = polls;
    const double now = host.nowMs ? host.nowMs() : ara::araNowMs();
    audio::logEvent(event::followState,
                    {&room, polls, araFollowLaneMask, std::max(0.0, now - araFollowStartMs) / 1000.0});
}

// ------------------------------------------------------------------------------------------------
// The tick

void AraPlanner::araPlanWarmUp()
{
    // The tick of the planner. Its exits sort the instances: one without an editor renderer at
    // most refreshes its readers, a follower only restores, a non-primary instance only restores
    // its track state, and what remains analyses. Without a bound controller nothing happens.
    ara::AraDocumentController6* controller = room.araController;
    if (!room.r.host.araBound || controller == nullptr)
        return;
    // Counted before any exit; segmentStep stamps each planned status with this number to find
    // those no longer planned.
    ++ticks;
    scopeAndKey();
    updateRole();
    peers();
    room.araLogStatus();
    drainDiagnostics();

    const ara::ProcessorAraExtension& x = room.r.extension;
    const bool playbackMode = room.r.host.trackBoundHost;
    if (!playbackMode) {
        if (x.getEditorRenderer() == nullptr) {
            // An instance prepared on the light road has no map session to
            // prepare, yet its playback still reads through these readers.
            const bool pollOnly = (room.r.host.araLightMode & 1) != 0;
            if (session.prepared != 0 || pollOnly)
                room.araRefreshSourceReaders();
            return;
        }
    } else {
        // The playback readers, the timeline fingerprint and the warm-up decision.
        if (x.hasPlaybackRenderer())
            playbackWarmStep();
        if (x.hasPlaybackRenderer() && room.araTrackKey() != nullptr)
            followDecision();
        // A follower takes its results from the other track's state and leaves before any analysis
        // step, whether or not it is ready yet.
        if (room.araFollowKey != nullptr) {
            room.araRestoreTrackState();
            followReadiness();
            araLogFollow();
            return;
        }
        // Only the analysing instance goes on.
        if (!ara::isPrimaryInstance(*controller, &room.r.link)) {
            if (room.hasTrackRole())
                room.araRestoreTrackState();
            return;
        }
    }
    if (!trackExchange())
        return;

    // Runs before the check for a prepared session, so the stamps are recorded from the start; it
    // invalidates nothing itself until the session is prepared.
    sourceStamps();
    if (session.prepared == 0)
        return;
    // The tokens are taken first because decide names the cause of a key change by whether any
    // arrived.
    const bool arrived = tokens();
    decide(arrived);
    // Comes after decide, so a pass queued or deferred there keeps this step from starting
    // another.
    awaited();
    // The waiting lane maps run only when no render ahead holds its state and the last ARA render
    // lies more than 250 ms back. The flag is lowered first, so a request made during the run
    // stays for a later tick.
    if (room.araLaneRunPending.load() && !aheadHold() && ara::araNowMs() - ara::lastAraRenderMs.load() > 250.0) {
        room.araLaneRunPending.store(false);
        room.runIdleLaneMaps();
    }
    segmentStep();
    room.araRefreshSourceReaders();
    changed = false;
}

bool AraPlanner::tokens()
{
    // Empties the controller's token list whether or not anything is logged, so the tokens count
    // for one tick only. The result is true when at least one token had a text.
    ara::AraDocumentController6& c = *room.araController;
    std::vector<std::string> texts;
    texts.reserve(c.changeTokens.size());
    for (const ara::AraChangeToken& t : c.changeTokens)
        texts.emplace_back(ara::changeTokenText(t.kind));
    c.changeTokens.clear();
    if (texts.empty())
        return false;
    const ara::TokenCounts n = ara::countChangeTokens(texts);
    if (n.joined.empty())
        return false;
    diag::EventValues v;
    v.add(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(&room)))
        .add(static_cast<std::int64_t>(c.editCount))
        .add(c.audioSources.empty() ? 0 : 1);
    for (const std::int64_t k : n.known)
        v.add(k);
    v.add(n.other);
    diag::dlog(event::changeTokens, v, "");
    return true;
}

// Judged on the focused lane alone, or on lane 0 when the host names none; other lanes may still
// have open spans.
bool AraPlanner::ready() { return ara::laneCovered(session, host.focusedLane ? host.focusedLane() : 0); }

std::vector<ara::LayoutPiece> AraPlanner::currentLayout(std::vector<ara::AraRegionRecord>* recordsOut,
                                                        std::vector<const ara::AraPlaybackRegion6*>* regionsOut)
{
    // Computes the layout without changing the pass. New regions draw their ids from a copy of the
    // counter, so they get numbers the old layout does not hold, which is what lets
    // canCarryResults see them as new.
    std::vector<ara::AraRegionRecord> records;
    std::vector<const ara::AraAudioSource6*> sources;
    std::vector<const ara::AraPlaybackRegion6*> regions;
    ara::araCollectSources(room.araController, room.scope(), room.hostRate(), records, sources, &regions);
    // A look only: the ids of regions new to the document are not handed out.
    ara::RegionIds ids = pass.araRegionIds;
    std::vector<ara::LayoutPiece> layout = ara::buildRegionLayout(room.hostRate(), records, regions, ids);
    if (recordsOut != nullptr)
        *recordsOut = std::move(records);
    if (regionsOut != nullptr)
        *regionsOut = std::move(regions);
    return layout;
}

void AraPlanner::adoptLayout(bool settling)
{
    // Puts the existing results onto the document's present layout without analysing. The gaps go
    // into the session first, then the hit events move, and the region signatures are taken last,
    // from the adopted layout.
    std::vector<ara::AraRegionRecord> records;
    std::vector<const ara::AraAudioSource6*> sources;
    std::vector<const ara::AraPlaybackRegion6*> regions;
    ara::araCollectSources(room.araController, room.scope(), room.hostRate(), records, sources, &regions);
    const ara::AraTimelinePlan plan = ara::planTimeline(records.data(), records.size(), session.spanSets[0].laneEnabled);
    ara::installTimelineGaps(session, plan.gaps);
    pass.araRemapToLayout(records, regions, settling);
    // With the remap's flag: an adopted layout is still settling.
    pass.araUpdateRegionSignatures(settling);
}

bool AraPlanner::mapsFit()
{
    std::vector<ara::AraRegionRecord> records;
    std::vector<const ara::AraAudioSource6*> sources;
    ara::araCollectSources(room.araController, room.scope(), room.hostRate(), records, sources, nullptr);
    // The tolerance grows with the analysis factor: factor 4 gives 1024 samples, and a factor
    // below 1 counts as 1.
    const std::int64_t tolerance = 256 * std::max<std::int64_t>(1, session.analysisFactor);
    // Checks restored or stored maps against the document: each hit of an enabled lane must lie in
    // a region, give or take the tolerance, and the map must end about where the last region ends.
    std::int64_t outside = 0, lastEnd = 0;
    for (const ara::AraRegionRecord& r : records)
        lastEnd = std::max(lastEnd, r.playEnd);
    const map::MapStateRecord& m = session.mapStates[0];
    for (std::size_t lane = 0; lane < m.lanes.size(); ++lane) {
        if (session.spanSets[0].laneEnabled[lane] != 1)
            continue;
        for (const map::MapHit& h : m.lanes[lane].hits) {
            const bool inside = std::any_of(records.begin(), records.end(), [&](const ara::AraRegionRecord& r) {
                return h.frame >= r.playStart - tolerance && h.frame < r.playEnd + tolerance;
            });
            outside += inside ? 0 : 1;
        }
    }
    // An unknown length becomes 0 and so fails. At tolerance 1024, length 480000 against a last
    // end of 480900 fits, since they are 900 apart.
    const std::int64_t length = m.length == map::kUnknownLength ? 0 : m.length;
    return outside == 0 && length > 0 && lastEnd > 0 && std::llabs(length - lastEnd) <= tolerance;
}

void AraPlanner::emptied()
{
    const void* self = &room;
    // With nothing analysed there is nothing to take down; the message goes out once and not on
    // each tick of an empty document.
    if (araAnalysedKey == 0) {
        if (!araEmptyLogged)
            audio::logEvent(event::noDocument, {self});
        araEmptyLogged = true;
        return;
    }
    // Takes down the results of a document that lost its audio. The hits are reset first, so
    // playback does not trigger from maps that are being cleared; the jobs are cancelled before
    // the lengths and ranges are reset.
    resetHits();
    pass.araRemapToLayout({}, {}, false);
    ara::ClearReport report;
    ara::applyTimelinePlan(report, session, ara::AraTimelinePlan{},
                           static_cast<std::int32_t>(session.generation.load() + 1));
    pass.araUpdateRegionSignatures(false);
    // Each valid request is released before the list is cleared; afterwards nothing would name its
    // ranges any more.
    for (const map::LaneRangeRequest& request : pass.araPendingRanges)
        if (request.valid)
            map::releaseLaneRanges(session, request);
    pass.araPendingRanges.clear();
    if (room.araJobRunner != nullptr)
        room.araJobRunner->cancelQueued();
    session.cancelLaneJobs(true);
    pass.araPassGeneration += 1;
    pass.araQueuedPasses = 0;
    // Nothing is awaited any longer, and the present source stamp is noted as seen.
    pass.araAwaited = {false, {}, room.araController->sourceStamp};
    for (map::MapStateRecord& m : session.mapStates)
        m.length = map::kUnknownLength;
    map::resetLaneRanges(session.spanSets[0], 0);
    // The engine is rebuilt before the look-ahead is asked for, and once more if that reports a
    // change, so that the reported latency follows the final state.
    session.rebuildEngine(1, 0, 1);
    // The session's timing from the engine (the detectors' look-ahead).
    if (pass.host.serviceLookAhead && pass.host.serviceLookAhead())
        session.rebuildEngine(1, 0, 1);
    if (pass.host.reportLatency)
        pass.host.reportLatency();
    const bool published = room.araPublishTrackState(false);
    audio::logEvent(event::documentEmptied,
                    {self, araAnalysedKey, report.hitsRemoved, report.eventsRebound, report.staleRanges,
                     report.effectiveLength, published ? 1 : 0});
    // Zeroed after the log line, which still shows the old key. From here on a returning document
    // goes through the first-result step again.
    araAnalysedKey = 0;
    pass.araRerunPending = false;
    pass.araDeferredPass = false;
    araSpanRerun = false;
    pass.araInputModeRerun = false;
    pass.kitModePass = false;
    araEmptyLogged = true;
}

void AraPlanner::decide(bool tokensArrived)
{
    // The steps run in order and share the analysed key: one that adopts the layout sets it to d,
    // and the later steps then see no key change in the same tick. A tick that ends with a key
    // change returns before the re-runs.
    const void* self = &room;
    if (!room.araHasDocument()) {
        emptied();
        return;
    }
    araEmptyLogged = false;
    const std::uint64_t d = ara::araDocumentKey(room.araController, room.scope());
    // Taken once; a step that adopts a layout does not change the answer for the steps after it in
    // this tick.
    const bool isReady = ready();

    // A first result.
    if (araAnalysedKey == 0) {
        const bool restored = araStateRestored.load() || araMapsFromStore;
        // The fit is tested only for a covered lane under a region filter; elsewhere it counts as
        // given.
        const bool fit = (isReady && room.regionFilterSet) ? mapsFit() : true;
        // Restored or stored maps that cover the lane are adopted without a pass, and only on the
        // first try.
        if (!araFirstTried && restored && isReady && fit) {
            araAnalysedKey = d;
            araFirstTried = true;
            adoptLayout(true);
            audio::logEvent(event::firstResultAdopted, {self, d, araStateRestored.load() ? 1 : 0, araMapsFromStore ? 1 : 0});
            pass.araCarryOver = true;
            // The countdown further down already takes one off in this tick, so the settling ends
            // on the thirtieth tick, this one included, unless something renews it.
            pass.araSettlePolls = 30;
        } else if (!araFirstTried && restored && !isReady) {
            // Restored maps with open spans are not thrown away: this flag leads the key-change
            // step below to adopt them and put off the pass that completes them.
            pass.araRerunPending = true;
        } else if (isReady) {
            audio::logEvent(event::firstResultRefused, {self, araFirstTried ? 1 : 0, restored ? 1 : 0, fit ? 1 : 0});
        }
    }

    // A restore request for the analysed key.
    const bool requested = araRestoreRequested.exchange(false);
    const bool q = requested && araAnalysedKey != 0;
    if (q && d == araAnalysedKey) {
        if (isReady)
            araApplyRestoredState();
        else
            araAdoptWithDeferredPass(d, 6);
    }

    // Carry-over: the new layout only adds to the results.
    if (araAnalysedKey != 0 && d != araAnalysedKey && pass.araCarryOver && pass.araSettlePolls > 0 && isReady) {
        std::vector<ara::AraRegionRecord> records;
        const std::vector<ara::LayoutPiece> plan = currentLayout(&records);
        const ara::CarryState state{session.busyRender != 0, &pass.layout, &pass.coveredRanges,
                                    session.mapStates[0].length};
        if (ara::canCarryResults(state, plan, false)) {
            araAnalysedKey = d;
            adoptLayout(true);
            pass.araSettlePolls = 30;
            audio::logEvent(event::carriedOver, {self, d, records.size()});
        }
    }

    // A deferred pass: at the latest on the fourth tick.
    if (pass.araDeferredPass && d == araAnalysedKey) {
        // The counter reads 0, 1, 2, 3 on successive ticks and only 3 exceeds 2, hence the fourth
        // tick. A hold by a render ahead, or the last settling poll, starts the pass earlier.
        const bool late = araDeferredPolls > 2;
        ++araDeferredPolls;
        if (aheadHold() || late || pass.araSettlePolls <= 1)
            pass.araRunDocumentPass(true, {pass.araDeferredReason, 0, 0}, true);
    }

    // Settling.
    if ((pass.araCarryOver || pass.araRerunPending) && d == araAnalysedKey && pass.araSettlePolls > 0) {
        if (--pass.araSettlePolls == 0) {
            pass.araCarryOver = false;
            pass.araRerunPending = false;
            pass.documentSettled = true;
        }
    }

    // A key change.
    if (d != araAnalysedKey) {
        // 1 when the host's notifications explain the change, 2 when only the key shows it.
        const std::int32_t code = tokensArrived ? 1 : 2;
        bool carry = false;
        if (araAnalysedKey != 0 && pass.araRerunPending && pass.araSettlePolls > 0) {
            std::vector<ara::AraRegionRecord> records;
            const std::vector<ara::LayoutPiece> plan = currentLayout(&records);
            const ara::CarryState state{session.busyRender != 0, &pass.layout, &pass.coveredRanges,
                                        session.mapStates[0].length};
            // Unlike the carry-over step, this allows regions past the analysed length, because a
            // pass still follows and covers them.
            carry = ara::canCarryResults(state, plan, true);
        }
        bool run = true;
        // Chooses between adopting with a deferred pass and a full pass now. With no results yet,
        // a pending re-run means restored maps and they are adopted. With results and a pending
        // re-run, the layout must be carriable and no restore requested. In the other cases the
        // pass runs.
        if (araAnalysedKey == 0 || !pass.araRerunPending) {
            if (pass.araRerunPending && !q) {
                araAdoptWithDeferredPass(d, code);
                run = false;
            } else {
                carry = pass.araRerunPending && q;
            }
        } else {
            carry = carry && pass.araSettlePolls > 0;
            if (!q && carry) {
                araAdoptWithDeferredPass(d, 7);
                run = false;
            }
        }
        if (run) {
            resetHits();
            const std::uint64_t previous = araAnalysedKey;
            // The key is set before the pass starts, so the next tick compares against what this
            // pass analyses and does not start it again.
            araAnalysedKey = d;
            araFirstTried = true;
            pass.araRunDocumentPass(true, {code, static_cast<std::int64_t>(previous), static_cast<std::int64_t>(d)},
                                    q || carry);
        }
        // Re-runs wait for a tick on which the key matches; the work started above already answers
        // this one.
        return;
    }

    // Re-runs.
    if (!liveOrDrum())
        return;
    if (pass.araInputModeRerun) {
        pass.araRunDocumentPass(true, {3, 0, 0}, false);
    } else if (araSpanRerun) {
        // Lowered before the test, so the request is used up even when all spans turn out settled.
        araSpanRerun = false;
        if (!map::allSpansSettled(session.spanSets[0]))
            pass.araRunDocumentPass(false, {4, 0, 0}, false);
    }
}

void AraPlanner::awaited()
{
    // Starts another pass once audio that an earlier one waited for can be read. One readable
    // source among the awaited names is enough; empty names are passed over.
    const AraAwaited& a = pass.araAwaited;
    if (!a.waiting || !room.araHasDocument())
        return;
    const ara::AraDocumentController6& c = *room.araController;
    bool readable = false;
    for (const std::string& name : a.names) {
        if (name.empty())
            continue;
        const auto found = std::find_if(c.audioSources.begin(), c.audioSources.end(),
                                        [&name](const ara::AraAudioSource6* s) { return s != nullptr && s->persistentId == name; });
        if (found != c.audioSources.end() && (*found)->access != nullptr && (*found)->access->isValid()) {
            readable = true;
            break;
        }
    }
    // An unchanged source stamp means nothing has happened since the wait was noted. A queued or
    // deferred pass also blocks this, since it would be started on top of one that is already due.
    if (!readable || c.sourceStamp == a.controllerStamp || pass.araQueuedPasses > 0 || !liveOrDrum()
        || pass.araDeferredPass)
        return;
    audio::logEvent(event::awaitedReadable, {&room, a.names.size(), c.sourceStamp});
    ++araAwaitedPasses;
    pass.araRunDocumentPass(false, {0, 0, 0}, false);
}

// ------------------------------------------------------------------------------------------------
// Source stamps

void AraPlanner::sourceStamps()
{
    // Finds sources whose audio changed while the document's layout may have stayed the same, and
    // has the places where they play analysed again.
    ara::AraDocumentController6& c = *room.araController;
    c.touchedSources.clear();
    const ara::AraScope scope = room.scope();
    const bool all = !scope.focusSet && scope.tracks.empty();
    const auto belongs = [&scope](const ara::AraAudioSource6& s) {
        for (const ara::AraAudioModification6* m : s.modifications)
            if (m != nullptr)
                for (const ara::AraPlaybackRegion6* r : m->playbackRegions)
                    if (r != nullptr && scope.admits(*r))
                        return true;
        return false;
    };
    std::map<const ara::AraAudioSource6*, std::int64_t> now;
    std::vector<const ara::AraAudioSource6*> changedSources;
    for (const ara::AraAudioSource6* s : c.audioSources) {
        if (s == nullptr || !(all || belongs(*s)))
            continue;
        const std::int64_t stamp = c.readerStamp(s);
        now[s] = stamp;
        const auto before = araSourceStamps.find(s);
        // A source seen for the first time is no change; it only gets its stamp recorded.
        if (before != araSourceStamps.end() && before->second != stamp)
            changedSources.push_back(s);
    }
    // Replaces the whole map, so sources that left the document or the scope do not leave their
    // addresses behind. This happens before the early return, which makes the present stamps the
    // baseline while the session is unprepared.
    araSourceStamps = std::move(now);
    if (changedSources.empty() || session.prepared == 0)
        return;

    resetHits();
    const double rate = room.hostRate();
    std::vector<ara::SampleRange> ranges;
    std::int64_t marked = 0;
    for (const ara::AraAudioSource6* s : changedSources) {
        for (const ara::AraAudioModification6* m : s->modifications) {
            if (m == nullptr)
                continue;
            for (const ara::AraPlaybackRegion6* r : m->playbackRegions) {
                if (r == nullptr || !scope.admits(*r))
                    continue;
                std::int64_t a = 0, b = 0;
                // Seconds times the rate: a region from 2.0 s for 0.5 s at 48000 Hz gives
                // [96000,120000). A region whose times do not round to a sample is left out.
                if (!ara::roundedSample(r->startInPlaybackTime * rate, a)
                    || !ara::roundedSample((r->startInPlaybackTime + r->durationInPlaybackTime) * rate, b))
                    continue;
                // Collects what is cut from all enabled lanes; an event is then tested against the
                // whole list, whichever lane the cut came from.
                map::SpanList cut;
                for (int lane = 0; lane < map::kLaneCount; ++lane)
                    if (session.spanSets[0].laneEnabled[static_cast<std::size_t>(lane)] == 1)
                        map::cutLaneSpans(session.spanSets[0], lane, a, b, &cut);
                for (map::HitEditEvent& e : session.mapStates[0].events) {
                    // Events already unresolved are skipped, so an event under two overlapping
                    // regions is marked and counted once.
                    if (e.unresolved != 0 || e.lane >= map::kLaneCount)
                        continue;
                    const bool inCut = std::any_of(cut.begin(), cut.end(), [&e](const map::FrameSpan& sp) {
                        return e.frame >= sp.start && e.frame < sp.end;
                    });
                    // Bound again to what the new audio gives.
                    if (inCut) {
                        e.unresolved = 1;
                        ++marked;
                    }
                }
                ranges.push_back({a, b});
            }
        }
    }
    // Merged so that overlapping regions are invalidated and added to the total only once.
    ranges = ara::mergedRanges(std::move(ranges));
    if (!ranges.empty()) {
        // Invalidated first and queued afterwards with the same ranges, so nothing is requested
        // that still counts as settled.
        ara::invalidateRanges(session, ranges);
        pass.queueRangesForAnalysis(room.laneHold(), ranges);
        std::int64_t total = 0;
        for (const ara::SampleRange& r : ranges)
            total += r.end - r.start;
        audio::logEvent(event::rangesInvalidated,
                        {&room, ranges.size(), total, ranges.front().start, ranges.back().end});
    }
    // The rebuild and the pass follow even when the changed source has no usable region and the
    // list is empty.
    session.rebuildEngine(1, 0, 1);
    audio::logEvent(event::stampsChanged, {&room, changedSources.size(), marked});
    pass.araRunDocumentPass(false, {0, 0, 0}, false);
}

// ------------------------------------------------------------------------------------------------
// Segments

void AraPlanner::segmentStep()
{
    // Keeps one status per planned segment and sends out at most one job per tick. The cheap path
    // reuses the last tick's plan while its fingerprint holds; the expensive one cuts the
    // document, prunes the cache and renews the statuses.
    ara::AraDocumentController6* c = room.araController;
    if (room.araJobRunner == nullptr || c == nullptr || session.prepared == 0)
        return;
    const bool analysing = !room.r.extension.hasPlaybackRenderer() || ara::isPrimaryInstance(*c, &room.r.link);
    const bool submitting = analysing && liveOrDrum();
    ara::SegmentCache& cache = pass.segmentCache;
    // An instance that submits nothing still prunes; with an empty cache there is nothing to do at
    // all.
    if (!submitting && cache.records.empty())
        return;
    const double rate = room.hostRate();
    // What the statuses are made of; while it stays, the last tick's statuses hold.
    std::uint64_t hits = 0;
    for (const map::LaneHits& lane : session.mapStates[0].lanes)
        hits += lane.hits.size();
    // Holds what the plan and the statuses depend on. A value the statuses come to depend on must
    // be added here, or a stale plan stays in use.
    const std::array<std::uint64_t, 10> print{c->editCount, c->sourceStamp, session.generation.load(),
                                              session.profileRevision, session.profileStore.added,
                                              session.commitCounter, hits,
                                              static_cast<std::uint64_t>(submitting ? 1 : 0),
                                              std::bit_cast<std::uint64_t>(rate),
                                              reinterpret_cast<std::uintptr_t>(room.araTrackKey())};
    // Packs one lane flag per byte: flags 1, 0, 1 give 0x010001.
    std::uint64_t enabled = 0;
    for (const std::uint8_t on : session.spanSets[0].laneEnabled)
        enabled = enabled << 8 | on;
    // The size is compared too, because araCurvePoll can create an entry for a segment that has
    // left the plan; the difference forces a rebuild that removes it.
    const bool same = segmentPrint == print && segmentLanes == enabled && segmentCut != nullptr
                      && segmentStatusSize == araSegmentStatus.size();
    if (!same) {
        segmentCut = std::make_unique<ara::DocumentCut>(
            ara::cutDocument(c, room.scope(), rate, session.spanSets[0].laneEnabled));
        segmentOrder.clear();
    }
    const ara::DocumentCut& cut = *segmentCut;
    const auto sourceOf = [&cut](std::int32_t i) -> const ara::AraAudioSource6* {
        return i >= 0 && static_cast<std::size_t>(i) < cut.sources.size() ? cut.sources[static_cast<std::size_t>(i)]
                                                                            : nullptr;
    };

    // Pruning: only the segments of the plan keep their windows.
    if (!same && !cache.records.empty()) {
        // Hash and lane together identify a segment. The list is sorted for the binary search in
        // the removal below.
        std::vector<std::pair<std::uint64_t, std::uint8_t>> keep;
        for (const ara::AraPlanSegment& g : cut.plan.segments) {
            if (sourceOf(g.sourceIndex) == nullptr)
                continue;
            ara::SegmentKey key;
            ara::describeSegment(key, c, rate, g, sourceOf(g.sourceIndex));
            keep.emplace_back(ara::segmentKeyHash(key), g.lane);
        }
        std::sort(keep.begin(), keep.end());
        const std::size_t before = cache.records.size();
        std::erase_if(cache.records, [&keep](const ara::SegmentWindows& w) {
            return !std::binary_search(keep.begin(), keep.end(), std::make_pair(w.keyHash, w.lane));
        });
        // A changed count is the sign that the cache's content changed, so unchanged ticks leave
        // its generation alone.
        if (cache.records.size() != before)
            ++cache.generation;
    }
    if (!submitting)
        return;
    if (!same) {

    // The statuses, in plan order.
    const auto consistent = [this](const map::MapHit& h, int lane) {
        // A profile id alone is not enough: the store must still accept it for this lane and
        // frame.
        return h.profileId != 0 && session.profileStore.isValid(h.profileId, lane, h.frame);
    };
    const auto lacking = [&](int lane, std::int64_t a, std::int64_t b) {
        for (const map::MapHit& h : session.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits)
            if (h.frame >= a && h.frame < b && !consistent(h, lane))
                return true;
        return false;
    };
    std::array<bool, map::kLaneCount> attached{};
    bool anyAttached = false;
    // Updated in place: a status keeps its fields while its segment keeps its identity.
    const std::uint64_t stampTick = static_cast<std::uint64_t>(ticks);
    std::vector<std::pair<ara::SegmentStatus*, std::size_t>>& order = segmentOrder;
    order.reserve(cut.plan.segments.size());
    // A new source stamp may have made a source readable, so the waiting times are dropped. The
    // failure count stays, and a further failure goes on from the longer delay.
    const bool retryNow = c->sourceStamp != araSegmentGeneration;
    araSegmentGeneration = c->sourceStamp;
    for (std::size_t i = 0; i < cut.plan.segments.size(); ++i) {
        const ara::AraPlanSegment& g = cut.plan.segments[i];
        if (g.lane >= map::kLaneCount)
            continue;
        const ara::AraAudioSource6* source = sourceOf(g.sourceIndex);
        // Finds the segment's status or creates it. Entries of a std::map keep their address
        // through other insertions and removals, which is why segmentOrder may hold pointers to
        // them.
        ara::SegmentStatus& status =
            araSegmentStatus[{source != nullptr ? source->persistentId : std::string(), g.srcStart, g.srcEnd,
                              g.pieceStart, g.lane}];
        status.tick = stampTick;
        status.stamp = source != nullptr ? c->readerStamp(source) : 0;
        status.sampleCount = source != nullptr ? source->sampleCount : 0;
        status.readable = source != nullptr && source->access != nullptr && source->access->isValid();
        // -1 asks for the curve alone; a generation set below means the job should deliver hit
        // profiles for it as well.
        status.generation = -1;
        if (retryNow)
            status.retryAtMs = 0.0;
        if (lacking(g.lane, g.pieceStart, g.pieceEnd) && !attached[g.lane]) {
            attached[g.lane] = true;
            // The call stands left of the || on purpose: the other way round, an earlier success
            // would skip the remaining lanes. Each lane is tried once per rebuild.
            anyAttached = map::attachHitProfiles(session, g.lane) > 0 || anyAttached;
        }
        // Tested again because attaching may have filled the missing profiles, which spares the
        // job.
        if (lacking(g.lane, g.pieceStart, g.pieceEnd))
            status.generation = static_cast<std::int64_t>(session.generation.load());
        order.emplace_back(&status, i);
    }
    // Drops segments no longer planned. Those in the order list all carry this tick's stamp, so
    // their pointers stay valid.
    std::erase_if(araSegmentStatus, [stampTick](const auto& entry) { return entry.second.tick != stampTick; });
    if (anyAttached)
        session.rebuildEngine(1, 0, 1);
    // Stores the values read before attaching; if attaching moved one of them, the next tick
    // builds the statuses again.
    segmentPrint = print;
    segmentLanes = enabled;
    segmentStatusSize = araSegmentStatus.size();
    }
    const std::vector<std::pair<ara::SegmentStatus*, std::size_t>>& order = segmentOrder;

    // One urgent job a tick, none while one is out.
    if (!room.araHasDocument() || room.araJobPending || araSegmentStatus.empty())
        return;
    // On these hosts the jobs wait while the transport plays or a source is being analysed.
    if (ara::hostIsCubaseOrNuendo() && (c->transportPlaying.load() != 0 || c->analysingSource.load() != nullptr))
        return;
    const double now = ara::araNowMs();
    for (const auto& [entry, index] : order) {
        ara::SegmentStatus& status = *entry;
        const ara::AraPlanSegment& g = cut.plan.segments[index];
        // Done holds only for the audio it was reached with: a result at stamp 4 no longer counts
        // once the source is at 5. If profiles are wanted, their generation must match as well.
        const bool done = status.done && status.doneStamp == status.stamp && status.doneCount == status.sampleCount
                          && (status.generation < 0 || status.doneGeneration == status.generation);
        if (!status.readable || status.sampleCount <= 0 || g.srcEnd <= g.srcStart || done
            || (status.retryAtMs > 0.0 && status.retryAtMs > now))
            continue;
        std::unique_ptr<AraSegmentJob> job =
            pass.makeSegmentJob(g, cut.sources, araPassMode(pass.inputMode()));
        // No job could be made: the segment gets a retry time like a failed one, and the others
        // wait for the next tick.
        if (job == nullptr) {
            const ara::AraAudioSource6* source = sourceOf(g.sourceIndex);
            const ara::SegmentStatusKey key{source != nullptr ? source->persistentId : std::string(), g.srcStart,
                                            g.srcEnd, g.pieceStart, g.lane};
            ara::scheduleCurveRetry(araSegmentStatus, key, now);
            return;
        }
        ara::SegmentKey described;
        // Describes the segment as it is at submission; araCurvePoll compares this with the
        // document when the result arrives.
        ara::describeSegment(described, c, room.hostRate(), g, sourceOf(g.sourceIndex));
        ++araSegmentJobsSubmitted;
        status.retryAtMs = 0.0;
        // Raised before submit, since the completion lowers it; the other order could leave it
        // raised with no job out.
        room.araJobPending = true;
        // The completion captures a weak reference and copies, no status pointer, because the
        // planner or the status may be gone by then.
        const std::weak_ptr<AraPlanner*> weak = anchor;
        const std::int64_t v = status.generation;
        room.araJobRunner->submit(
            std::move(job),
            [weak, described, v](ara::AraAnalysisJob6::Result r) {
                if (const auto self = weak.lock())
                    (*self)->araCurvePoll(described, v, r);
            },
            true, ara::hostIsCubaseOrNuendo());
        return;
    }
}

void AraPlanner::araCurvePoll(const ara::SegmentKey& key, std::int64_t v, ara::AraAnalysisJob6::Result& r)
{
    // Lowered before anything else, so every outcome lets the next segment job go out.
    room.araJobPending = false;
    const ara::SegmentStatusKey k{key.name, key.srcStart, key.srcEnd, key.pieceStart, key.lane};
    // Recreates the entry if the segment left the plan while the job ran; segmentStep notices the
    // size and clears it away.
    ara::SegmentStatus& status = araSegmentStatus[k];
    auto* output = dynamic_cast<AraSegmentJob::Output*>(r.output.get());
    if (r.ok != 0 && output != nullptr) {
        // The segment changed during the job. Its result is dropped, and with no retry delay a
        // still planned segment can go out again on the next tick.
        if (!ara::segmentStillCurrent(pass.segmentCheck(), key)) {
            status.done = false;
            status.retryAtMs = 0.0;
            audio::logEvent(event::segmentEdited, {&room, key.lane, key.srcStart, key.srcEnd, key.pieceStart},
                            key.name.c_str());
            return;
        }
        map::LaneScanResult& out = output->run.output;
        ara::storeSegmentWindows(pass.segmentCache, key, out.snapshotFrames, out.snapshots);
        map::copyRunCurve(session, key.lane, out);
        ++session.mapStates[0].revision;
        status.done = true;
        // Stamp and count come from the description at submission, so audio that changed since is
        // not taken for analysed.
        status.doneStamp = static_cast<std::int64_t>(key.sourceStamp);
        status.doneCount = key.sampleCount;
        status.retryAtMs = 0.0;
        status.retryCount = 0;
        audio::logEvent(event::segmentApplied,
                        {&room, key.lane, key.pieceStart, key.pieceEnd, out.frames.size(), r.elapsedSeconds},
                        key.name.c_str());
        if (v >= 0) {
            // Recorded even when no profile attaches, so hits without a match do not send the same
            // segment out again within this generation.
            status.doneGeneration = v;
            const int n = map::attachRunProfiles(session, key.lane, out, output->run.profiles.get());
            audio::logEvent(event::segmentProfiles,
                            {&room, key.lane, key.pieceStart, key.pieceEnd, out.hits.size(), n, r.elapsedSeconds});
            if (n > 0)
                session.rebuildEngine(1, 0, 1);
        }
        return;
    }
    status.done = false;
    // Status 2 is not counted as a failure: no delay is set and the retry count stays.
    if (r.status == 2) {
        status.retryAtMs = 0.0;
        return;
    }
    const double now = ara::araNowMs();
    const double at = ara::scheduleCurveRetry(araSegmentStatus, k, now);
    audio::logEvent(event::segmentRetry,
                    {&room, key.lane, key.srcStart, key.srcEnd, key.pieceStart, r.status, std::max(0.0, at - now) / 1000.0},
                    key.name.c_str());
}

// ------------------------------------------------------------------------------------------------
// Operations

void AraPlanner::araAdoptWithDeferredPass(std::uint64_t key, std::int32_t reason)
{
    // Keeps the old results on the new layout for now and puts off the pass that completes them.
    // The key moves along, so the next tick sees no change and can reach the deferred-pass step of
    // decide.
    resetHits();
    araAnalysedKey = key;
    araFirstTried = true;
    std::vector<ara::AraRegionRecord> records;
    std::vector<const ara::AraAudioSource6*> sources;
    std::vector<const ara::AraPlaybackRegion6*> regions;
    ara::araCollectSources(room.araController, room.scope(), room.hostRate(), records, sources, &regions);
    pass.araRemapToLayout(records, regions, true);
    pass.araUpdateRegionSignatures(true);
    pass.araCarryOver = false;
    pass.araRerunPending = true;
    // While a pass is already deferred, its first reason stays.
    if (!pass.araDeferredPass) {
        pass.araDeferredReason = reason;
        pass.araDeferredPass = true;
    }
    // A further layout change restarts the wait, so several edits in a row end in one pass.
    araDeferredPolls = 0;
    pass.araSettlePolls = 30;
    audio::logEvent(event::adoptedDeferred, {&room, key, records.size()});
}

void AraPlanner::araApplyRestoredState()
{
    // The restored maps stand as the result, so a pending re-run or deferred pass is dropped. The
    // caller has checked that the analysed key is the document's.
    adoptLayout(true);
    pass.araCarryOver = true;
    pass.araRerunPending = false;
    pass.araDeferredPass = false;
    pass.araSettlePolls = 30;
    audio::logEvent(event::firstResultAdopted,
                    {&room, araAnalysedKey, araStateRestored.load() ? 1 : 0, araMapsFromStore ? 1 : 0});
}

bool AraPlanner::showsLiveCapture(bool standalone) const
{
    // A bound document with audio rules this out whatever the standalone flag says.
    if (room.r.host.araBound && room.araController != nullptr && room.araHasDocument())
        return false;
    return !standalone;
}

bool AraPlanner::isAraInstance(bool standalone) const { return room.r.host.araBound && !standalone; }

bool AraPlanner::reanalyseDocument()
{
    // Starts a full pass on request, with the key unchanged or not. Returns false when the
    // instance is not bound, has no prepared session or controller, or the document holds no
    // audio.
    if (!room.r.host.araBound)
        return false;
    if (room.araController == nullptr || !room.extensionHasController() || session.prepared == 0) {
        audio::logEvent(event::reanalyseNoDocument, {&room});
        return false;
    }
    if (!room.araHasDocument()) {
        audio::logEvent(event::reanalyseNoWork, {&room, passRequested ? 1 : 0});
        return false;
    }
    resetHits();
    audio::logEvent(event::reanalyseDocument, {&room, araPassMode(pass.inputMode()) == 1   ? 0
                                                      : araPassMode(pass.inputMode()) == 0 ? 1
                                                                                           : 2});
    // The present key is stored so that decide does not take the same state for a change and start
    // a second pass.
    araAnalysedKey = ara::araDocumentKey(room.araController, room.scope());
    araFirstTried = true;
    passRequested = true;
    pass.araRunDocumentPass(true, {5, 0, 0}, false);
    return true;
}

void AraPlanner::moveLane(int from, int to)
{
    // Carries the segment statuses and pending requests of one lane over to another, so its
    // finished segments need no new job. Lanes outside 0 to 5 and a move onto itself do nothing.
    if (from < 0 || from > 5 || to < 0 || to > 5 || from == to)
        return;
    ara::SegmentStatusMap moved;
    for (auto& [key, status] : araSegmentStatus) {
        // The target lane's own statuses are dropped to make room: from 1 to 3, the old lane 3
        // goes and lane 1 becomes 3. The lane is part of the sorted key, so the map is built anew
        // and not changed in place.
        if (key.lane == static_cast<std::uint8_t>(to))
            continue;
        ara::SegmentStatusKey k = key;
        if (k.lane == static_cast<std::uint8_t>(from))
            k.lane = static_cast<std::uint8_t>(to);
        moved[k] = status;
    }
    araSegmentStatus = std::move(moved);
    segmentCut.reset();  // the statuses in plan order pointed into the old map
    segmentOrder.clear();
    for (map::LaneRangeRequest& request : pass.araPendingRanges) {
        if (request.lane == from)
            request.lane = static_cast<std::uint8_t>(to);
    }
    changed = true;
}

}  // namespace kv6::araside
