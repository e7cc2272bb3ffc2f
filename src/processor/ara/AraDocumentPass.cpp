/*
 * Runs the analysis of an ARA document: it turns the playback regions into a timeline plan,
 * submits one job per usable segment and commits the results to the map session.
 * araRunDocumentPass starts a pass, makeJob claims the spans and submits, complete takes in each
 * result, and the last one triggers araFinishDocumentPass, which settles the gaps and rebuilds the
 * engine. The pass generation and the count of queued jobs tie these steps together. An armed pass
 * first carries existing hit edits over to the new region layout and invalidates ranges whose
 * region signatures changed.
 */
#include "processor/ara/AraDocumentPass.h"

#include "analysis/map/records/HitEvents.h"
#include "analysis/map/session/MapRuns.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/map/session/ProfileStore.h"
#include "ara/AraSupport.h"
#include "audio/Diag.h"
#include "processor/ara/AraInstance.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::araside {

// The cut points lie halfway between the settings 0, 1 and 2, which give modes 1, 0 and 2. Mode 2
// is the one in which araRunDocumentPass submits no jobs.
int araPassMode(float inputMode) noexcept
{
    if (inputMode < 0.5f)
        return 1;
    if (inputMode < 1.5f)
        return 0;
    return 2;
}

// The anchor is the sole shared owner of a pointer to this object. Job callbacks hold it weakly,
// so a result that arrives after destruction finds nothing to lock.
AraDocumentPass::AraDocumentPass(AraInstanceRoom& r, map::MapSession& s)
    : room(r), session(s), anchor(std::make_shared<AraDocumentPass*>(this))
{
}

AraDocumentPass::~AraDocumentPass() = default;

// Without a host callback the value 2.0 selects mode 2, so no document jobs are submitted.
float AraDocumentPass::inputMode() const { return host.inputMode ? host.inputMode() : 2.0f; }

