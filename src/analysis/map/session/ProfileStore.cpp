/*
 * Keeps hit profiles in a ring of slots and hooks them onto the hits of map state 0.
 * attachHitProfiles looks up the listed hits in the session's sources, adds their samples to the
 * store and passes each new id to attachProfileToHit, which checks it and, where the onset is
 * unknown, has measureHitOnset work it out. A hit keeps only an id, and a newer profile may have
 * taken that slot, so id, lane and frame are compared before samples are handed out. The store
 * takes no lock of its own.
 */
#include "analysis/map/session/ProfileStore.h"

#include "analysis/map/records/Saturating.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/map/signal/OnsetRefine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace kv6::map {
namespace {

// Every profile added anywhere (analysis passes on workers included) gets the
// next number of this counter.
std::atomic<std::int64_t> globalSequence{0};

constexpr int kMostRounds = 16;

}  // namespace

std::uint64_t ProfileStore::slotOf(std::int32_t id) const noexcept
{
    // This is id - 1 modulo 2^32, then modulo the capacity. With 29127 slots, id 1 lands in slot 0
    // and so does id 29128, which replaces it.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)) + 0xFFFFFFFFull) % 0x100000000ull % capacity;
}

float* ProfileStore::slotSamples(std::uint64_t slot) noexcept
{
    return chunks[slot / kChunkSlots].data() + (slot % kChunkSlots) * kProfileLength;
}

const float* ProfileStore::slotSamples(std::uint64_t slot) const noexcept
{
    return chunks[slot / kChunkSlots].data() + (slot % kChunkSlots) * kProfileLength;
}

std::int32_t ProfileStore::add(int lane, std::int64_t frame, const float* profile)
{
    const std::int32_t id = nextId;
    const std::uint64_t slot = slotOf(id);
    if (slot >= entries.size())
        entries.resize(slot + 1);
    const std::uint64_t chunk = slot / kChunkSlots;
    if (chunk >= chunks.size())
        chunks.resize(chunk + 1);
    if (chunks[chunk].empty())
        chunks[chunk].resize(kChunkSlots * kProfileLength);
    // The storage has grown by now, so an allocation that throws uses up no id. The step is done
    // unsigned because the id passes from 2147483647 to -2147483648, and -1 goes to 1 to leave out
    // 0.
    nextId = id == -1 ? 1 : static_cast<std::int32_t>(static_cast<std::uint32_t>(id) + 1u);
    ++added;
    // The sequence starts at 1 and comes from one counter for all stores, so it tells two profiles
    // apart even when they share an id; 0 means nothing was stored.
    entries[slot] = Entry{id, lane, frame, globalSequence.fetch_add(1) + 1};
    float* to = slotSamples(slot);
    if (profile != nullptr)
        std::memcpy(to, profile, kProfileLength * sizeof(float));
    else
        std::fill(to, to + kProfileLength, 0.0f);
    return id;
}

const ProfileStore::Entry* ProfileStore::entryOf(std::int32_t id) const noexcept
{
    const std::uint64_t slot = slotOf(id);
    return slot < entries.size() ? &entries[slot] : nullptr;
}

bool ProfileStore::isValid(std::int32_t id, int lane, std::int64_t frame) const noexcept
{
    const Entry* e = entryOf(id);
    // The test for 0 is needed because an unfilled Entry has id, lane and frame 0 and would match.
    return e != nullptr && e->id == id && e->lane == lane && e->frame == frame && id != 0;
}

const float* ProfileStore::samplesOf(std::int32_t id, int lane, std::int64_t frame) const noexcept
{
    return isValid(id, lane, frame) ? slotSamples(slotOf(id)) : nullptr;
}

void measureHitOnset(MapSession& session, int lane, MapHit& hit)
{
    const float* profile = session.profileStore.samplesOf(hit.profileId, lane, hit.frame);
    if (profile == nullptr || lane < 0 || lane >= kLaneCount)
        return;
    const std::int64_t d = std::max<std::int64_t>(1, session.analysisFactor);
    const double h = static_cast<double>(session.sampleRate) / static_cast<double>(d);
    const std::int64_t c = hit.frame;
    // 20 ms in analysis samples, 882 at a rate of 44100.
    const auto twoPercent = static_cast<std::int64_t>(std::floor(0.02 * h));

    const std::vector<MapHit>& hits = session.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits;
    const std::size_t p = lowerBoundHit(hits, c);
    bool havePrevious = false;
    std::int64_t L = 0;
    if (p > 0) {
        const MapHit& previous = hits[p - 1];
        if (!knownOnset(previous.onsetIndex)) {
            // With the previous onset unknown, its hit frame stands in. At d = 1 and 44100, a hit
            // at 10000 has its window start at 7697, so a previous hit at 6816 or later leaves
            // this one unmeasured.
            const std::int64_t windowStart = sat::add(sat::sub(c, sat::mul(kProfileLength, d)), 1);
            if (windowStart < sat::add(previous.frame, sat::mul(d, twoPercent)))
                return;  // the previous hit sits inside this window
        } else {
            havePrevious = true;
            L = onsetFrameOf(previous.frame, previous.onsetIndex, d);
        }
    }
    std::int64_t cu = c;
    if (d > 1) {
        cu = sat::floorDiv(c, d);
        L /= d;
    }
    std::int64_t o = 0;
    if (havePrevious) {
        // Index in the profile, whose last sample belongs to cu, of the point 20 ms after the
        // previous onset. With that onset at 9000 and cu at 10500 it is 882 - 1500 + 2303 = 1685;
        // a negative result leaves the search starting at 0.
        const std::int64_t v = sat::add(sat::add(twoPercent, sat::sub(L, cu)), kProfileLength - 1);
        if (v > 0)
            o = v;
    }
    if (o > kProfileLength - 1 - 64)
        return;  // no room left for the tail the finder needs
    const double refineRate = session.useProfileRate == 1 ? h : 44100.0;
    const std::int64_t onset =
        std::clamp<std::int64_t>(detect::refineOnset(profile, kProfileLength, o, true, refineRate).index, 0, kProfileLength - 1);
    // The level is the RMS of up to 15 ms from the onset, 662 samples at 44100; an onset at 2000
    // leaves just 304 before the profile ends.
    const std::int64_t v = std::max<std::int64_t>(1, std::llround(0.015 * h));
    const std::int64_t end = std::min<std::int64_t>(onset + v, kProfileLength);
    double sum = 0.0;
    for (std::int64_t k = onset; k < end; ++k)
        sum += static_cast<double>(profile[k]) * profile[k];
    const double level = std::sqrt(sum / static_cast<double>(std::max<std::int64_t>(1, end - onset)));
    hit.onsetIndex = static_cast<std::int32_t>(onset);
    if (hit.rms <= 0.0f)
        hit.rms = static_cast<float>(std::max(level, 0.0));
    ++session.onsetsMeasured;
}

