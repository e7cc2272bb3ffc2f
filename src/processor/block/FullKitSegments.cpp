/*
 * Renders one block of the full-kit path in up to four pieces, so that audio late by the model
 * latency meets the transport of its own time. runFullKitSegments appends the block's transport to
 * a history, segmentDelayedWindow looks back into it and cuts, and segmentLaneInputs then points
 * each piece's lane inputs into block-long buffers for the stage driver. They share a
 * FullKitBlockView, which holds only pointers and values for the current block. The order matters:
 * the history is appended before the cut, and a leaving block's crossfade is built before any
 * piece reads it.
 */
#include "processor/block/FullKitSegments.h"

#include "processor/block/BlockEntry.h"
#include "processor/block/BlockRender.h"
#include "processor/block/DirectOuts.h"
#include "audio/prepare/PassWiring.h"
#include "audio/stage/StageDriver.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {
namespace {

constexpr std::int32_t kHistory = kTransportHistoryEntries;
constexpr std::int32_t kMaxCuts = kMaxDelayedSegments - 1;
constexpr double kPi = 3.14159265358979323846;

// The i-th oldest entry held.
const TransportHistoryEntry& entryAt(const TransportHistory& h, std::int32_t i) noexcept
{
    // The C++ remainder keeps the sign of the dividend, so a second kHistory is added before the
    // last remainder. With write 3, a full count of 2048 and i 0, the sum is -2045 and the slot
    // becomes 3, the oldest entry.
    const std::int32_t slot = ((h.write - h.count + i) % kHistory + kHistory) % kHistory;
    return h.entries[static_cast<std::size_t>(slot)];
}

void singleSegment(DelayedSegments& out, std::int32_t frames, const TransportRecord& transport, std::uint8_t jump,
                   std::uint8_t backward) noexcept
{
    out.count = 1;
    out.segments[0] = DelayedSegment{0, std::max(0, frames), transport, jump, backward};
}

// A host loop wrap at a block boundary: the previous block ended exactly at
// the loop end and this one starts at the loop start.
bool loopWrap(const TransportHistoryEntry& previous, const TransportHistoryEntry& e) noexcept
{
    const TransportRecord& t = e.transport;
    // Both equalities must hold exactly. With a loop from 96000 to 192000, a block of 512 from
    // 191488 followed by one at 96000 is a wrap; a block that ran past the loop end is not, and
    // startsSegment sees a break in position.
    return t.loopValid != 0 && t.loopStart < t.loopEnd && previous.transport.position + previous.frames == t.loopEnd
        && t.position == t.loopStart;
}

// Whether `e` changes what the lanes must see against the entry before it.
bool startsSegment(const TransportHistoryEntry& previous, const TransportHistoryEntry& e) noexcept
{
    const TransportRecord& a = previous.transport;
    const TransportRecord& b = e.transport;
    // The jump bytes are compared before anything else, so a jump cuts even while the transport is
    // stopped.
    if (previous.jumpPending != e.jumpPending || previous.jumpBackward != e.jumpBackward)
        return true;
    if (a.playing != b.playing)
        return true;
    // Stopped on both sides: a moved playhead makes no difference to the lanes, so the position is
    // not compared.
    if (a.playing == 0)
        return false;
    if (a.positionValid != b.positionValid)
        return true;
    if (a.positionValid == 0)
        return false;
    // After a block of 512 at position 1000 the next must be at 1512; any other position cuts,
    // unless the loop wrap explains it.
    return b.position != a.position + previous.frames && !loopWrap(previous, e);
}

StereoInput advanced(const StereoInput& in, const float* silence, std::int32_t start, std::int32_t frames) noexcept
{
    // Both channels must be present, or the whole pair falls back to silence. Null pointers are
    // returned only when there is no silence buffer either, so users of the result must cope with
    // them.
    if (in.left != nullptr && in.right != nullptr)
        return StereoInput{in.left + start, in.right + start, frames};
    if (silence != nullptr)
        return StereoInput{silence + start, silence + start, frames};
    return StereoInput{nullptr, nullptr, frames};
}

// In these states the lanes read stems or the crossfade made from them; in the others only the
// input lane is fed, with the delayed dry signal.
bool modelPathState(std::int32_t state) noexcept { return state == 2 || state == 3 || state == 4; }

float sampleOf(const float* p, std::int32_t i) noexcept { return p != nullptr ? p[i] : 0.0f; }

// A stereo buffer of at least n frames as a pair; none (silence) otherwise.
StereoInput pairOf(const juce::AudioBuffer<float>* b, std::int32_t n) noexcept
{
    if (b == nullptr || b->getNumChannels() < 2 || b->getNumSamples() < n)
        return {};
    return StereoInput{b->getReadPointer(0), b->getReadPointer(1), n};
}

}  // namespace