// A full pass is always armed, meaning that it remaps edits, applies the plan and resets the lane
// ranges. A pass that is not full and not armed skips those steps but still submits jobs for the
// plan's segments, unless the mode is 2.
void AraDocumentPass::araRunDocumentPass(bool full, const AraPassReason& reason, bool settling)
{
    ara::AraDocumentController6* controller = room.araController;
    if (room.araJobRunner == nullptr || session.prepared == 0 || controller == nullptr)
        return;
    const void* self = &room;

    std::vector<ara::AraRegionRecord> records;
    std::vector<const ara::AraAudioSource6*> sources;
    std::vector<const ara::AraPlaybackRegion6*> regions;
    const double rate = room.hostRate();
    ara::araCollectSources(controller, room.scope(), rate, records, sources, &regions);
    const std::array<std::uint8_t, 6> laneOn = session.spanSets[0].laneEnabled;
    const int mode = araPassMode(inputMode());

    std::int32_t code = reason.code;
    std::int64_t previousKey = reason.previousKey, newKey = reason.newKey;
    bool armed = true, s = settling;
    // A deferred pass takes precedence and arms even in mode 2. Otherwise mode 2 stays unarmed,
    // and a rerun after mode 2 arms with its own reason code and without settling.
    if (!full) {
        if (araDeferredPass) {
            code = araDeferredReason;
            previousKey = newKey = 0;
            s = true;
        } else if (mode == 2) {
            armed = false;
        } else if (araInputModeRerun) {
            code = 3;
            previousKey = newKey = 0;
            s = false;
        } else {
            armed = false;
        }
    }

    const ara::AraTimelinePlan plan = ara::planTimeline(records.data(), records.size(), laneOn);

    if (armed) {
        araCarryOver = false;
        araSettlePolls = s ? 30 : 0;
        araRerunPending = s;
        araDeferredPass = false;
        // Runs before the signatures are updated below. Both steps take the same settling flag,
        // and either can mark the document as settled.
        araRemapToLayout(records, regions, s);
        ara::ClearReport report;
        ara::applyTimelinePlan(report, session, plan, static_cast<std::int32_t>(session.generation.load() + 1));
        audio::logEvent(event::passPlanned,
                        {self, code, previousKey, newKey, sources.size(), records.size(), room.editorRegionCount(),
                         plan.length, report.hitsRemoved, report.eventsRebound, report.staleRanges,
                         report.effectiveLength});
        araUpdateRegionSignatures(s);
        // Mode 2 returns before any job or araFinishDocumentPass could rebuild the engine, so
        // stale ranges have to reach it here.
        if (report.staleRanges > 0 && mode == 2)
            session.rebuildEngine(1, 0, 1);
    }

    // Jobs still queued are not cancelled and the generation does not change, so their results
    // still arrive in complete, which releases their ranges because of the abandoned flag. The
    // rerun flag makes the next pass in another mode arm itself.
    if (mode == 2) {
        if (araQueuedPasses > 0)
            araPassAbandoned = true;
        araInputModeRerun = true;
        kitModePass = true;
        room.araPublishTrackState(false);
        audio::logEvent(event::kitPass, {self});
        return;
    }

    araInputModeRerun = false;
    kitModePass = false;
    // Claims of unfinished jobs must be given back before the generation rises, because complete
    // drops results of an older generation without releasing anything. Requests already answered
    // have valid cleared and are passed over.
    for (const map::LaneRangeRequest& request : araPendingRanges)
        if (request.valid)
            map::releaseLaneRanges(session, request);
    araPendingRanges.clear();
    room.araJobRunner->cancelQueued();
    session.cancelLaneJobs(armed);
    // From here on, results of earlier passes are recognised as outdated, so the count can restart
    // at zero without being lowered by them.
    araPassGeneration += 1;
    araQueuedPasses = 0;
    araAwaited.waiting = false;
    araAwaited.names.clear();
    // complete compares this stamp with the controller's current one to tell whether the sources
    // changed during the pass.
    araAwaited.controllerStamp = controller->sourceStamp;
    araPassAbandoned = false;
    araPassJobSeconds = 0.0;
    araPassStartMs = ara::araNowMs();
    audio::logEvent(event::passJobs, {self, sources.size(), records.size(), plan.segments.size(), plan.gaps.size(),
                                      plan.length, inputMode() >= 0.5f ? 1 : 0, armed ? 1 : 0});

    if (armed) {
        // An empty plan gives the maps the largest length instead of 0, while the lane ranges
        // below are reset with the plan's own length.
        const std::int64_t length = plan.length > 0 ? plan.length : std::numeric_limits<std::int64_t>::max();
        for (map::MapStateRecord& m : session.mapStates)
            m.length = length;
        map::resetLaneRanges(session.spanSets[0], plan.length);
        const bool changed = room.araPublishTrackState(false);
        // Gathered for the log entry alone; it does not steer the pass.
        bool empty = true;
        for (const map::MapStateRecord& m : session.mapStates) {
            empty = empty && m.events.empty();
            for (const map::LaneHits& lane : m.lanes)
                empty = empty && lane.hits.empty();
        }
        audio::logEvent(event::passReset, {self, changed ? 1 : 0, empty ? 1 : 0});
    }

    // With nothing to analyse, the pass ends here without araFinishDocumentPass, so the engine and
    // the latency are brought up to date directly.
    if (plan.length < 1) {
        session.rebuildEngine(1, 0, 1);
        refreshLatency();
        return;
    }
    // Results are committed under the next number, for example 8 while the session is at 7. The
    // session takes that number over when araFinishDocumentPass stores it.
    araPassMapGeneration = static_cast<std::int32_t>(session.generation.load() + 1);
    araPassGaps = plan.gaps;
    for (const ara::AraPlanSegment& g : plan.segments)
        makeJob(g, sources, mode);
    // makeJob may skip every segment, and then no completion would arrive to finish the pass.
    if (araQueuedPasses == 0)
        araFinishDocumentPass();
}

