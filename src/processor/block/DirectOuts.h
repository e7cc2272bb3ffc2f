#pragma once
// The lanes' direct outputs: each lane with a direct output owns a stereo pair
// of the host buffer. A pair carries the lane's own signal only on the
// full-kit path while the lanes are available; every other block clears it,
// so a pair never keeps stale samples.
#include "processor/block/BlockEntry.h"

#include <array>
#include <cstdint>

namespace kv6::render {

inline constexpr int kDirectOutLanes = 6;

// Where each lane's signal comes from and goes to in one host buffer; built on
// the stack per call. Sources are null when the lane has no output vector,
// destinations when its pair does not fit the buffer.
struct DirectOutMap {
    std::array<const float*, kDirectOutLanes> sourceLeft{};
    std::array<const float*, kDirectOutLanes> sourceRight{};
    std::array<float*, kDirectOutLanes> destLeft{};
    std::array<float*, kDirectOutLanes> destRight{};
    std::int32_t sourceLength = 0;  // frames every source holds
};

// What the direct outputs read of the full-kit transition while it leaves:
// whether the lanes fade out, the samples since leaving began (at the block's
// start) and the transition's lengths.
struct LeaveFadeStatus {
    std::uint8_t laneFade = 0;
    std::int64_t position = 0;
    std::int32_t crossLen = 1;
    std::int32_t settleLen = 0;
    std::int32_t laneFadeLen = 1;
};

// Clears the map, then maps each lane's pair from sample `start` on: its first
// channel plus the block's channel offset (1 inside the mono-wrap view); a pair
// that does not fit is left unmapped. With `takeSources` the sources are the
// output assembly's per-lane pairs. Audio thread, wait-free.
void mapLaneDirectOuts(DirectOutMap& map, const block::BlockEngine& e, juce::AudioBuffer<float>& buffer, int start,
                       bool takeSources) noexcept;

// For every lane with its direct output on: copies `frames` samples of its
// sources into its mapped pair (zeros for a missing source), or clears the
// pair when not copying. Nothing when frames <= 0. Audio thread, wait-free.
void writeLaneDirectOuts(const std::array<host::HostAdapters::DirectOut, kDirectOutLanes>& outs,
                         const DirectOutMap& map, bool copy, int frames) noexcept;

// One segment of the full-kit path: copies the lanes' signals into their pairs
// when the stems are in use and the stage driver found the lanes available,
// else clears the pairs; while the transition leaves with its lane fade the
// copied pairs fall linearly to 0 over the lane fade. Marks the block's pairs
// as written. Nothing at all when no lane has a direct output.
// Audio thread, wait-free.
void writeSegmentDirectOuts(block::BlockEngine& e, bool stemsInUse, juce::AudioBuffer<float>& buffer, int start,
                            int frames, const LeaveFadeStatus* leave) noexcept;

// Marks this block's pairs as already handled, so the block's end leaves them
// as they are. Audio thread, wait-free.
void markDirectOutsDone(block::BlockEngine& e) noexcept;

// The end of every host block (processBlock and processBlockBypassed): pairs
// this block wrote stay; otherwise every mapped pair is cleared for `frames`
// samples. Leaves the written mark clear for the next block. Audio thread,
// wait-free.
void finishDirectOuts(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, int frames) noexcept;

}  // namespace kv6::render