void resetTransportHistory(TransportHistory& history) noexcept
{
    history.write = 0;
    // The old entries stay in the array, but a count of 0 keeps every walk from reaching them.
    history.count = 0;
    history.time = 0;
}

void appendTransportHistory(TransportHistory& history, const TransportRecord& transport, std::int32_t frames,
                            std::uint8_t jumpPending, std::uint8_t jumpBackward) noexcept
{
    // A negative length counts as 0, so the running time never goes back and the entries stay in
    // order of start.
    const std::int32_t n = std::max(0, frames);
    TransportHistoryEntry& e = history.entries[static_cast<std::size_t>(history.write)];
    e.transport = transport;
    e.start = history.time;
    e.frames = n;
    e.jumpPending = jumpPending != 0 ? 1 : 0;
    e.jumpBackward = jumpBackward != 0 ? 1 : 0;
    history.write = (history.write + 1) % kHistory;
    // Once the ring is full the count stays put and the next write replaces the oldest entry.
    history.count = std::min(history.count + 1, kHistory);
    history.time += n;
}

void segmentDelayedWindow(DelayedSegments& out, const TransportHistory& history, std::int64_t latency,
                          std::int32_t frames) noexcept
{
    const TransportRecord stopped{};
    if (frames < 1 || history.count < 1) {
        singleSegment(out, frames, stopped, 0, 0);
        return;
    }
    const TransportHistoryEntry& newest = entryAt(history, history.count - 1);
    // With latency 1000, a newest start of 5120 and 512 frames, the window is [4120, 4632).
    const std::int64_t from = newest.start - std::max<std::int64_t>(0, latency);
    const std::int64_t to = from + frames;

    // The entry the walk compares the next one with, and where the walk starts.
    TransportHistoryEntry previous{};
    std::int32_t walk = 0;
    if (from < 0) {
        // Before time 0 the lanes hear the stream's silent start: a stopped
        // transport, until the window reaches the first entry (the history must
        // still hold it).
        if (to < 1 || history.count >= kHistory) {
            singleSegment(out, frames, stopped, 0, 0);
            return;
        }
        singleSegment(out, frames, stopped, 0, 0);
        walk = 0;
    } else {
        std::int32_t found = -1;
        // Entries follow each other without gaps, so going back from the newest, the first one
        // that starts at or before the window is the only candidate. If the window starts before
        // the oldest entry held, none is found and the block counts as stopped.
        for (std::int32_t i = history.count - 1; i >= 0; --i) {
            const TransportHistoryEntry& e = entryAt(history, i);
            if (e.start > from)
                continue;
            if (from < e.start + e.frames)
                found = i;
            break;
        }
        if (found < 0) {
            singleSegment(out, frames, stopped, 0, 0);
            return;
        }
        previous = entryAt(history, found);
        TransportRecord first = previous.transport;
        if (first.positionValid != 0)
            first.position += from - previous.start;
        singleSegment(out, frames, first, previous.jumpPending, previous.jumpBackward);
        walk = found + 1;
    }

    for (std::int32_t i = walk; i < history.count; ++i) {
        const TransportHistoryEntry& e = entryAt(history, i);
        if (e.start >= to)
            break;
        const std::int64_t offset = e.start - from;
        // A cut needs at least one frame on each side and a free slot: counts 1 to 3 may still
        // grow, 4 may not. Later changes are then ignored and the last piece runs to the block's
        // end with its own transport.
        if (out.count <= kMaxCuts && offset >= 1 && offset < frames && startsSegment(previous, e)) {
            const auto cut = static_cast<std::int32_t>(offset);
            // The open piece is shortened to the cut and the new one runs to the block's end, so
            // the pieces always cover the block without gap or overlap.
            out.segments[static_cast<std::size_t>(out.count - 1)].end = cut;
            out.segments[static_cast<std::size_t>(out.count)] =
                DelayedSegment{cut, frames, e.transport, e.jumpPending, e.jumpBackward};
            ++out.count;
        }
        // Updated even when nothing was cut, because continuity is judged between neighbouring
        // entries and not between pieces.
        previous = e;
    }
}

