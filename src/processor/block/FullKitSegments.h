#pragma once
// The full-kit path's lanes hear audio that is late by the model latency: the
// model's stems and the delayed dry signal belong to the block played that many
// samples earlier. So the lanes must see the transport of that earlier time.
// The block render keeps the transport of every block in a history, finds the
// transport that applies to the delayed window, cuts the block where it
// changes (at most four segments) and runs the input archive feed and the
// stage driver once per segment with that segment's lane inputs.
#include "audio/block/BlockTransport.h"
#include "audio/block/LaneInputSet.h"
#include "audio/midi/MidiOutput.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace kv6::block {
struct BlockEngine;
}

namespace kv6::render {

inline constexpr std::int32_t kTransportHistoryEntries = 2048;
inline constexpr std::int32_t kMaxDelayedSegments = 4;
inline constexpr int kCrossfadeBuffers = 7;  // lanes 0-5 and the seventh stem

struct TransportHistoryEntry {
    TransportRecord transport{};
    std::int64_t start = 0;   // the block's first frame on the running sample time
    std::int32_t frames = 0;
    std::uint8_t jumpPending = 0;   // a jump not yet heard (the input was silent since)
    std::uint8_t jumpBackward = 0;  // that jump went backward
};

struct TransportHistory {
    std::array<TransportHistoryEntry, kTransportHistoryEntries> entries{};
    std::int32_t write = 0;  // where the next entry goes
    std::int32_t count = 0;  // entries held, at most kTransportHistoryEntries
    std::int64_t time = 0;   // the running sample time of the next block's first frame
};

// One piece of a block: frames [start, end) of the block, the transport that
// applies to its delayed audio (advanced to the piece's first frame) and the
// jump bytes it carries.
struct DelayedSegment {
    std::int32_t start = 0;
    std::int32_t end = 0;
    TransportRecord transport{};
    std::uint8_t jumpPending = 0;
    std::uint8_t jumpBackward = 0;
};

struct DelayedSegments {
    std::int32_t count = 0;
    std::array<DelayedSegment, kMaxDelayedSegments> segments{};
};

// Empties the history and sets its time back to 0 (the ahead planner and the
// restores call it). Audio thread, or any thread while no block runs; wait-free.
void resetTransportHistory(TransportHistory& history) noexcept;

// Appends this block's entry at the running time and advances the time by
// `frames`. Audio thread, wait-free.
void appendTransportHistory(TransportHistory& history, const TransportRecord& transport, std::int32_t frames,
                            std::uint8_t jumpPending, std::uint8_t jumpBackward) noexcept;

// Cuts the newest block (appended just before) into the segments of its
// delayed window [start - latency, start - latency + frames): a stopped
// transport before time 0 or where the history no longer reaches; a new
// segment where playing, position validity, position continuity or a jump
// byte changes; a host loop wrap (loop end back to loop start) is no change.
// At most three cuts. Audio thread, wait-free.
void segmentDelayedWindow(DelayedSegments& out, const TransportHistory& history, std::int64_t latency,
                          std::int32_t frames) noexcept;

// What the segment step reads of the model exchange and the transition
// machine for one block of the full-kit path. Pointers cover the whole block
// (at least `frames` frames); a null stem pointer reads as silence.
struct FullKitBlockView {
    std::int32_t frames = 0;
    std::int64_t modelLatency = 0;  // frames the delayed audio is late by
    StereoInput delayedDry{};       // this block's input, delayed by the model latency
    StereoInput inputCopy{};        // this block's input as received
    std::array<StereoInput, 7> stems{};       // 0-5 the lanes' stems, 6 the seventh stem
    std::array<StereoInput, 6> stemCopies{};  // taken at the end of the warm-up
    // The lanes' inputs while leaving (7 pairs, lanes 0-5 and the seventh
    // stem), written by buildLeaveCrossfade; null pairs read as silence.
    std::array<std::array<float*, 2>, kCrossfadeBuffers> crossfade{};
    const float* silence = nullptr;           // at least `frames` zeros
    std::int32_t inputLane = 0;               // the lane that takes the input off the model path
    // The transition machine after its step.
    std::int32_t state = 0;              // 0 off, 1 muting, 2 warming up, 3 active, 4 leaving, 5 aborting
    std::int64_t position = 0;           // samples since the state began, at the block's start
    std::uint8_t stemsValid = 0;         // the exchange read all seven stems this block
    std::uint8_t steady = 0;             // the stems are in steady use
    std::uint8_t stemRestart = 0;        // the transition asks the lanes to restart on the stems
    std::uint8_t preRenderHold = 0;      // the ahead planner restarted the warm-up itself
    std::uint8_t stemsCleared = 0;       // the transition cleared the stems this block
    std::uint8_t laneFadeStarted = 0;    // leaving: the lanes fade out over laneFadeLen
    std::int32_t crossLen = 1;
    std::int32_t settleLen = 0;
    std::int32_t laneFadeLen = 1;
    // The jump check's pending jump, as the history stores it, and the block's frames it
    // still covered before the block's sound ended it.
    std::uint8_t jumpPending = 0;
    std::uint8_t jumpBackward = 0;
    std::int32_t jumpSilentFrames = 0;
    std::uint8_t jumpSilentBackward = 0;
    std::uint8_t live = 0;  // the block's transport is the live one (no offline hint, no file)
};

// The lane inputs of one segment (frames [start, end) of the block): off the
// model path the delayed dry signal goes to the input lane; on it every lane
// takes its stem, or while leaving its crossfade buffer. Audio thread, wait-free.
LaneInputSet segmentLaneInputs(const FullKitBlockView& view, const DelayedSegment& segment) noexcept;

// Fills the crossfade buffers of a leaving block (state 4), `view.frames`
// frames each: for the first `crossLen` samples since leaving began the stems
// fade out (raised cosine) and the input lane fades over to the delayed dry
// signal; after that the input lane is the dry signal and the others silent.
// Audio thread, wait-free.
void buildLeaveCrossfade(const FullKitBlockView& view) noexcept;

// What the segment step keeps in the block state: the history, this block's
// segments and the hits of the block's earlier segments.
struct FullKitSegmentState {
    TransportHistory history{};
    DelayedSegments segments{};
    std::array<HitRecord, kMaxBlockHits + 1> blockHits{};
    std::int32_t blockHitCount = 0;
    std::int64_t renderedFrames = 0;  // frames the segments ran through the stage driver
    std::uint8_t jumpPending = 0;     // the first segment's jump bytes, for the block
    std::uint8_t jumpBackward = 0;
    std::atomic<std::uint64_t> splitBlocks{0};  // blocks cut into more than one segment
};

// Empties the history and this block's segments. Message thread, while no
// block runs; wait-free.
void prepareFullKitSegments(FullKitSegmentState& state) noexcept;

struct RenderInput;

// The view of the block render's full-kit room for step 16: its buffers
// (those not sized for the block read as silence), the transition after its
// step, the model latency and the jump check's pending jump. Audio thread,
// wait-free.
FullKitBlockView fullKitSegmentView(block::BlockEngine& e, const juce::AudioBuffer<float>& buffer,
                                    const RenderInput& in) noexcept;

// Step 16 of the full-kit path: appends the block to the history, cuts it
// into segments, and per segment builds the lane inputs, feeds the input
// archive, runs the stage driver into the block's output channels, gathers
// the segment's hits into the block's hit list (offsets from the block start,
// at most 128; counted and marked for the diagnostic feeds) and writes the
// lanes' direct outputs. Audio thread; no allocation, no lock.
void runFullKitSegments(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, const FullKitBlockView& view) noexcept;

}  // namespace kv6::render
