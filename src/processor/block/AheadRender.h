#pragma once
// Rendering ahead of playback. The output at a playback position depends on
// audio before it: the lanes' detection look-ahead, the full-kit model's
// warm-up and the chain's latency. Before playback resumes at a new position
// the callers (the ARA editor pair's ahead road, the ARA warm-up jobs, the
// offline range render) render the stretch just before the target through the
// normal block render:
//   planAheadRange     resets the render state for the jump and says how much
//                      pre-roll to render before the target;
//   renderAhead        renders one chunk of it from the ARA playback regions;
//   fillFromAraRegions reads the playback regions into a buffer, split at the
//                      host loop end;
//   araPlayPosition    the play position the ARA side or the host last gave.
// All of them run with the processor's callback lock held by the caller (on
// the audio thread, or on an ARA warm-up worker that took it by try-lock).
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace kv6::block {
struct BlockEngine;
}
namespace kv6::ara {
class AraRenderer;
}

namespace kv6::render {

class RenderEngine;

// What the planner and the ahead render keep. Sized by preparation; the
// audio side only clears and refers to it.
struct AheadState {
    // The last plan found its target inside a settled span of the lane analysis.
    std::uint8_t insideMap = 0;
    // The pre-roll of the last plan still to render, and whether the engine
    // has rendered all of it since (its output at the plan's target is right).
    // The plan and the renders ahead write both under the callback lock; the
    // warm-up jobs copy `settled` into the record they publish.
    std::int64_t preRollLeft = 0;
    std::atomic<std::uint8_t> settled{0};
    std::atomic<std::uint64_t> insideMapCount{0};
    // The last plan wanted the render worker offline and it did not park in
    // time: the plan went on realtime (the worker stays asked to park).
    std::uint8_t parkTimedOut = 0;
    std::atomic<std::uint64_t> plans{0};

    // The ARA audio of one chunk, every prepared channel; renderBlock sees its
    // first two. Only cleared here.
    juce::AudioBuffer<float> buffer;
    std::uint8_t bufferClean = 0;  // the first `size` frames of every channel are zero
    juce::MidiBuffer midi;         // the (empty) MIDI input of an ahead render

    // One pointer per prepared channel: a region view of any width refers to
    // these, so no view allocates a channel array while rendering.
    std::vector<float*> viewChannels;
    // Channels of a target buffer past the prepared count: left as they were,
    // counted (the regions' audio there is not read).
    std::atomic<std::uint64_t> channelsBeyondPrepared{0};

    // The offline wait for the model worker's stream restart.
    std::uint32_t restartWaitLimitMs = 2000;
    std::atomic<std::uint64_t> restartWaits{0};
    std::atomic<std::uint64_t> restartWaitTimeouts{0};
    std::atomic<std::uint64_t> chunks{0};
};

// Sizes the chunk buffer (at least two channels, at least 512 frames) and the
// view's channel pointers, and clears the plan's memory. Message thread, under
// the callback lock; allocates.
void prepareAhead(AheadState& state, int channels, int frames);

// Resets the render state for a jump to `position` (host samples, -1 for none)
// and answers the pre-roll in samples (never negative) to render before it:
// the map test, the pre-roll rules, the render worker's offline switch (a
// bounded park wait: on a time-out it reports parkTimedOut and stays realtime),
// the lane and analysis resets, the generator rewind and, on the model path,
// the model's stream restart and the full-kit transition's warm-up.
// Callback lock held; audio thread or an ARA warm-up worker; no allocation;
// waits at most the park bound.
std::int64_t planAheadRange(block::BlockEngine& e, std::int64_t lookAhead, bool restartModel,
                            std::int64_t position) noexcept;

// The lanes' reaction to a transport discontinuity of the ARA editor pair at
// position + lookAhead: a plan of that target without a model restart. Nothing
// without look-ahead or a playback renderer, nor for a wrap into the loop that
// the document's own loop tracking confirmed. Audio thread, callback lock held.
void planTransportJump(block::BlockEngine& e, std::int64_t position, std::int64_t lookAhead, std::int64_t loopStart,
                       std::int64_t loopEnd, bool wrapConfirmed) noexcept;

// Renders `count` frames from `position` through the block render without
// output: the regions' audio (read directly when `direct`, else through the
// loop split) becomes the input, the transport is overridden to play at
// `position` in the loop. Counts longer than the chunk buffer render in
// buffer-sized chunks. In AAX or non-realtime processing it first waits, up to
// 2,000 ms in 1 ms sleeps, for the model worker's stream restart. Nothing
// without a playback renderer or for a count below 1. The ARA warm-up workers
// read through the sources' warm readers (`warmReaders`): direct reads, never
// a wait on the buffering thread while they hold the callback lock.
// Callback lock held; audio thread or an ARA warm-up worker; no allocation.
void renderAhead(block::BlockEngine& e, std::int64_t position, int count, std::int64_t loopStart,
                 std::int64_t loopEnd, bool direct, bool warmReaders = false) noexcept;

// Fills `count` frames of the buffer from the renderer's playback regions,
// splitting the range at the loop end and wrapping into the loop (when
// loopStart >= 0 and loopEnd > loopStart). The regions' audio is added: the
// caller clears first. Channels past the prepared count stay as they were.
// Callback lock held; no allocation.
void fillFromAraRegions(block::BlockEngine& e, ara::AraRenderer& renderer, juce::AudioBuffer<float>& buffer,
                        std::int64_t position, int count, std::int64_t loopStart, std::int64_t loopEnd,
                        bool warmReaders = false) noexcept;

// The play position the ARA document link or, failing that, the host last
// gave, when positions come from the ARA side; false when none is known.
// Audio thread or an ARA worker; wait-free.
bool araPlayPosition(block::BlockEngine& e, std::int64_t& position, bool& playing) noexcept;

// Every render state's generator (the lane's own, then its stack entries')
// back to its seed snapshot and forward by the draws taken since.
// Audio thread, wait-free.
void rewindRenderGenerators(RenderEngine& engine) noexcept;

}  // namespace kv6::render
