/*
 * Measures each block's input at its start and its output at its end, and passes one record per
 * captured block to a reader through a lock-free ring. Within a block updateCaptureSwitch has to
 * run before finishCapture: it arms capture, advances the serial and takes the input peak, and
 * finishCapture does nothing while capture is not armed. The statistics gather over several blocks
 * until a summary record carries them off. The ring allows one writing and one reading thread,
 * since each of its two counters is stored by one side alone.
 */
#include "audio/block/BlockCapture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::block {
namespace {

bool nonFiniteBits(float v) noexcept
{
    // An exponent of all ones means infinity or NaN. Testing the bits keeps the answer right even
    // where fast-math options let the compiler assume that neither occurs.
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
            if (nonFiniteBits(d[i]))
                ++bad;
            else
                peak = std::max(peak, std::fabs(d[i]));
        }
    }
    return bad;
}

void push(BlockCapture& c, const DiagRecord& r) noexcept
{
    const std::uint32_t w = c.writeCount.load(std::memory_order_relaxed);
    // The counters run on without being reduced, and their unsigned difference stays right when
    // they wrap. With 130 written and 2 read, 128 records are unread, so the new one is dropped
    // and the unread ones stay.
    if (w - c.readCount.load(std::memory_order_acquire) >= BlockCapture::kRingSize) {
        c.droppedRecords.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    c.ring[w % BlockCapture::kRingSize] = r;
    c.writeCount.store(w + 1, std::memory_order_release);
}

void clearStatistics(BlockCapture& c) noexcept
{
    c.frames = 0;
    c.inputPeak = 0.0f;
    c.outputPeak = 0.0f;
    c.nonFinite = 0;
    c.processorCount = 0;
}

}  // namespace

void updateCaptureSwitch(BlockCapture& c, const juce::AudioBuffer<float>& input) noexcept
{
    const bool logging = (c.logging & 1) != 0;
    if (!logging && c.armed == 0)
        return;
    if (!logging) {
        c.armed = 0;
        return;
    }
    // Only the change from off to on clears, so figures left from an earlier capture do not enter
    // the new one; the serial goes on counting.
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
    if (c.armed == 0)
        return;
    c.nonFinite += measure(output, c.outputPeak);
    if (info.callerFlag == 0)
        c.processorCount += info.processorCount;
    c.frames += output.getNumSamples();

    const std::int64_t serial = c.serial.load(std::memory_order_relaxed);
    // At 48000 Hz with blocks of 512 frames the 94th block makes a summary due (48128 frames). The
    // floor of 1 keeps a rate of 0 usable: any block with a frame in it is then due.
    const bool due = serial == 1 || (info.playing ? 1 : 0) != c.lastPlaying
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
    if (due)
        clearStatistics(c);
    c.lastPlaying = r.playing;
    c.lastSerial = serial;
}

bool readDiagRecord(BlockCapture& c, DiagRecord& out) noexcept
{
    const std::uint32_t r = c.readCount.load(std::memory_order_relaxed);
    if (r == c.writeCount.load(std::memory_order_acquire))
        return false;
    out = c.ring[r % BlockCapture::kRingSize];
    // Stored after the copy, so the writer cannot reuse the slot while it is still being read.
    c.readCount.store(r + 1, std::memory_order_release);
    return true;
}

}  // namespace kv6::block
