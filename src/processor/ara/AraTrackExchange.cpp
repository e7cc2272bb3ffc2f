/*
 * Runs one instance's exchange with the document controller: it refreshes the track descriptor,
 * tries to take over a departed track's state, reports playback facts and finally trades map
 * blocks with the store. The order matters, because the claim is matched against the descriptor
 * made just before it. A pass that restores a departed state ends there, so tails, archive and
 * maps wait for a later pass. The steps share the track key, under which the controller files
 * archived states and tails. Values kept from earlier passes (counters, a fingerprint, the last
 * block) keep unchanged data from being sent again.
 */
#include "processor/ara/AraTrackExchange.h"

#include "analysis/map/records/SpanSets.h"
#include "analysis/map/session/MapSession.h"
#include "audio/Diag.h"
#include "audio/voices/LaneInstruments.h"
#include "processor/ara/AraInstance.h"
#include "processor/ara/AraLayout.h"
#include "processor/ara/AraPlanner.h"
#include "processor/core/EngineCore.h"
#include "processor/host/HostAdapters.h"
#include "processor/shared/SharedServices.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kv6::araside {

double longestSampleSeconds(const voices::LaneInstruments* cells) noexcept
{
    if (cells == nullptr)
        return 0.0;
    // The layers share the instrument's rate, so the longest is found in frames and divided once:
    // layers of 48000 and 96000 frames at a rate of 48000 give 2.0 s.
    const auto seconds = [](const Instrument* instrument) {
        if (instrument == nullptr || instrument->samples.empty() || instrument->playbackRate <= 0)
            return 0.0;
        std::uint64_t frames = 0;
        for (const InstrumentSample& layer : instrument->samples)
            frames = std::max(frames, layer.frames);
        return static_cast<double>(frames) / static_cast<double>(instrument->playbackRate);
    };
    double longest = 0.0;
    for (int lane = 0; lane < voices::kKitLanes; ++lane) {
        const auto k = static_cast<std::size_t>(lane);
        longest = std::max(longest, seconds(cells->lanes[k].load()));
        for (const voices::LaneInstrumentCell& cell : cells->stacks[k])
            longest = std::max(longest, seconds(cell.load()));
    }
    return longest;
}

double storedTail(double longestSeconds) noexcept
{
    // Written as a negated comparison so that NaN also takes the 4.0 and never reaches the clamp.
    if (!(longestSeconds > 0.0))
        return 4.0;
    return std::clamp(longestSeconds, 0.5, 8.0);
}

bool tailMoved(double before, double after) noexcept
{
    // In doubles 2.05 - 2.00 falls short of 0.05: whole milliseconds compare exactly.
    const long long a = std::llround(before * 1000.0), b = std::llround(after * 1000.0);
    // The absolute difference lets a shrinking tail count as much as a growing one.
    return std::llabs(b - a) >= 50;
}

namespace {

// One event, or one hit in a lane of some state, makes the session non-empty; a session without
// states counts as empty. storedMaps relies on this to choose between restoring and publishing.
bool mapsEmpty(const map::MapSession& session)
{
    for (const map::MapStateRecord& m : session.mapStates) {
        if (!m.events.empty())
            return false;
        for (const map::LaneHits& lane : m.lanes)
            if (!lane.hits.empty())
                return false;
    }
    return true;
}

}  // namespace

// Returns false only when a departed state was taken over in this call; having no controller
// counts as a normal, finished pass.
bool AraPlanner::trackExchange()
{
    if (room.araController == nullptr)
        return true;
    const bool analysing = room.isTrackEditorWithoutView();
    updateTrackDescriptor(analysing);
    if (restoreDeparted(analysing))
        return false;
    // The playback exchange files the tail and the archived state under the track key, so it must
    // not run with a null one.
    if (room.r.host.trackBoundHost && room.araTrackKey() != nullptr)
        playbackExchange();
    storedMaps();
    return true;
}

void AraPlanner::updateTrackDescriptor(bool analysing)
{
    const ara::AraDocumentController6& c = *room.araController;
    const void* key = room.araTrackKey();
    TrackDescriptorState& d = araTrackDescriptor;
    if (key == nullptr || !analysing)
        return;
    // While the track, the edit count and the track counter all stand still, the descriptor cannot
    // be out of date by these measures and is kept.
    if (d.made && key == d.key && c.editCount == d.editCount && c.trackCounter == d.trackCounter)
        return;
    std::vector<std::string> ids = room.renderedSourceNames();
    // An empty name list for a track already described keeps the earlier descriptor; a new track
    // or the first run accepts the empty list as it is.
    if (!ids.empty() || key != d.key || !d.made) {
        d.descriptor.modificationIds = std::move(ids);
        d.descriptor.name = room.boundTrackName();
        d.descriptor.orderIndex = room.firstTrackOrder();
    }
    // The counters are noted even when the old descriptor was kept, so the next attempt waits for
    // another edit.
    d.key = key;
    d.editCount = c.editCount;
    d.trackCounter = c.trackCounter;
    d.made = true;
}

