/*
 * Rebuilds each lane's suppression lists from the map or the live hits and hands over those that
 * changed. publishSuppressedFrames fills the scratch lists lane by lane, and publishSuppressedLane
 * compares them with the last published copies before making a record. The scratch lists are
 * shared by all lanes, so each lane has to be published before the next is gathered.
 */
#include "audio/detect/SuppressedFrames.h"

#include "analysis/map/session/MapSession.h"

#include <memory>

namespace kv6::map {

// The result points into the session instead of copying its maps and profiles, so it must not
// outlive the session.
SuppressionInputs sessionSuppressionInputs(const MapSession& s) noexcept
{
    SuppressionInputs in;
    in.kitInputMode = s.kitInputMode;
    in.mapSuppression = s.mapSuppression;
    in.committed = &s.mapSet;
    in.live = &s.liveSet;
    in.profileStore = &s.profileStore;
    in.laneEnabled = s.laneEnabled;
    return in;
}

bool hasValidProfile(const ProfileStore* store, const MapHit& hit, int lane) noexcept
{
    return store != nullptr && hit.profileId != 0 && store->isValid(hit.profileId, lane, hit.frame);
}

bool publishSuppressedLane(SuppressionState& state, int lane, std::uint8_t fromMap, SuppressionSlot& slot,
                           std::mutex& handOverMutex)
{
    const auto L = static_cast<std::size_t>(lane);
    if (state.frameScratch == state.publishedFrames[L] && state.windowScratch == state.publishedWindows[L] &&
        fromMap == state.publishedFromMap[L])
        return false;
    // Built before the lock is taken, so the mutex is held for the hand-over alone.
    auto record = std::make_unique<SuppressedFrames>();
    record->frames = state.frameScratch;
    record->windows = state.windowScratch;
    record->fromMap = fromMap;
    {
        const std::lock_guard<std::mutex> lock(handOverMutex);
        slot.publish(std::move(record));
    }
    // Updated only after the hand-over: if allocating the record throws, the lane still counts as
    // changed and the next pass tries again.
    state.publishedFrames[L] = state.frameScratch;
    state.publishedWindows[L] = state.windowScratch;
    state.publishedFromMap[L] = fromMap;
    return true;
}

int publishSuppressedFrames(SuppressionState& state, const SuppressionInputs& in,
                            std::array<SuppressionSlot, kLaneCount>& slots, std::mutex& handOverMutex)
{
    const std::uint8_t m = in.kitInputMode == 1 ? in.mapSuppression : 0;
    int published = 0;
    for (int lane = 0; lane < kLaneCount; ++lane) {
        const auto L = static_cast<std::size_t>(lane);
        // Cleared even for a disabled lane, whose empty lists then replace whatever was published
        // before.
        state.frameScratch.clear();
        state.windowScratch.clear();
        if (m == 1) {
            if (in.committed != nullptr)
                for (const MapHit& h : in.committed->lanes[L].hits)
                    if ((h.flags & 4u) == 0 && !hasValidProfile(in.profileStore, h, lane))
                        state.frameScratch.push_back(h.frame);
        } else if (in.laneEnabled[L] != 0 && in.live != nullptr) {
            const std::int64_t d = in.live->factor();
            for (const MapHit& h : in.live->lanes[L].hits)
                if (h.frame >= 0 && !hasValidProfile(in.profileStore, h, lane))
                    state.frameScratch.push_back(h.frame);
            for (const MapHit& h : in.live->lanes[L].hits) {
                if (h.onsetIndex < 0 || h.onsetIndex >= kProfileLength)
                    continue;
                // The last profile index falls on the hit's frame and each earlier one lies d
                // samples before it. With d = 2, an onset three places before the last index is at
                // frame - 6.
                const std::int64_t onset = h.frame - d * (kProfileLength - 1 - h.onsetIndex);
                if (!in.jobQueued || !in.jobQueued(lane, h.frame, onset))
                    state.windowScratch.emplace_back(h.frame, onset);
            }
        }
        if (publishSuppressedLane(state, lane, m, slots[L], handOverMutex))
            ++published;
    }
    return published;
}

}  // namespace kv6::map
