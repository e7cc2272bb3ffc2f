/*
 * Clears the transport history and returns empty results for the delayed window and the lane
 * inputs. prepareFullKitSegments goes through resetTransportHistory, so a prepared state starts
 * with an empty history. No function here reads the view or writes to the audio buffer.
 */
#include "audio/block/FullKitSegments.h"

#include "runtime/Pending.h"

namespace kv6::render {

// Zeroes the write index, the count and the running time together, so that none of them refers to
// entries from before the reset.
void resetTransportHistory(TransportHistory& history) noexcept
{
    history.write = 0;
    history.count = 0;
    history.time = 0;
}

void appendTransportHistory(TransportHistory& history, const TransportRecord& transport, std::int32_t frames,
                            std::uint8_t jumpPending, std::uint8_t jumpBackward) noexcept
{
    juce::ignoreUnused(history, transport, frames, jumpPending, jumpBackward);
    KV6_PENDING("audio/block");
}

void segmentDelayedWindow(DelayedSegments& out, const TransportHistory& history, std::int64_t latency,
                          std::int32_t frames) noexcept
{
    juce::ignoreUnused(history, latency, frames);
    // The count is set on entry, so a caller that loops over it sees no segments, whatever out
    // held before.
    out.count = 0;
    KV6_PENDING("audio/block");
}

LaneInputSet segmentLaneInputs(const FullKitBlockView& view, const DelayedSegment& segment,
                               const std::array<std::array<float*, 2>, kCrossfadeBuffers>& crossfade) noexcept
{
    juce::ignoreUnused(view, segment, crossfade);
    KV6_PENDING("audio/block");
    // The value-initialised set carries nothing over from the view or the crossfade buffers.
    return {};
}

void buildLeaveCrossfade(const std::array<std::array<float*, 2>, kCrossfadeBuffers>& crossfade,
                         const FullKitBlockView& view, std::int32_t crossLen) noexcept
{
    juce::ignoreUnused(crossfade, view, crossLen);
    KV6_PENDING("audio/block");
}

void prepareFullKitSegments(FullKitSegmentState& state, int maximumBlock)
{
    juce::ignoreUnused(maximumBlock);
    resetTransportHistory(state.history);
    KV6_PENDING("audio/block");
}

void runFullKitSegments(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, const FullKitBlockView& view) noexcept
{
    juce::ignoreUnused(e, buffer, view);
    KV6_PENDING("audio/block");
}

}  // namespace kv6::render