// Builds a job that carries its own settings and cancel flag, or returns null when its readers
// cannot be prepared. It touches no session spans and no pass counters, so a null result needs no
// undoing.
std::unique_ptr<AraSegmentJob> AraDocumentPass::makeSegmentJob(const ara::AraPlanSegment& g,
                                                               const std::vector<const ara::AraAudioSource6*>& sources,
                                                               int mode)
{
    // A negative or too large index yields null instead of reading outside the vector.
    const auto at = [&sources](std::int32_t i) -> const ara::AraAudioSource6* {
        return i >= 0 && static_cast<std::size_t>(i) < sources.size() ? sources[static_cast<std::size_t>(i)] : nullptr;
    };
    const ara::AraAudioSource6* source = at(g.sourceIndex);
    const ara::AraAudioSource6* previous = at(g.prevSourceIndex);

    auto job = std::make_unique<AraSegmentJob>();
    fillSegmentJob(*job, g);
    job->sessionRate = room.hostRate();
    job->mode = static_cast<std::uint8_t>(mode);
    job->cancelFlag = std::make_shared<std::atomic<bool>>(false);
    if (host.snapshotLaneSettings)
        host.snapshotLaneSettings(g.lane, job->settings);
    job->passAnalysis = host.analysis ? host.analysis
                                      : [](map::PcmSource& pcm, int lane, const map::LaneScanSettings& settings,
                                           const std::atomic<bool>* stop, ara::AnalysisRunResult& out,
                                           const std::function<void(double)>& progress) {
                                            // The lane is checked before it is narrowed to 8 bits,
                                            // where 256 would turn into lane 0.
                                            if (lane < 0 || lane >= map::kLaneCount)
                                                return false;
                                            return map::runAnalysisPass(pcm, static_cast<std::uint8_t>(lane), settings,
                                                                        false, map::kStandaloneRunBudget, stop, out,
                                                                        progress ? &progress : nullptr);
                                        };
    // A segment without readers (no source, an empty range, no rate or channels) is skipped.
    if (!ara::prepareJobReaders(*job, source, previous))
        return nullptr;
    return job;
}

// Captures the state at the moment of the call. complete holds it against the key described at
// submission to see whether a segment still matches the document.
ara::SegmentCheck AraDocumentPass::segmentCheck() const
{
    ara::SegmentCheck check;
    check.bound = room.extensionHasController();
    check.controller = room.araController;
    check.prepared = session.prepared != 0;
    check.inputMode = inputMode();
    check.hostRate = room.hostRate();
    check.scope = room.scope();
    check.laneOn = session.spanSets[0].laneEnabled;
    return check;
}

void AraDocumentPass::makeJob(const ara::AraPlanSegment& g, const std::vector<const ara::AraAudioSource6*>& sources,
                              int mode)
{
    const ara::AraAudioSource6* source =
        g.sourceIndex >= 0 && static_cast<std::size_t>(g.sourceIndex) < sources.size()
            ? sources[static_cast<std::size_t>(g.sourceIndex)]
            : nullptr;
    const double rate = room.hostRate();
    std::unique_ptr<AraSegmentJob> job = makeSegmentJob(g, sources, mode);
    // Leaving before the claim and the count keeps a skipped segment from holding spans or
    // delaying the end of the pass.
    if (job == nullptr)
        return;

    Ticket ticket;
    ara::describeSegment(ticket.key, room.araController, rate, g, source);
    ticket.request = {g.lane, g.pieceStart, g.pieceEnd, {}, false};
    // For an invalid lane or an empty piece the request stays invalid with no ranges, and nothing
    // is claimed.
    if (g.lane < map::kLaneCount && g.pieceStart < g.pieceEnd) {
        // Unanalysed and stale pieces are collected before the claim, so the request describes the
        // spans as they were. This is what a failed or abandoned job hands back through
        // releaseLaneRanges.
        map::collectLaneSpanPieces(session, g.lane, map::SpanTag::Unanalysed, g.pieceStart, g.pieceEnd,
                                   ticket.request.ranges);
        map::collectLaneSpanPieces(session, g.lane, map::SpanTag::Stale, g.pieceStart, g.pieceEnd,
                                   ticket.request.ranges);
        map::claimLaneSpans(session.spanSets[0], g.lane, g.pieceStart, g.pieceEnd);
        ticket.request.valid = true;
    }
    araPendingRanges.push_back(ticket.request);
    // The list is cleared only when a new pass raises the generation, so this index holds for as
    // long as the ticket's generation is current.
    ticket.index = araPendingRanges.size() - 1;
    ticket.generation = araPassGeneration;
    // Counted before submission, so that the completion always finds its own job in the count.
    araQueuedPasses += 1;

    const std::weak_ptr<AraDocumentPass*> weak = anchor;
    // The job is moved into the runner, so the callback keeps its own shared reference to the work
    // record.
    job->work = std::make_shared<map::finish::Fwk6>();
    std::shared_ptr<map::finish::Fwk6> work = job->work;
    // The throughput key is the rate rounded to a whole number and limited to the 32-bit range;
    // 44099.6 becomes 44100.
    const auto key = static_cast<std::int32_t>(std::clamp(std::llround(rate), 0ll, 2147483647ll));
    room.araJobRunner->submit(
        std::move(job),
        [weak, ticket, work, key](ara::AraAnalysisJob6::Result r) {
            // Kind 1: document-pass jobs; recorded even when the pass is gone.
            if (r.ok != 0 && work != nullptr)
                map::recordThroughput(1, key, *work);
            if (const auto self = weak.lock())
                (*self)->complete(ticket, r);
        },
        false, true);
}