LaneInputSet segmentLaneInputs(const FullKitBlockView& view, const DelayedSegment& segment) noexcept
{
    const auto& crossfade = view.crossfade;
    LaneInputSet set{};
    const std::int32_t s = segment.start;
    const std::int32_t n = std::max(0, segment.end - segment.start);
    set.frames = n;
    const StereoInput silence = advanced(StereoInput{}, view.silence, s, n);
    const bool forwardJump = segment.jumpPending != 0 && segment.jumpBackward == 0;
    const bool backwardJump = segment.jumpPending != 0 && segment.jumpBackward != 0;
    set.input = advanced(view.delayedDry, view.silence, s, n);

    if (!modelPathState(view.state)) {
        for (std::size_t k = 0; k < set.lanes.size(); ++k) {
            // An input lane of -1 matches no lane, so all of them get silence.
            const bool takes = static_cast<std::int32_t>(k) == view.inputLane;
            set.lanes[k] = takes ? set.input : silence;
            set.laneIsInput[k] = takes && !forwardJump ? 1 : 0;
        }
        set.modelPath = 0;
        set.steady = 1;
        // Off the model path only a backward jump asks for a restart; a forward one clears
        // laneIsInput instead.
        set.restart = backwardJump ? 1 : 0;
        return set;
    }

    const bool leaving = view.state == 4;
    for (std::size_t k = 0; k < set.lanes.size(); ++k) {
        if (leaving) {
            // The crossfade buffers already hold the faded stems and, in the input lane, the dry
            // signal, so nothing is mixed here.
            const auto& c = crossfade[k];
            set.lanes[k] = c[0] != nullptr && c[1] != nullptr ? StereoInput{c[0] + s, c[1] + s, n} : silence;
        } else {
            set.lanes[k] = advanced(view.stems[k], view.silence, s, n);
        }
        set.laneIsInput[k] = forwardJump ? 0 : 1;
        set.stemCopies[k] = advanced(view.stemCopies[k], view.silence, s, n);
    }
    if (leaving) {
        const auto& c = crossfade[6];
        set.extra = c[0] != nullptr && c[1] != nullptr ? StereoInput{c[0] + s, c[1] + s, n} : silence;
    } else {
        set.extra = advanced(view.stems[6], view.silence, s, n);
    }
    // This is the block's input as received, not delayed, unlike set.input above.
    set.dry = advanced(view.inputCopy, view.silence, s, n);
    set.modelPath = 1;
    set.steady = leaving ? 0 : view.steady;
    // The conditional applies to the whole expression: stemRestart is enough alone, while
    // preRenderHold counts only in a piece without a pending jump.
    set.restart = view.stemRestart != 0 || (view.preRenderHold != 0 && segment.jumpPending == 0) ? 1 : 0;
    return set;
}

void buildLeaveCrossfade(const FullKitBlockView& view) noexcept
{
    const auto& crossfade = view.crossfade;
    const std::int32_t n = std::max(0, view.frames);
    // At least 1, since the fade divides by it.
    const std::int32_t crossLen = std::max(1, view.crossLen);
    const std::int64_t p0 = std::max<std::int64_t>(0, view.position);
    for (int k = 0; k < kCrossfadeBuffers; ++k) {
        const auto ku = static_cast<std::size_t>(k);
        const bool inputLane = k == view.inputLane;
        for (int ch = 0; ch < 2; ++ch) {
            float* out = crossfade[ku][static_cast<std::size_t>(ch)];
            if (out == nullptr)
                continue;
            const StereoInput& stem = view.stems[ku];
            const float* st = ch == 0 ? stem.left : stem.right;
            const float* dry = ch == 0 ? view.delayedDry.left : view.delayedDry.right;
            for (std::int32_t i = 0; i < n; ++i) {
                // The fade position runs on across blocks. At position 3840 with crossLen 4096, a
                // block of 512 fades over its first 256 frames and writes the end state in the
                // rest.
                const std::int64_t p = p0 + i;
                if (p < crossLen) {
                    // The half-sample offset makes the curve symmetric: with crossLen 4 the
                    // weights are about 0.04, 0.31, 0.69 and 0.96. The stem's gain is one minus
                    // the weight, so in the input lane the two gains sum to 1.
                    const double w = (1.0 - std::cos(kPi * (static_cast<double>(p) + 0.5) / crossLen)) * 0.5;
                    const double faded = (1.0 - w) * sampleOf(st, i);
                    out[i] = static_cast<float>(inputLane ? faded + w * sampleOf(dry, i) : faded);
                } else {
                    out[i] = inputLane ? sampleOf(dry, i) : 0.0f;
                }
            }
        }
    }
}

