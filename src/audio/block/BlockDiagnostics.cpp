/*
 * Sets up the storage of the block diagnostics: the constructor allocates the detection rings of
 * the kDiagLanes lanes and gives the first-hit times their starting value. The other functions
 * here leave the records and rings handed to them unchanged.
 */
#include "audio/block/BlockDiagnostics.h"

#include "runtime/Pending.h"

namespace kv6::render {

// The rings live on the heap under a unique_ptr, so they add only a pointer to the size of the
// object and are freed with it. The allocation can throw, which is why it belongs in construction
// and not in the noexcept functions below.
BlockDiagnostics::BlockDiagnostics() : detectionRings(std::make_unique<std::array<LaneDetectionRings, kDiagLanes>>())
{
    // A starting value of -1 cannot be mistaken for a time of 0 ms. Relaxed stores are enough,
    // because no other thread can hold the object while it is being constructed.
    for (auto& t : firstHitMs)
        t.store(-1.0, std::memory_order_relaxed);
}

void pushDetectionRecord(DetectionRing& ring, const detect::DetectionRecord& record) noexcept
{
    juce::ignoreUnused(ring, record);
    KV6_PENDING("audio/block");
}

float laneInputLevel(const LaneInputHistory& history) noexcept
{
    juce::ignoreUnused(history);
    KV6_PENDING("audio/block");
    return 0.0f;
}

void probeFirstSoundInput(FirstSoundProbe& probe, const TransportRecord& transport, const float* input,
                          std::int32_t frames) noexcept
{
    juce::ignoreUnused(probe, transport, input, frames);
    KV6_PENDING("audio/block");
}

void probeFirstSoundOutput(FirstSoundProbe& probe, const TransportRecord& transport, const float* output,
                           std::int32_t frames) noexcept
{
    juce::ignoreUnused(probe, transport, output, frames);
    KV6_PENDING("audio/block");
}

void noteFirstHits(BlockDiagnostics& d, const HitRecord* hits, std::int32_t count, double nowMs) noexcept
{
    juce::ignoreUnused(d, hits, count, nowMs);
    KV6_PENDING("audio/block");
}

void countAndMarkHits(BlockDiagnostics& d, const HitRecord* hits, std::int32_t count, std::int32_t segmentStart,
                      const TransportRecord& delayed) noexcept
{
    juce::ignoreUnused(d, hits, count, segmentStart, delayed);
    KV6_PENDING("audio/block");
}

std::int64_t hitMarkerPosition(const TransportRecord& delayed, std::int64_t offset) noexcept
{
    juce::ignoreUnused(delayed, offset);
    KV6_PENDING("audio/block");
    return -1;
}

void traceDiscontinuity(BlockDiagnostics& d, const DiscontinuityBlock& block) noexcept
{
    juce::ignoreUnused(d, block);
    KV6_PENDING("audio/block");
}

void traceDetections(BlockDiagnostics& d, const std::array<LaneInputHistory, kDiagLanes>& histories,
                     const std::array<std::array<std::uint8_t, kDiagSlots>, kDiagLanes>& slotExists) noexcept
{
    juce::ignoreUnused(d, histories, slotExists);
    KV6_PENDING("audio/block");
}

void countStemBlock(BlockDiagnostics& d, bool stemsValid) noexcept
{
    juce::ignoreUnused(d, stemsValid);
    KV6_PENDING("audio/block");
}

}  // namespace kv6::render
