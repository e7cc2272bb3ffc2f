#pragma once
// Properties of the ARA side's reader of a track's archived state (the "KV6S" block a host
// hands back, its map chunk applied to the map session at the session's own rate), shared
// by the fuzz target and the corpus replay. The input's first byte picks the session's rate
// and whether the block's length field lies; the rest is the map chunk (its frames' CRCs
// made to fit, as the state targets do). A refused block leaves the session's maps as they
// were; an applied one keeps every hit inside its lane's order.
#include "processor/ara/AraTrackState.h"

#include "analysis/map/session/MapSession.h"
#include "state/fuzz/StateFuzzChecks.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kv6::araside::fuzz {

inline std::vector<std::int64_t> mapFrames(const map::MapSession& s)
{
    std::vector<std::int64_t> out;
    for (const auto& record : s.mapStates) {
        out.push_back(record.rate);
        out.push_back(record.length);
        for (const auto& lane : record.lanes) {
            out.push_back(static_cast<std::int64_t>(lane.hits.size()));
            for (const auto& hit : lane.hits)
                out.push_back(hit.frame);
        }
    }
    return out;
}

inline bool checkAraStateInput(const std::uint8_t* raw, std::size_t size)
{
    if (size == 0)
        return true;
    static constexpr std::array<std::int32_t, 4> rates{48000, 44100, 96000, 22050};
    const std::uint8_t options = raw[0];
    const state::Bytes chunk = state::fuzz::withFreshCrcs(raw + 1, size - 1, 0);
    std::vector<std::uint8_t> block(16);
    std::memcpy(block.data(), "KV6S", 4);
    block[4] = 1;
    const std::uint64_t length = chunk.size() + ((options & 0x80) != 0 ? (options & 0x07) : 0);
    for (int i = 0; i < 8; ++i)
        block[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    block.insert(block.end(), chunk.begin(), chunk.end());

    map::MapSession session;
    session.sampleRate = rates[options & 0x03];
    session.prepared = (options & 0x04) != 0 ? 0 : 1;
    map::MapHit hit;
    hit.frame = 48000;
    hit.level = 0.5f;
    hit.lane = 2;
    session.mapStates[1].lanes[2].hits = {hit};
    const std::vector<std::int64_t> before = mapFrames(session);

    StateHeaderResult result;
    checkStateHeader(result, session, block.data(), block.size());
    if (!result.ok)
        return result.code != 0 && !result.text.empty() && mapFrames(session) == before;
    if (result.code != 0)
        return false;
    for (const auto& record : session.mapStates)
        for (const auto& lane : record.lanes)
            for (std::size_t i = 1; i < lane.hits.size(); ++i)
                if (lane.hits[i].frame <= lane.hits[i - 1].frame)
                    return false;
    return true;
}

}  // namespace kv6::araside::fuzz