void prepareFullKitSegments(FullKitSegmentState& state) noexcept
{
    // The counters renderedFrames and splitBlocks keep their values; only what the next block
    // would read back is emptied.
    resetTransportHistory(state.history);
    state.segments = DelayedSegments{};
    state.blockHitCount = 0;
}

FullKitBlockView fullKitSegmentView(block::BlockEngine& e, const juce::AudioBuffer<float>& buffer,
                                    const RenderInput& in) noexcept
{
    const FullKitRoom& room = e.state.fullKit;
    const FullKitBuffers& b = room.buffers;
    const FullKitTransition& t = room.transition;
    FullKitBlockView v;
    const std::int32_t n = buffer.getNumSamples();
    v.frames = n;
    v.modelLatency = room.timing.latency;
    v.delayedDry = pairOf(b.delayedDry, n);
    v.inputCopy = pairOf(b.inputCopy, n);
    for (std::size_t k = 0; k < v.stems.size(); ++k)
        v.stems[k] = pairOf(b.stems[k], n);
    for (std::size_t k = 0; k < v.stemCopies.size(); ++k)
        v.stemCopies[k] = pairOf(b.stemCopies[k], n);
    for (std::size_t k = 0; k < v.crossfade.size() && k < b.crossfade.size(); ++k) {
        juce::AudioBuffer<float>* c = b.crossfade[k];
        if (c != nullptr && c->getNumChannels() >= 2 && c->getNumSamples() >= n)
            v.crossfade[k] = {c->getWritePointer(0), c->getWritePointer(1)};
    }
    const prepare::PassWiring* w = e.engine.renderEngine.passWiring.get();
    // The silence must cover the whole block, because pieces read it at their own offset. If it is
    // too short the pointer stays null and missing inputs become null pairs.
    if (w != nullptr && static_cast<std::int64_t>(w->silence.size()) >= n) {
        v.silence = w->silence.data();
        v.inputLane = w->inputLane.load(std::memory_order_relaxed);
    } else {
        v.inputLane = w != nullptr ? w->inputLane.load(std::memory_order_relaxed) : -1;
    }
    v.state = t.state;
    v.position = t.pos;
    v.stemsValid = room.stemsValid;
    v.steady = room.flags.steady;
    v.stemRestart = room.flags.stemRestart;
    v.preRenderHold = t.preRenderHold;
    // Either the request or the flag is enough, and it keeps the archive from marking this block's
    // stems as usable samples.
    v.stemsCleared = room.requests.clearStems != 0 || room.flags.clearStems != 0 ? 1 : 0;
    v.laneFadeStarted = t.laneFadeStarted;
    v.crossLen = t.crossLen;
    v.settleLen = t.settleLen;
    v.laneFadeLen = t.laneFadeLen;
    v.jumpPending = room.exchange.jumpPending;
    v.jumpBackward = room.exchange.jumpBackward;
    v.jumpSilentFrames = std::clamp(room.exchange.jumpSilentFrames, 0, n);
    v.jumpSilentBackward = room.exchange.jumpSilentBackward;
    v.live = !in.offlineHint && !in.fileInstalled ? 1 : 0;
    return v;
}