// Takes in one result: it is dropped if outdated, its ranges are released if the pass was
// abandoned or the job failed, and otherwise it is committed. Each result of the current
// generation lowers the count once, whatever its outcome.
void AraDocumentPass::complete(const Ticket& ticket, ara::AraAnalysisJob6::Result& r)
{
    if (ticket.generation != araPassGeneration)
        return;
    const void* self = &room;
    // Marks the request as answered, so the next pass does not release the same ranges again.
    if (ticket.index < araPendingRanges.size())
        araPendingRanges[ticket.index].valid = false;
    araQueuedPasses -= 1;
    // A missing output or one of another type gives null and is handled as a failure below, even
    // if the job reported success.
    auto* output = dynamic_cast<AraSegmentJob::Output*>(r.output.get());
    if (araPassAbandoned) {
        map::releaseLaneRanges(session, ticket.request);
        audio::logEvent(event::passAbandonedResult, {self, r.ok});
    } else if (r.ok == 0 || output == nullptr) {
        map::releaseLaneRanges(session, ticket.request);
        audio::logEvent(event::passJobFailed, {self, r.status});
        // For status 3 the source's name is noted as awaited if the source is gone, its access is
        // absent or invalid, or the source stamp moved since the pass began. A readable source
        // under an unchanged stamp is not waited for.
        if (r.status == 3 && room.araController != nullptr) {
            const ara::AraDocumentController6& c = *room.araController;
            const auto found = std::find_if(c.audioSources.begin(), c.audioSources.end(),
                                            [&](const ara::AraAudioSource6* s) { return s->persistentId == ticket.key.name; });
            const bool readable = found != c.audioSources.end() && (*found)->access != nullptr
                                  && (*found)->access->isValid();
            if (!readable || c.sourceStamp != araAwaited.controllerStamp) {
                araAwaited.waiting = true;
                // Several segments can share one source, so the name is added only once.
                if (std::find(araAwaited.names.begin(), araAwaited.names.end(), ticket.key.name)
                    == araAwaited.names.end())
                    araAwaited.names.push_back(ticket.key.name);
            }
        }
    } else {
        if (!output->run.output.snapshotFrames.empty()) {
            // The windows are cached only while the segment still matches the current document and
            // settings. The analysis result itself is committed below in either case.
            if (ara::segmentStillCurrent(segmentCheck(), ticket.key))
                ara::storeSegmentWindows(segmentCache, ticket.key, output->run.output.snapshotFrames,
                                         output->run.output.snapshots);
        }
        map::commitAnalysisResult(session, ticket.key.lane, output->run.output, ticket.request, araPassMapGeneration,
                                  output->run.profiles.get());
        map::attachHitProfiles(session, ticket.key.lane);
        araPassJobSeconds += r.elapsedSeconds;
        audio::logEvent(event::passCommitted, {self, ticket.key.lane, ticket.request.start, ticket.request.end,
                                               output->run.output.hits.size(), r.elapsedSeconds});
    }
    // Failed and abandoned results count too, so the pass also ends when no job succeeded.
    if (araQueuedPasses == 0)
        araFinishDocumentPass();
}