int attachProfileToHit(MapSession& session, int lane, std::int64_t frame, std::int32_t id)
{
    if (lane < 0 || lane >= kLaneCount)
        return 0;
    MapHit* hit = findHit(session.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits, frame);
    if (hit == nullptr)
        return 0;
    if (hit->profileId != 0) {
        const ProfileStore::Entry* held = session.profileStore.entryOf(hit->profileId);
        if (held != nullptr && held->id == hit->profileId) {
            if (held->lane == lane && held->frame == hit->frame)
                return 0;  // the hit keeps its own profile
        }
    }
    if (id == 0 || !session.profileStore.isValid(id, lane, frame))
        return 0;
    // Set before the measurement, because measureHitOnset finds the samples through the hit's
    // profileId.
    hit->profileId = id;
    hit->flags = static_cast<std::uint8_t>(hit->flags & ~kHitProfileStale);
    if (session.enabled == 1 && hit->onsetIndex < 0)
        measureHitOnset(session, lane, *hit);
    return 1;
}

int attachHitProfiles(MapSession& session, int lane)
{
    if (lane < 0 || lane >= kLaneCount || session.profileSources.empty())
        return 0;
    ensureSearchable(session.mapStates[0].lanes[static_cast<std::size_t>(lane)]);
    const std::array<std::uint64_t, 3> now{session.profileSourceChanges[0],
                                           static_cast<std::uint64_t>(static_cast<std::uint32_t>(session.mapStates[0].revision)),
                                           session.profileSourceChanges[1]};
    // The budget counts adds, across lanes and calls, until one of these three numbers changes.
    // Going past one capacity would make the store overwrite profiles added under the same budget.
    if (now != session.attachBudgetKeys) {
        session.attachBudget = 0;
        session.attachBudgetKeys = now;
    }
    const auto& sources = session.profileSources;
    const auto sourceOf = [&sources, lane](std::int64_t frame) -> const ProfileSource* {
        // Finds the last source of the lane that starts at or before the frame, so the sources
        // have to be sorted by lane and then by start.
        const auto after = std::upper_bound(sources.begin(), sources.end(), std::make_pair(lane, frame),
                                            [](const std::pair<int, std::int64_t>& key, const ProfileSource& s) {
                                                return key.first < s.lane || (key.first == s.lane && key.second < s.start);
                                            });
        if (after == sources.begin())
            return nullptr;
        const ProfileSource& s = *std::prev(after);
        return s.lane == lane && s.start <= frame && frame < s.end ? &s : nullptr;
    };

    int total = 0;
    bool stop = false;
    // The list is taken anew each round, because a new profile can take the slot of one that
    // another hit refers to. A round that attaches nothing ends the loop.
    for (int round = 0; round < kMostRounds && !stop; ++round) {
        session.attachScratch.clear();
        session.lowerBoundHit(lane, sat::kMin, sat::kMax, session.attachScratch);
        int attached = 0;
        for (const std::int64_t frame : session.attachScratch) {
            const ProfileSource* s = sourceOf(frame);
            if (s == nullptr)
                continue;
            const auto at = std::lower_bound(s->frames.begin(), s->frames.end(), frame);
            if (at == s->frames.end() || *at != frame)
                continue;
            const auto index = static_cast<std::size_t>(at - s->frames.begin());
            if ((index + 1) * kProfileLength > s->profiles.size())
                continue;  // a source shorter than its frame list
            if (session.attachBudget >= session.profileStore.capacity) {
                stop = true;
                break;
            }
            const std::int32_t id = session.profileStore.add(lane, frame, s->profiles.data() + index * kProfileLength);
            ++session.attachBudget;
            attached += attachProfileToHit(session, lane, frame, id);
        }
        total += attached;
        if (attached == 0)
            break;
    }
    session.attachSeenChange = session.profileSourceChanges[0];
    if (total > 0)
        ++session.attachPasses;
    return total;
}

}  // namespace kv6::map