// Cheap tests come first: the loop only asks whether some unclaimed entry could go to this track,
// and claimDepartedTrack then makes the choice. Once araDepartedRestored is set, no further claim
// is tried.
bool AraPlanner::restoreDeparted(bool analysing)
{
    ara::AraDocumentController6& c = *room.araController;
    const void* key = room.araTrackKey();
    if (araDepartedRestored || key == nullptr || c.departedOpen == 0)
        return false;
    // A link without a registration number of its own is measured with the counter's present
    // value.
    std::uint64_t own = c.registrationCounter;
    if (const auto it = c.registrationNumbers.find(&room.r.link); it != c.registrationNumbers.end())
        own = it->second;
    bool passes = false;
    for (std::size_t i = 0; i < c.departed.size() && !passes; ++i) {
        // The three lists may differ in length: an entry without a claimed flag counts as
        // unclaimed, and one without info gets a default record.
        if (i < c.departedClaimed.size() && c.departedClaimed[i])
            continue;
        const ara::DepartedTrackInfo none;
        const ara::DepartedTrackInfo& info = i < c.departedInfo.size() ? c.departedInfo[i] : none;
        const auto* track = static_cast<const ara::AraRegionSequence6*>(key);
        // A reservation for another track blocks the entry. One that names no track lets this
        // instance through if its number has reached minOrder and the track was not refused: with
        // minOrder 5, number 4 fails and 5 goes on to the refusal test. The binary search needs
        // refusedTracks sorted.
        passes = !info.reserved || info.reservedTrack == key
                 || (info.reservedTrack == nullptr && info.minOrder <= own
                     && !std::binary_search(info.refusedTracks.begin(), info.refusedTracks.end(), track));
    }
    if (!passes || !analysing)
        return false;

    std::vector<const ara::AraRegionSequence6*> scopeTracks;
    for (const ara::ScopeTrack& t : room.araTracks)
        scopeTracks.push_back(t.track);
    ara::DepartedClaim claim;
    ara::ClaimNote note;
    const ara::TrackDescriptor& track = araTrackDescriptor.descriptor;
    ara::claimDepartedTrack(claim, c, track, scopeTracks, &note, &room.r.link);
    if (note.made && !araClaimNoteLogged) {
        araClaimNoteLogged = true;
        audio::logEvent(event::claimNote, {&room, note.trackNew ? 1 : 0, note.nameMatched ? 1 : 0, track.orderIndex,
                                           note.orderIndex});
    }
    if (!claim.found)
        return false;
    araDepartedRestored = true;
    araDepartedKeep = claim.keep;
    if (room.restoreStateBytes)
        room.restoreStateBytes(claim.stateBlock);
    std::size_t remapped = 0;
    // The ids are remapped after the state bytes were handed over, so the pairs act on the session
    // as that call left it.
    if (!claim.remapPairs.empty())
        remapped = session.remapEntryIds(claim.remapPairs.data(), claim.remapPairs.data() + claim.remapPairs.size());
    audio::logEvent(event::departedRestored, {&room, claim.stateBlock.size(), track.orderIndex, claim.keep ? 1 : 0,
                                              remapped, claim.reserved ? 1 : 0});
    return true;
}

