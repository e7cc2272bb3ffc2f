#pragma once
// Hit profiles: the 2304 samples (at the analysis rate) that end at a hit's
// frame. They live in a fixed-capacity ring store and hits refer to them by
// id; a later profile landing in the same slot silently invalidates older
// references. Also the attachment of stored profiles to a lane's hits and the
// onset and level measurement done there.
#include "analysis/map/records/MapRecords.h"

#include <cstdint>
#include <vector>

namespace kv6::map {

class MapSession;

class ProfileStore {
public:
    static constexpr std::uint64_t kSessionCapacity = 29127;

    struct Entry {
        std::int32_t id = 0;
        std::int32_t lane = 0;
        std::int64_t frame = 0;
        std::int64_t sequence = 0;
    };

    // A capacity of 0 counts as 1; storage grows on use. Any thread, wait-free.
    explicit ProfileStore(std::uint64_t capacity = kSessionCapacity) noexcept : capacity(capacity == 0 ? 1 : capacity) {}

    // Stores 2304 floats (zeros for a null profile) and returns the id: 1, 2, ...
    // up to 0xFFFFFFFF (-1 as signed), then 1 again; 0 is never handed out.
    // One owner at a time. Any thread, allocates.
    std::int32_t add(int lane, std::int64_t frame, const float* profile);

    // True when the id's slot holds exactly that id, lane and frame.
    // Any thread, wait-free.
    bool isValid(std::int32_t id, int lane, std::int64_t frame) const noexcept;

    // The slot of an id (computed on the id as unsigned 32 bits).
    // Any thread, wait-free.
    std::uint64_t slotOf(std::int32_t id) const noexcept;
    // The 2304 samples of a valid id, else null. Any thread, wait-free.
    const float* samplesOf(std::int32_t id, int lane, std::int64_t frame) const noexcept;
    // The entry in an id's slot, or null when the slot was never used.
    // Any thread, wait-free.
    const Entry* entryOf(std::int32_t id) const noexcept;

private:
    float* slotSamples(std::uint64_t slot) noexcept;
    const float* slotSamples(std::uint64_t slot) const noexcept;

public:
    std::uint64_t capacity;
    // 2304 floats per slot, in chunks of kChunkSlots slots made when first used:
    // growing never copies the profiles already stored.
    static constexpr std::uint64_t kChunkSlots = 128;
    std::vector<std::vector<float>> chunks;
    std::vector<Entry> entries;
    std::int32_t nextId = 1;
    std::uint64_t added = 0;
};

// A record the ARA analysis pass adds to the session: a lane's sorted hit frames
// in [start, end) with 2304 floats each.
struct ProfileSource {
    std::uint8_t lane = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::vector<std::int64_t> frames;
    std::vector<float> profiles;
};

// Attaches stored profiles of the session's profile sources to the lane's hits
// of map state 0 that have none, in at most 16 rounds and within the budget of
// one store capacity per map revision. Returns how many hits got a profile.
// Message thread; allocates.
int attachHitProfiles(MapSession& session, int lane);

// Gives the lane's hit at exactly `frame` the profile `id` (valid for it);
// measures its onset when unknown. 1 when attached, else 0.
// Message thread; allocates.
int attachProfileToHit(MapSession& session, int lane, std::int64_t frame, std::int32_t id);

// Fills a hit's onsetIndex and rms from its valid profile, unless the previous
// hit leaves no room. Message thread, wait-free.
void measureHitOnset(MapSession& session, int lane, MapHit& hit);

}  // namespace kv6::map
