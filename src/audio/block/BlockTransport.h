#pragma once
// The block render's transport step: the block's transport record from the
// host's play head, or from an override, the standalone file or a sub-block
// render; and the host loop range published for the message thread.
#include "runtime/ThreeSlotExchange.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace kv6::render {

struct TransportRecord {
    std::uint8_t playing = 0;
    std::uint8_t positionValid = 0;
    std::int64_t position = 0;
    std::uint8_t loopValid = 0;
    std::int64_t loopStart = 0;
    std::int64_t loopEnd = 0;
    std::uint8_t live = 0;
    std::uint8_t looping = 0;  // the host's looping state
    std::uint8_t fromOverride = 0;
};

struct LoopRange {
    std::int64_t start = 0;  // both 0 when the host reports no loop
    std::int64_t end = 0;
};

// The host tempo and meter last seen.
struct HostTempo {
    double bpm = 120.0;
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
};

// The host's tempo and meter of the last host block, as the MIDI export reads
// them on the message thread: the tempo is 0 when that block gave none (or
// was not asked of a play head at all); the meter is the last one the host
// gave, 4/4 until it gives one.
struct PublishedHostTempo {
    std::atomic<double> bpm{0.0};
    std::atomic<std::int32_t> numerator{4};
    std::atomic<std::int32_t> denominator{4};
};

// Kit mode's place for a block on the host timeline: the host's position while it plays,
// else the frames heard before the block (`heard`). Any thread, pure.
inline std::int64_t kitTimelineOf(const TransportRecord& t, std::int64_t heard) noexcept
{
    return t.playing != 0 && t.positionValid != 0 ? t.position : heard;
}

struct BlockTransportState {
    TransportRecord block{};  // this block's record
    std::uint8_t overridePending = 0;  // written by the block entry and the ahead render
    TransportRecord overrideRecord{};
    std::uint8_t subBlockRenderActive = 0;
    TransportRecord subBlockRecord{};
    // Where the pre-render piece being rendered lies on Kit mode's timeline: its silence
    // stands just before the block it primes, so the model's stream starts that far back.
    std::int64_t subBlockTimeline = 0;
    rt::ThreeSlotExchange<LoopRange> loopRangeExchange{};
    LoopRange lastLoopRange{};
    HostTempo tempo{};
    PublishedHostTempo published{};
    // Set by the transport stall check (3: stopped by the check) and raised by
    // one each time it clears the record; block code reads the counter.
    std::uint8_t source = 0;
    std::atomic<std::uint64_t> generation{0};
};

// Fills the record from the play head's answer (cleared first; nothing more
// without an answer) and keeps the last usable tempo and meter.
void readHostTransport(TransportRecord& out, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                       double sampleRate, HostTempo& tempo) noexcept;

struct FileTransport {
    bool active = false;
    bool playing = false;
    std::int64_t position = 0;
};

// Publishes a host block's tempo (0 without a usable one in `position`) and
// the meter kept in `tempo`. Audio thread, wait-free.
void publishHostTempo(PublishedHostTempo& out, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                      const HostTempo& tempo) noexcept;

// The transport step of one block: host record, override, file, sub-block,
// then the loop range publication. The live byte is left to the block render.
void runTransportStep(BlockTransportState& state, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                      double sampleRate, const FileTransport& file) noexcept;

}  // namespace kv6::render