void AraPlanner::playbackExchange()
{
    ara::AraDocumentController6& c = *room.araController;
    const void* key = room.araTrackKey();

    // Maps: published again whenever a new lane analysis was published; the
    // slot's serial, unlike the analysis' address, never repeats.
    const auto& slot = room.r.engine.renderEngine.stage.analysisSlot;
    // An empty slot reads as 0, so going from a non-zero serial to no analysis also publishes
    // again.
    const std::uint64_t fingerprint =
        slot.current.load(std::memory_order_acquire) == nullptr ? 0 : slot.serial.load(std::memory_order_acquire);
    if (fingerprint != araMapFingerprint) {
        araMapFingerprint = fingerprint;
        room.araPublishTrackState(false);
    }

    // The counter is raised before the test, so counting from 0 the first archive comes on the
    // eighth pass; the full state blob is not built on the passes between.
    if (++araArchivePolls % 8 == 0)
        archiveState();

    // Which modifications this track renders.
    std::vector<const ara::AraPlaybackRegion6*> regions;
    // With a region filter the renderer's own regions decide, and a missing renderer leaves the
    // list empty. Otherwise all regions of this track's sequence count.
    if (room.regionFilterSet) {
        if (const ara::AraRenderer* renderer = room.r.extension.getPlaybackRenderer(); renderer != nullptr)
            regions.assign(renderer->regions.begin(), renderer->regions.end());
    } else {
        for (const ara::AraRegionSequence6* t : c.regionSequences)
            if (t != nullptr && static_cast<const void*>(t) == key)
                regions.insert(regions.end(), t->regions.begin(), t->regions.end());
    }
    std::int64_t notified = 0;
    ara::OwnerContext owners{&c, key, &notified};
    for (const ara::AraPlaybackRegion6* region : regions)
        if (region != nullptr)
            ara::noteModificationOwner(owners, *region);
    if (notified > 0)
        audio::logEvent(event::ownersNotified, {&room, notified, room.firstTrackOrder()});

    // Tails: the document's longest decides how long the host renders past a region.
    double longest = 0.0;
    {
        // The engine mutex covers the measurement only and is released before the host is notified
        // further down.
        const std::lock_guard<std::mutex> lock(room.r.engine.engineMutex);
        longest = longestSampleSeconds(room.r.engine.renderEngine.kitCells.get());
    }
    // This track's value is stored before the maximum is taken, so it takes part: tails of 4.0 and
    // 6.5 make a document tail of 6.5.
    c.trackTails[key] = storedTail(longest);
    double tail = 0.0;
    for (const auto& [k, seconds] : c.trackTails)
        tail = std::max(tail, seconds);
    // Small moves leave documentTail alone, so they add up: from 2.00, a step to 2.04 is ignored,
    // but a further step to 2.08 is 80 ms away and counts.
    if (!tailMoved(c.documentTail, tail))
        return;
    c.documentTail = tail;
    if (!c.notifyContentChanges)
        return;
    std::int64_t count = 0;
    // The tail belongs to the whole document, so regions of other tracks are notified as well.
    for (const ara::AraRegionSequence6* t : c.regionSequences) {
        if (t == nullptr)
            continue;
        for (const ara::AraPlaybackRegion6* region : t->regions)
            if (region != nullptr) {
                c.notifyPlaybackRegionContentChanged(region, 30, true);
                ++count;
            }
    }
    if (count > 0)
        audio::logEvent(event::tailChanged, {&room, longest, tail, count});
}

void AraPlanner::archiveState()
{
    ara::AraDocumentController6& c = *room.araController;
    const void* key = room.araTrackKey();
    std::vector<std::uint8_t> block = room.stateBlobForAraArchive();
    // Two separate comparisons follow: this one against the instance's own last block, to keep the
    // time of the last hash change, and a later one against what the controller holds for the
    // track.
    if (block != araOwnBlockArchived) {
        araOwnBlockArchived = block;
        const std::uint64_t hash = ara::contentKeyBytes(ara::kContentKeyStart, block.data(), block.size());
        if (hash != room.araStateHash) {
            room.araStateHash = hash;
            room.araStateHashChangedMs = host.nowMs ? host.nowMs() : ara::araNowMs();
        }
    }
    ara::ArchivedTrackState& archived = c.archivedStates[key];
    // Indexing creates a missing entry with revision 0, so the first block is stored even if it is
    // empty. The revision rises only with changed content, and block is moved from here, so it
    // must not be read afterwards.
    if (archived.revision == 0 || archived.block != block) {
        archived.block = std::move(block);
        ++archived.revision;
    }
}

void AraPlanner::storedMaps()
{
    ara::AraDocumentController6& c = *room.araController;
    const void* key = room.araTrackKey();
    if (key == nullptr)
        return;
    std::vector<std::uint8_t> block;
    bool ownerless = false;
    const int fetched = ara::fetchTrackState(c, key, room.araStateCursor, block, ownerless);
    if (fetched == 1) {
        audio::logEvent(event::storedBlockEmpty, {&room});
        return;
    }
    if (fetched != 2)
        return;
    const bool empty = mapsEmpty(session);
    int restoreCode = 0, published = 0;
    // A stored block is applied only to a session without maps that has not been restored before;
    // in every other case the session's own maps are offered to the store.
    if (empty && !block.empty() && !araStateRestored.load()) {
        restoreCode = room.applyMapBlock(block);
        // Once a block was applied with code 0 the flag stays set, whatever later blocks return.
        araMapsFromStore = araMapsFromStore || restoreCode == 0;
    } else {
        // This instance's own maps win over a block stored for it.
        published = ara::publishTrackState(c, key, room.araStateCursor, mapStateBlob(session), ownerless) ? 1 : 0;
    }
    audio::logEvent(event::storedMaps, {&room, araStateRestored.load() ? 1 : 0, ownerless ? 1 : 0, empty ? 1 : 0,
                                        restoreCode, published, map::allSpansSettled(session.spanSets[0]) ? 1 : 0});
}

}  // namespace kv6::araside