void runFullKitSegments(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, const FullKitBlockView& view) noexcept
{
    FullKitSegmentState& st = e.state.fullKitSegments;
    RenderEngine& engine = e.engine.renderEngine;
    StageState& stage = engine.stage;
    const std::int32_t n = std::min(view.frames, buffer.getNumSamples());
    // Returning here appends nothing, so the history's running time does not move.
    if (n < 1 || buffer.getNumChannels() < 2)
        return;

    // A reference: the live byte is set in the shared block transport before the history copies
    // it.
    TransportRecord& blockTransport = e.state.transport.block;
    blockTransport.live = view.live;
    // A pending jump lasts up to the block's first sound, not to its start: the lanes and
    // the kit classifier take the audio from the same frame at any block size.
    if (const std::int32_t silent = std::min(view.jumpSilentFrames, n); silent > 0) {
        // The two entries together cover the block: with 512 frames and 200 silent, the first
        // holds 200 with the jump pending, the second 312 from a position 200 further on.
        appendTransportHistory(st.history, blockTransport, silent, 1, view.jumpSilentBackward);
        TransportRecord sounding = blockTransport;
        if (sounding.positionValid != 0)
            sounding.position += silent;
        appendTransportHistory(st.history, sounding, n - silent, view.jumpPending, view.jumpBackward);
    } else {
        appendTransportHistory(st.history, blockTransport, n, view.jumpPending, view.jumpBackward);
    }
    segmentDelayedWindow(st.segments, st.history, view.modelLatency, n);
    st.jumpPending = st.segments.segments[0].jumpPending;
    st.jumpBackward = st.segments.segments[0].jumpBackward;
    if (st.segments.count > 1) {
        // Each driver call below gets only its piece's length, so a split block passes on its full
        // length here.
        stage.midiBlockLength = n;
        st.splitBlocks.fetch_add(1, std::memory_order_relaxed);
    }

    // Built once for the whole block, before the loop, since each piece's lane inputs point into
    // these buffers.
    if (view.state == 4)
        buildLeaveCrossfade(view);

    // Leaving is left out although it is on the model path: its lanes carry a mix with the dry
    // signal, so the archive gets the delayed input instead.
    const bool lanesTakeStems = view.state == 2 || view.state == 3;
    const bool modelPath = modelPathState(view.state);
    LeaveFadeStatus leave;
    leave.laneFade = view.state == 4 && view.laneFadeStarted != 0 ? 1 : 0;
    leave.position = view.position;
    leave.crossLen = view.crossLen;
    leave.settleLen = view.settleLen;
    leave.laneFadeLen = view.laneFadeLen;

    st.blockHitCount = 0;
    float* outL = buffer.getWritePointer(0);
    float* outR = buffer.getWritePointer(1);
    for (std::int32_t i = 0; i < st.segments.count; ++i) {
        const DelayedSegment& seg = st.segments.segments[static_cast<std::size_t>(i)];
        const std::int32_t len = seg.end - seg.start;
        if (len < 1)
            continue;
        const LaneInputSet inputs = segmentLaneInputs(view, seg);

        // The input archive: the six stems while the lanes take them, else the lanes' input.
        std::array<const float*, kArchiveChannels> lefts{};
        std::array<const float*, kArchiveChannels> rights{};
        if (lanesTakeStems) {
            for (std::size_t k = 0; k < 6; ++k) {
                lefts[k] = inputs.lanes[k].left;
                rights[k] = inputs.lanes[k].right;
            }
            const bool samples = view.stemsValid != 0 && view.steady != 0 && view.stemsCleared == 0 && seg.jumpPending == 0;
            // 63 sets bits 0 to 5, one for each pair filled above; the other branch sets only the
            // last channel's bit.
            archiveInputAudio(e.state.archiveFeed, 0, lefts, rights, 63u, seg.transport, len, samples);
        } else {
            lefts[kArchiveChannels - 1] = inputs.input.left;
            rights[kArchiveChannels - 1] = inputs.input.right;
            archiveInputAudio(e.state.archiveFeed, 1, lefts, rights, 1u << (kArchiveChannels - 1), seg.transport, len,
                              seg.jumpPending == 0);
        }

        const std::uint8_t kindBefore = stage.lastKind;
        stageDriver(engine, &inputs, &seg.transport, StageOutput{outL + seg.start, outR + seg.start, len});
        // A 1 from before the call is put back, so a later piece cannot replace it.
        if (kindBefore == 1)
            stage.lastKind = 1;

        // The segment's hits, with offsets from the block's start.
        const std::int32_t made = std::clamp(stage.hitCount, 0, kMaxBlockHits);
        // The hits are counted here with offsets from the piece's start, and also when the block's
        // list below is already full.
        countAndMarkHits(e.state.diagnostics, stage.hitList.data(), made, seg.transport);
        for (std::int32_t h = 0; h < made && st.blockHitCount < kMaxBlockHits; ++h) {
            HitRecord hit = stage.hitList[static_cast<std::size_t>(h)];
            // A hit at 20 in a piece that starts at 416 lands at 436. The record is a copy, so the
            // stage's own list keeps its offset.
            hit.offset += seg.start;
            st.blockHits[static_cast<std::size_t>(st.blockHitCount++)] = hit;
        }
        st.renderedFrames += len;

        writeSegmentDirectOuts(e, modelPath, buffer, seg.start, len, &leave);
    }
    // Each driver run leaves only its own piece's hits, so the gathered list replaces them after
    // the last piece, and later readers of the stage find the whole block's.
    std::copy_n(st.blockHits.begin(), st.blockHitCount, stage.hitList.begin());
    stage.hitCount = st.blockHitCount;

}

}  // namespace kv6::render