// Carries the hit edits of both maps from the stored region layout to the one built from the
// current records, then stores the new layout for the next call.
void AraDocumentPass::araRemapToLayout(const std::vector<ara::AraRegionRecord>& records,
                                       const std::vector<const ara::AraPlaybackRegion6*>& regions, bool settling)
{
    if (session.prepared == 0)
        return;
    std::vector<ara::LayoutPiece> next = ara::buildRegionLayout(room.hostRate(), records, regions, araRegionIds);
    // Once set, this stays set; a later settling pass does not clear it.
    if (!settling)
        documentSettled = true;
    // The scope points at coveredRanges itself, so the new pieces may be added only after both
    // remaps have run. The same holds for layout, which both of them read as the old state.
    const ara::RemapScope scope{documentSettled, &coveredRanges};
    ara::RemapReport a, b;
    ara::remapHitEvents(a, session.mapStates[0], layout, next, true, scope);
    ara::remapHitEvents(b, session.mapStates[1], layout, next, false, scope);
    std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
    pieces.reserve(next.size());
    for (const ara::LayoutPiece& piece : next)
        pieces.emplace_back(piece.start, piece.end);
    ara::unionRanges(coveredRanges, pieces);
    layout = std::move(next);
    // Events that were merely identified are logged below but need no new resolution.
    if (a.moved + a.orphaned + a.restored > 0)
        map::resolveAllEvents(session.mapStates[0], session.featureSets[0].features);
    // The second map's events resolve against its hits.
    if (b.moved + b.orphaned + b.restored > 0) {
        session.applyHitEvents();
        if (rebuildAfterEdit == 1)
            session.rebuildEngine(1, 0, 1);
    }
    const std::int64_t moved = a.moved + b.moved, orphaned = a.orphaned + b.orphaned;
    const std::int64_t restored = a.restored + b.restored, identified = a.identified + b.identified;
    if (moved != 0 || orphaned != 0 || restored != 0 || identified != 0)
        audio::logEvent(event::eventsRemapped, {&room, moved, orphaned, restored, identified});
}

// Compares the signatures of the current regions with those of the previous call and drops the
// analysis wherever they differ. It then replaces the stored signatures and covered ranges, so
// each change is acted on once.
void AraDocumentPass::araUpdateRegionSignatures(bool settling)
{
    if (session.prepared == 0)
        return;
    std::vector<ara::AraRegionRecord> records;
    std::vector<const ara::AraAudioSource6*> sources;
    std::vector<const ara::AraPlaybackRegion6*> regions;
    ara::araCollectSources(room.araController, room.scope(), room.hostRate(), records, sources, &regions);
    // A record without a matching region keeps signature 0, and pieces with value 0 are removed
    // below before the comparison.
    std::vector<std::uint64_t> sig(records.size(), 0);
    for (std::size_t i = 0; i < std::min(records.size(), regions.size()); ++i)
        if (regions[i] != nullptr)
            sig[i] = ara::regionSignature(*regions[i], records[i].unstretched);
    std::vector<ara::SignaturePiece> pieces = ara::documentSignature(records, sig);
    if (!settling)
        documentSettled = true;
    std::erase_if(pieces, [](const ara::SignaturePiece& p) { return p.start >= p.end || p.value == 0; });
    std::sort(pieces.begin(), pieces.end(),
              [](const ara::SignaturePiece& a, const ara::SignaturePiece& b) { return a.start < b.start; });

    const auto pairs = [](const std::vector<ara::SampleRange>& in) {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        out.reserve(in.size());
        for (const ara::SampleRange& r : in)
            out.emplace_back(r.start, r.end);
        return out;
    };
    std::vector<ara::SampleRange> ranges;
    ranges.reserve(pieces.size());
    for (const ara::SignaturePiece& p : pieces)
        ranges.push_back({p.start, p.end});
    std::vector<std::pair<std::int64_t, std::int64_t>> covered = pairs(signatureRanges);
    std::vector<ara::SampleRange> changed;
    const std::int32_t rate = session.sampleRate;
    // Positions are in samples, so pieces taken at 44100 Hz cannot be compared with pieces at
    // 48000 Hz. After a rate change the covered ranges are discarded for the same reason.
    if (signaturesValid && signaturesRate == rate) {
        changed = ara::changedRanges(signatures, pieces, documentSettled, signatureRanges);
    } else {
        // The first comparison, or a new rate: nothing to compare with.
        covered.clear();
        signaturesValid = true;
        signaturesRate = rate;
    }
    // Runs after the comparison, which needs the ranges covered up to the previous call.
    ara::unionRanges(covered, pairs(ranges));
    signatureRanges.clear();
    for (const auto& [a, b] : covered)
        signatureRanges.push_back({a, b});
    signatures = std::move(pieces);
    if (!changed.empty()) {
        ara::invalidateRanges(session, changed);
        queueRangesForAnalysis(room.laneHold(), changed);
    }
    // The flags are cleared on every event, but the events are applied again only if at least one
    // was set.
    bool marked = false;
    for (map::HitEditEvent& e : session.mapStates[1].events) {
        marked = marked || e.needsRender != 0;
        e.needsRender = 0;
    }
    if (marked)
        session.applyHitEvents();
    // Dropped analysis always reaches the engines; replayed edits only at 1.
    if (changed.empty() ? marked && rebuildAfterEdit == 1 : rebuildAfterEdit != 0)
        session.rebuildEngine(1, 0, 1);
    if (changed.empty())
        return;
    std::int64_t total = 0;
    for (const ara::SampleRange& r : changed)
        total += r.end - r.start;
    audio::logEvent(event::signatureRangesChanged,
                    {&room, changed.size(), total, changed.front().start, changed.back().end});
}

