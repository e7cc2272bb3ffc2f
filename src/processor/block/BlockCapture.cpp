/*
 * Gathers peaks, non-finite counts, trigger traces and voice snapshots block by block and passes
 * them through a ring with one writer and one reader. At a block's start updateCaptureSwitch arms
 * capture, advances the serial and measures the input; at its end finishCapture measures the
 * output, pushes the summary and then the engines' records. The statistics build up across blocks
 * until a summary is due, and are cleared once that block's records are written. readDiagRecord
 * takes records out at the other end, and diagRecordValues flattens one for the log.
 */
#include "processor/block/BlockCapture.h"

#include "audio/engine/RenderEngine.h"
#include "audio/hits/HandoverState.h"
#include "audio/voices/LayerEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::block {
namespace {

// All exponent bits set means infinity or NaN: 0x7f800000 and 0x7fc00000 match, while the largest
// finite float, 0x7f7fffff, masks to 0x7f000000. Testing bits holds even under floating-point
// options that assume NaN cannot occur.
bool nonFiniteBits(float v) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof(bits));
    return (bits & 0x7f800000u) == 0x7f800000u;
}

// Raises `peak` by the largest finite |x| of channels 0 and 1; returns the
// count of non-finite samples seen.
std::int64_t measure(const juce::AudioBuffer<float>& b, float& peak) noexcept
{
    std::int64_t bad = 0;
    const int channels = std::min(2, b.getNumChannels());
    for (int ch = 0; ch < channels; ++ch) {
        const float* d = b.getReadPointer(ch);
        for (int i = 0; i < b.getNumSamples(); ++i) {
            // A non-finite sample is kept out of the peak, where a single infinity would hide
            // every later value until the statistics are cleared.
            if (nonFiniteBits(d[i]))
                ++bad;
            else
                peak = std::max(peak, std::fabs(d[i]));
        }
    }
    return bad;
}

// The write count is published with release order after the record is in place, so a reader that
// sees the count also sees the record. A full ring refuses the new record instead of overwriting,
// because the reader may be copying the oldest one.
void push(BlockCapture& c, const DiagRecord& r) noexcept
{
    const std::uint32_t w = c.diagRingWrite.load(std::memory_order_relaxed);
    // Both counts run freely and wrap; the unsigned difference still gives the number unread. With
    // write at 2 and read at 4294967294 it is 4.
    if (w - c.diagRingRead.load(std::memory_order_acquire) >= BlockCapture::kRingSize) {
        c.droppedRecords.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    c.diagRing[w % BlockCapture::kRingSize] = r;
    c.diagRingWrite.store(w + 1, std::memory_order_release);
}

void clearStatistics(BlockCapture& c) noexcept
{
    c.frames = 0;
    c.inputPeak = 0.0f;
    c.outputPeak = 0.0f;
    c.nonFinite = 0;
    c.processorCount = 0;
}

// An engine whose capture flag changes starts with an empty trace ring.
void switchEngine(render::LayerEngine* e, std::uint8_t logging) noexcept
{
    // An unchanged flag must leave the ring alone, since this runs on each captured block and
    // would otherwise throw away traces not yet drained.
    if (e == nullptr || e->trace.enabled == logging)
        return;
    e->trace.enabled = logging;
    e->trace.readIndex = 0;
    e->trace.writeIndex = 0;
    e->trace.droppedSinceDrain = 0;
    e->trace.current = render::TraceRecord{};
}

// Visits a lane's inline engine as slot -1, then its stacked engines by slot index, skipping empty
// places.
template <class Visit>
void forEachEngine(const CaptureLanes& lanes, Visit&& visit) noexcept
{
    for (int k = 0; k < kCaptureLanes; ++k) {
        const CaptureLane& lane = lanes[static_cast<std::size_t>(k)];
        if (lane.inlineEngine != nullptr)
            visit(*lane.inlineEngine, lane, k, -1);
        if (lane.stacked == nullptr)
            continue;
        for (int i = 0; i < render::kHandoverSlots; ++i) {
            render::LayerEngine* e = lane.stacked->slots[static_cast<std::size_t>(i)].engine.load(std::memory_order_acquire);
            if (e != nullptr)
                visit(*e, lane, k, i);
        }
    }
}

// |gain x level x envelope| of a voice's next frame, as its render would start it.
float voiceLoudness(const render::SampleVoice& v) noexcept
{
    return std::fabs(v.gainA * v.gainB * v.releaseLevel * render::voiceEnvelope(v));
}

EngineSnapshot snapshotOf(const render::LayerEngine& e, const CaptureLane& lane, bool inlineEngine) noexcept
{
    EngineSnapshot s;
    s.voiceState = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(e.instrument));
    s.layerGeneration = e.layerGeneration;
    s.snapshotValid = e.instrument != nullptr ? 1 : 0;
    for (const render::SampleVoice& v : e.voices) {
        if (v.active == 0)
            continue;
        ++s.voices;
        if (v.gainA * v.gainB == 0.0f)
            ++s.silentVoices;
        s.loudest = std::max(s.loudest, voiceLoudness(v));
    }
    s.counters = {e.hitsTriggered, e.voicesStolen, e.chokedVoices, e.underruns, e.startsDropped};
    s.positions = {e.lastBlockEnd, e.choiceLastPosition, e.tailLeft, e.voiceSlotCount};
    if (inlineEngine)
        s.kitIdentity = lane.kitIdentity;
    s.sourceName = sourceNameOf(lane.sourcePath);
    return s;
}

