/*
 * Hands a track the state block of one departed entry. claimDepartedTrack asks
 * matchDepartedEntries for two picks made under the same exclusions but different guards, claims
 * the first and uses the second only to fill the note. matchDepartedEntries refreshes the presence
 * cache, then turns the per-entry info into the bit vectors that pickDepartedCandidate reads.
 * departed, departedInfo, departedClaimed and departedPresence run parallel by index; the info and
 * claimed lists may be shorter than departed, so reads check the length first.
 */
#include "ara/DepartedClaim.h"

#include <algorithm>
#include <set>

namespace kv6::ara {
namespace {

bool bitOf(const std::vector<bool>& bits, std::size_t i) { return i < bits.size() && bits[i]; }

// Each non-empty track id counts once when the candidate lists it.
std::size_t sharedIds(const TrackDescriptor& track, const DepartedTrack& candidate)
{
    std::size_t n = 0;
    for (const std::string& id : track.modificationIds)
        if (!id.empty()
            && std::find(candidate.modificationIds.begin(), candidate.modificationIds.end(), id)
                   != candidate.modificationIds.end())
            ++n;
    return n;
}

std::size_t nonEmptyIds(const DepartedTrack& candidate)
{
    return static_cast<std::size_t>(std::count_if(candidate.modificationIds.begin(), candidate.modificationIds.end(),
                                                  [](const std::string& id) { return !id.empty(); }));
}

// Among the listed candidates: the only one with the track's name, else the
// first with its order index.
template <class List>
DepartedPick byNameOrOrder(const TrackDescriptor& track, const std::vector<DepartedTrack>& candidates, const List& list)
{
    // An unnamed track skips this step, or it would match an unnamed entry. The name must be
    // unique in the list: with two entries called Vox, named ends at 2 and the order index
    // decides, over the whole list and not just those two.
    if (!track.name.empty()) {
        std::size_t named = 0, at = 0;
        for (const std::size_t i : list)
            if (candidates[i].name == track.name) {
                ++named;
                at = i;
            }
        if (named == 1)
            return {at, true};
    }
    for (const std::size_t i : list)
        if (candidates[i].orderIndex == track.orderIndex)
            return {i, true};
    return {};
}

void rebuildPresence(AraDocumentController6& c)
{
    // The cache holds while both the generation and the entry count stand still, so a changed
    // modification or departed id shows here only once presenceGeneration moves.
    if (c.presenceBuiltFor == c.presenceGeneration && c.departedPresence.size() == c.departed.size())
        return;
    std::set<std::string> ids;
    for (const AraAudioSource6* source : c.audioSources) {
        if (source == nullptr)
            continue;
        // The modifications' name field is what departed ids are compared with. Unnamed ones add
        // nothing, so an empty departed id cannot count as present.
        for (const AraAudioModification6* m : source->modifications)
            if (m != nullptr && !m->name.empty())
                ids.insert(m->name);
    }
    c.departedPresence.assign(c.departed.size(), false);
    for (std::size_t i = 0; i < c.departed.size(); ++i)
        c.departedPresence[i] = std::any_of(c.departed[i].modificationIds.begin(), c.departed[i].modificationIds.end(),
                                            [&ids](const std::string& id) { return ids.count(id) != 0; });
    c.presenceBuiltFor = c.presenceGeneration;
    ++c.presenceRebuilds;
}

}  // namespace

DepartedPick pickDepartedCandidate(const TrackDescriptor& track, const std::vector<DepartedTrack>& candidates,
                                   const std::vector<bool>& excluded, const std::vector<bool>& guard, bool strict)
{
    if (candidates.empty())
        return {};
    std::vector<std::size_t> shared(candidates.size(), 0);
    std::size_t bestCount = 0, best = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (bitOf(excluded, i))
            continue;
        shared[i] = sharedIds(track, candidates[i]);
        // Strictly greater, so the earliest index keeps the lead: shared counts of 1, 3, 3 leave
        // best at 1.
        if (shared[i] > bestCount) {
            bestCount = shared[i];
            best = i;
        }
    }
    // The guard is not consulted once ids are shared, so a guarded entry can still go to a track
    // that holds its ids.
    if (bestCount > 0) {
        if (!strict)
            return {best, true};
        std::vector<std::size_t> tied;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (!bitOf(excluded, i) && shared[i] == bestCount)
                tied.push_back(i);
        if (const DepartedPick pick = byNameOrOrder(track, candidates, tied); pick.found)
            return pick;
        std::size_t fewest = tied.front();
        // The entry's non-empty ids beyond the shared count. The min keeps the unsigned
        // subtraction from wrapping: a track that lists one id twice can share 2 with an entry of
        // one id, which gives 1 - min(1, 2) = 0.
        const auto extra = [&](std::size_t i) { return nonEmptyIds(candidates[i]) - std::min(nonEmptyIds(candidates[i]), shared[i]); };
        for (const std::size_t i : tied)
            if (extra(i) < extra(fewest))
                fewest = i;
        return {fewest, true};
    }
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (!bitOf(excluded, i) && !bitOf(guard, i))
            open.push_back(i);
    return byNameOrOrder(track, candidates, open);
}