// Ranges are queued only while bit 0 of the hold is set or liveHeld is true; otherwise the call
// leaves the queue as it was. New ranges are merged with those already waiting.
void AraDocumentPass::queueRangesForAnalysis(std::uint8_t aheadHold, const std::vector<ara::SampleRange>& ranges)
{
    if (ranges.empty() || ((aheadHold & 1) == 0 && !liveHeld))
        return;
    pendingRanges.insert(pendingRanges.end(), ranges.begin(), ranges.end());
    pendingRanges = ara::mergedRanges(std::move(pendingRanges));
}

// Closes a pass once no jobs are outstanding. The gaps are settled and the generation stored
// before the events are resolved and the engine rebuilt, so the rebuild works on the completed
// maps.
void AraDocumentPass::araFinishDocumentPass()
{
    // An abandoned pass only clears its flag; the generation, the maps and the engine are left as
    // they are.
    if (araPassAbandoned) {
        araPassAbandoned = false;
        return;
    }
    ara::settlePassGaps(session, araPassGaps.data(), araPassGaps.size(), araPassMapGeneration);
    session.generation.store(static_cast<std::uint64_t>(araPassMapGeneration));
    map::resolveAllEvents(session.mapStates[0], session.featureSets[0].features);
    session.rebuildEngine(1, 0, 1);
    refreshLatency();
    if (room.araController != nullptr)
        room.araPublishTrackState(false);
    room.runIdleLaneMaps();
    // This is wall time in seconds, 2500 ms giving 2.5, whereas araPassJobSeconds sums the
    // committed jobs and can exceed it if jobs overlap.
    const double elapsed = (ara::araNowMs() - araPassStartMs) * 0.001;
    const bool settled = map::allSpansSettled(session.spanSets[0]);
    const bool settledBound = settled && room.extensionHasController();
    audio::logEvent(event::passFinished, {&room, araPassMapGeneration, settled ? 1 : 0, settledBound ? 1 : 0,
                                          araPassJobSeconds, elapsed});
}

// The look-ahead is serviced first and the engine rebuilt if that returns true, so the latency is
// reported after the change. Either callback may be absent.
void AraDocumentPass::refreshLatency()
{
    if (host.serviceLookAhead && host.serviceLookAhead())
        session.rebuildEngine(1, 0, 1);
    if (host.reportLatency)
        host.reportLatency();
}

}  // namespace kv6::araside