// The summary of a block; false when capture is not armed. `due` tells whether
// it carried the statistics (cleared once the block's records are written).
bool finishSummary(BlockCapture& c, const juce::AudioBuffer<float>& output, const CaptureBlockInfo& info,
                   bool& due) noexcept;

}  // namespace

// The array starts zeroed and holds one character more than the copy limit, so even a cut name is
// terminated. "kits/snare.wav" gives "snare.wav", and a path that ends in a separator gives an
// empty name.
std::array<char, kSourceNameLength + 1> sourceNameOf(const char* path) noexcept
{
    std::array<char, kSourceNameLength + 1> out{};
    if (path == nullptr)
        return out;
    const char* base = path;
    for (const char* p = path; *p != 0; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    for (std::size_t i = 0; i < kSourceNameLength && base[i] != 0; ++i)
        out[i] = base[i] == '\r' || base[i] == '\n' ? '_' : base[i];
    return out;
}

CaptureLanes captureLanesOf(render::RenderEngine& engine) noexcept
{
    CaptureLanes lanes{};
    for (int k = 0; k < kCaptureLanes; ++k) {
        render::LaneHandover& h = engine.lanes[static_cast<std::size_t>(k)].handover;
        lanes[static_cast<std::size_t>(k)].inlineEngine = h.inlineEngine;
        lanes[static_cast<std::size_t>(k)].stacked = &h;
    }
    return lanes;
}

void updateCaptureSwitch(BlockCapture& c, const juce::AudioBuffer<float>& input, const CaptureLanes& lanes) noexcept
{
    const std::uint8_t logging = (c.logging & 1) != 0 ? 1 : 0;
    // On the first block after logging goes off, armed is still 1, so the engines are visited once
    // more and switched off. This has to come before the call below, which clears armed.
    if (logging != 0 || c.armed != 0)
        forEachEngine(lanes, [logging](render::LayerEngine& e, const CaptureLane&, int, int) { switchEngine(&e, logging); });
    updateCaptureSwitch(c, input);
}

void captureEngine(BlockCapture& c, render::LayerEngine& engine, const CaptureLane& lane, std::int32_t laneIndex,
                   std::int32_t slot, bool summaryDue) noexcept
{
    render::TriggerTrace& t = engine.trace;
    DiagRecord r;
    r.serial = c.serial.load(std::memory_order_relaxed);
    r.lane = laneIndex;
    r.slot = slot;
    r.kind = 2;
    while (t.readIndex < t.writeIndex) {
        r.trace = t.history[t.readIndex % render::kTraceHistory];
        ++t.readIndex;
        push(c, r);
    }
    if (t.droppedSinceDrain != 0) {
        c.droppedTraces.fetch_add(static_cast<std::int64_t>(t.droppedSinceDrain), std::memory_order_relaxed);
        t.droppedSinceDrain = 0;
    }
    if (!summaryDue || engine.instrument == nullptr)
        return;
    r.kind = 1;
    // The record is reused from the loop above; without this reset the snapshot would carry the
    // last trace drained.
    r.trace = render::TraceRecord{};
    r.engine = snapshotOf(engine, lane, slot < 0);
    push(c, r);
}

void finishCapture(BlockCapture& c, const juce::AudioBuffer<float>& output, const CaptureBlockInfo& info,
                   const CaptureLanes& lanes) noexcept
{
    bool due = false;
    if (!finishSummary(c, output, info, due))
        return;
    // The summary is already pushed at this point, so a block's records share one serial and come
    // summary first, then traces and snapshot engine by engine.
    forEachEngine(lanes, [&c, due](render::LayerEngine& e, const CaptureLane& lane, int k, int slot) {
        captureEngine(c, e, lane, k, slot, due);
    });
    if (due)
        clearStatistics(c);
}

void updateCaptureSwitch(BlockCapture& c, const juce::AudioBuffer<float>& input) noexcept
{
    const bool logging = (c.logging & 1) != 0;
    if (!logging && c.armed == 0)
        return;
    if (!logging) {
        // Only the flag drops here: old statistics stay until the next arming clears them, and the
        // serial carries on from where it stopped.
        c.armed = 0;
        return;
    }
    if (c.armed == 0)
        clearStatistics(c);
    c.armed = 1;
    c.serial.fetch_add(1, std::memory_order_relaxed);
    float peak = c.inputPeak;
    measure(input, peak);  // the input's non-finite samples are not counted
    c.inputPeak = peak;
}

void finishCapture(BlockCapture& c, const juce::AudioBuffer<float>& output, const CaptureBlockInfo& info) noexcept
{
    bool due = false;
    if (finishSummary(c, output, info, due) && due)
        clearStatistics(c);
}

namespace {

bool finishSummary(BlockCapture& c, const juce::AudioBuffer<float>& output, const CaptureBlockInfo& info,
                   bool& due) noexcept
{
    if (c.armed == 0)
        return false;
    // The block's own figures are added before the due test, so a summary includes the block that
    // triggers it.
    c.nonFinite += measure(output, c.outputPeak);
    if (info.callerFlag == 0)
        c.processorCount += info.processorCount;
    c.frames += output.getNumSamples();

    const std::int64_t serial = c.serial.load(std::memory_order_relaxed);
    // At 48000 Hz with 512-sample blocks the 94th block reaches 48128 frames and is due; the 93rd
    // stands at 47616. The floor of 1.0 keeps a zero rate from making empty blocks due.
    // lastPlaying still holds the previous captured block's state here, so it may be updated only
    // after this test.
    due = serial == 1 || (info.playing ? 1 : 0) != c.lastPlaying
        || static_cast<double>(c.frames) >= std::max(1.0, info.rate);

    DiagRecord r;
    r.kind = 0;
    r.serial = serial;
    r.playing = info.playing ? 1 : 0;
    r.bypassStyle = info.bypassStyle ? 1 : 0;
    r.callerFlag = info.callerFlag;
    r.inputMode = info.inputMode;
    r.length = output.getNumSamples();
    r.rate = info.rate;
    if (due) {
        r.summary = 1;
        r.frames = c.frames;
        r.inputPeak = c.inputPeak;
        r.outputPeak = c.outputPeak;
        r.nonFinite = c.nonFinite;
        r.processorCount = c.processorCount;
    }
    push(c, r);
    c.lastPlaying = r.playing;
    c.lastSerial = serial;
    return true;
}

}  // namespace

bool readDiagRecord(BlockCapture& c, DiagRecord& out) noexcept
{
    const std::uint32_t r = c.diagRingRead.load(std::memory_order_relaxed);
    if (r == c.diagRingWrite.load(std::memory_order_acquire))
        return false;
    out = c.diagRing[r % BlockCapture::kRingSize];
    // Releasing the slot comes after the copy; the other way round, the writer could overwrite the
    // record while it is being read.
    c.diagRingRead.store(r + 1, std::memory_order_release);
    return true;
}

// The number of values depends on the kind and, for a block summary, on its summary flag: 15
// values with statistics and 10 without, the lost-record count included. A snapshot's text stays
// valid only while d lives.
diag::EventValues diagRecordValues(const DiagRecord& d, std::int64_t droppedRecords, const char*& text) noexcept
{
    diag::EventValues v;
    text = "";
    v.add(d.kind).add(d.serial);
    if (d.kind == 1) {
        // Engine snapshot: whose it is, its voices, counters and positions.
        const EngineSnapshot& e = d.engine;
        v.add(d.lane).add(d.slot).add(static_cast<std::int64_t>(e.voiceState)).add(e.layerGeneration).add(e.snapshotValid);
        v.add(e.voices).add(e.silentVoices).addReal(e.loudest);
        for (const std::uint64_t n : e.counters)
            v.add(static_cast<std::int64_t>(n));
        for (const std::int64_t p : e.positions)
            v.add(p);
        v.add(static_cast<std::int64_t>(e.kitIdentity));
        text = e.sourceName.data();  // always terminated
    } else if (d.kind == 2) {
        // Trigger trace: the hit, then per instrument slot its sample, outcome,
        // voice and final gain.
        const render::TraceRecord& t = d.trace;
        v.add(d.lane).add(d.slot).add(static_cast<std::int64_t>(t.sequence)).add(t.layerGeneration).add(t.position);
        v.add(t.hitPosition).add(t.hostPosition).add(t.sample).add(t.sourceKind).add(t.ownGains);
        for (const render::TraceSlotEntry& slot : t.entries)
            v.add(slot.sample).add(slot.outcome).add(slot.voice).addReal(slot.finalGain);
    } else {
        // Block summary, with the statistics when it carries them.
        v.add(d.playing).add(d.bypassStyle).add(d.callerFlag).addReal(d.inputMode);
        v.add(d.length).addReal(d.rate).add(d.summary);
        if (d.summary != 0)
            v.add(d.frames).addReal(d.inputPeak).addReal(d.outputPeak).add(d.nonFinite).add(d.processorCount);
    }
    v.add(droppedRecords);
    return v;
}

}  // namespace kv6::block