DepartedMatch matchDepartedEntries(AraDocumentController6& c, const TrackDescriptor& track,
                                   const std::vector<const AraRegionSequence6*>& scopeTracks, AraInstanceLink* link)
{
    DepartedMatch m;
    // The track counts as known unless a recorded, unsealed set and a non-empty scope allow the
    // check; then one non-null scope track in the set is enough.
    if (!c.knownTracksSealed && c.knownTracksRecorded && !scopeTracks.empty())
        m.trackKnown = std::any_of(scopeTracks.begin(), scopeTracks.end(), [&c](const AraRegionSequence6* t) {
            return t != nullptr && std::find(c.knownTracks.begin(), c.knownTracks.end(), t) != c.knownTracks.end();
        });
    const AraRegionSequence6* ownKey = nullptr;
    std::uint64_t ownOrder = c.registrationCounter;
    if (link != nullptr) {
        ownKey = link->boundTrack();
        if (const auto it = c.registrationNumbers.find(link); it != c.registrationNumbers.end())
            ownOrder = it->second;
    }
    rebuildPresence(c);
    const std::size_t n = c.departed.size();
    std::vector<bool> excluded(n), guardStrict(n), guardLoose(n);
    for (std::size_t i = 0; i < n; ++i) {
        const DepartedTrackInfo none;
        const DepartedTrackInfo& info = i < c.departedInfo.size() ? c.departedInfo[i] : none;
        bool eligible = link != nullptr;
        if (eligible) {
            // A reservation for a track overrides both the order number and the refusals. The
            // binary search needs refusedTracks sorted by pointer.
            if (info.reservedTrack != nullptr)
                eligible = ownKey == info.reservedTrack;
            else if (ownOrder < info.minOrder)
                eligible = false;
            else
                eligible = !std::binary_search(info.refusedTracks.begin(), info.refusedTracks.end(), ownKey);
        }
        // For an unknown track every entry counts as present, so the strict guard leaves shared
        // ids as the only way to a pick. The loose guard ignores presence, which is how v and w
        // can differ.
        const bool present = m.trackKnown ? bitOf(c.departedPresence, i) : true;
        excluded[i] = bitOf(c.departedClaimed, i) || info.excluded || (info.reserved && !eligible);
        guardStrict[i] = info.strictMatch || info.reserved || present;
        guardLoose[i] = info.strictMatch || info.reserved;
    }
    m.v = pickDepartedCandidate(track, c.departed, excluded, guardStrict, true);
    m.w = pickDepartedCandidate(track, c.departed, excluded, guardLoose, true);
    return m;
}

void claimDepartedTrack(DepartedClaim& claim, AraDocumentController6& c, const TrackDescriptor& track,
                        const std::vector<const AraRegionSequence6*>& scopeTracks, ClaimNote* note,
                        AraInstanceLink* link)
{
    claim = {};
    if (c.departedOpen == 0)
        return;
    const DepartedMatch m = matchDepartedEntries(c, track, scopeTracks, link);
    // w can be empty although v is found: an entry held back by the strict guard alone may carry
    // the same name, which then is no longer unique. That counts as agreement.
    const bool agree = !m.w.found || (m.v.found && m.w.index == m.v.index);
    if (m.v.found) {
        const std::size_t k = m.v.index;
        // The claimed bits may lag behind the entries, so they grow before the write.
        if (c.departedClaimed.size() < c.departed.size())
            c.departedClaimed.resize(c.departed.size(), false);
        c.departedClaimed[k] = true;
        --c.departedOpen;
        claim.stateBlock = std::move(c.departed[k].stateBlock);
        // A moved-from vector has an unspecified value; clearing it leaves the claimed entry
        // definitely empty.
        c.departed[k].stateBlock.clear();
        if (k < c.departedInfo.size()) {
            const DepartedTrackInfo& info = c.departedInfo[k];
            claim.keep = info.strictMatch;
            claim.remapPairs = info.remapPairs;
            claim.reserved = info.reserved;
        }
        claim.found = true;
    }
    // Disagreement implies that w was found, so its index is valid here even when nothing was
    // claimed.
    if (note != nullptr && !agree) {
        const DepartedTrack& w = c.departed[m.w.index];
        note->made = true;
        note->trackNew = !m.trackKnown;
        note->nameMatched = !track.name.empty() && track.name == w.name;
        note->orderIndex = w.orderIndex;
    }
}

}  // namespace kv6::ara
