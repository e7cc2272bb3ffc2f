/*
 * Turns a sample rate and a maximum block size into the sizes and starting values that later
 * blocks run with. The prepare methods overwrite their record's fields, while the two buffer
 * helpers keep an allocation that already fits, so old contents can survive a second preparation.
 * The export hold works differently: it only notes a request under its mutex and tells the caller
 * whether it did.
 */
#include "audio/prepare/PreparedRecords.h"
#include "audio/prepare/MorphVariation.h"

#include <algorithm>
#include <cmath>

namespace kv6::prepare {

std::int32_t wholeRate(double rate) noexcept
{
    // The negated test also sends NaN to the fallback.
    if (!(rate > 0.0))
        return 44100;
    const double r = std::round(rate);
    return r >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(r);
}

void sizeStereo(juce::AudioBuffer<float>& buffer, int samples)
{
    if (buffer.getNumChannels() == 2 && buffer.getNumSamples() == samples)
        return;
    buffer.setSize(2, samples, false, true, false);
    buffer.clear();
}

bool ExportDeviceHold::deferPrepare(double rate, std::int32_t block)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!held)
        return false;
    pendingRequest = Prepare;
    pendingRate = rate;
    pendingBlock = block;
    ++deferredPrepares;
    return true;
}

bool ExportDeviceHold::deferRelease()
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!held)
        return false;
    // Replaces a pending prepare, whose rate and block stay in their fields.
    pendingRequest = Release;
    ++deferredReleases;
    return true;
}

void MidiOutScheduler::prepare(double sampleRate)
{
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    defaultNoteLength = static_cast<std::int32_t>(static_cast<double>(static_cast<float>(rate)) * 0.02);
    reserved = 0;
    pendingNoteOffs = 0;
    secondEventCount = 0;
    noteState.fill(-1);
    cleared = 0;
    blockTimeRate = sampleRate;
}

KitTimingWindows KitTimingWindows::at(double rate) noexcept
{
    const double r1 = std::max(rate, 1.0);
    const auto atLeastOne = [](long v) { return static_cast<std::int32_t>(std::max(1L, v)); };
    KitTimingWindows w;
    // Half samples round up: 44,100 gives 220.5, stored as 221.
    w.fiveMs = atLeastOne(std::lround(r1 * 0.005));
    w.modelFrames = static_cast<std::int32_t>(std::ceil(r1 * 35840.0 / 44100.0));
    w.tenMs = atLeastOne(std::lround(r1 * 0.01));
    const auto whole = static_cast<std::int64_t>(static_cast<float>(rate));
    // Integer arithmetic on the truncated rate: 48,000 x 3528 / 44100 is 3840. It starts from the
    // rate as passed, so a rate of 0 gives 0 here while the other windows stay at 1 or more.
    w.eightyMs = static_cast<std::int32_t>(std::max<std::int64_t>(0, whole * 3528 / 44100));
    w.twentyFiveMs = atLeastOne(std::lround(r1 * 0.025));
    w.rate = r1;
    w.fifthSecond = static_cast<std::int32_t>(std::ceil(r1 * 8820.0 / 44100.0));
    return w;
}

// Leaves holdFlag as it was; only restart clears it here.
void KitFeedState::resetIdle() noexcept
{
    clearCounters(Idle);
    ready = 1;
    gain = 1.0f;
    gainPair = {1.0f, 1.0f};
}

void KitFeedState::restart() noexcept
{
    clearCounters(Restarted);
    ready = 0;
    holdFlag = 0;
    ++restarts;
}

void KitFeedState::clearCounters(State next) noexcept
{
    state = next;
    counterA = 0;
    counterB = 0;
}

void ensureByteBlock(std::vector<std::uint8_t>& block)
{
    if (block.size() < 4096)
        block.assign(6152, 0);
}

void AraBuffers::prepare(double rate, std::int32_t block)
{
    const std::int32_t b16 = preparedBlock(block);
    // Blocks up to 8192 share one size, 8192 x 8 + 16 = 65,552 samples.
    sizeStereo(render, std::max(block, 8192) * 8 + 16);
    events.reserve(4096);
    sizeStereo(scratch, b16);
    ensureByteBlock(byteBlock);
    readPositions.fill(-1);
    readFlags.fill(0);
    indexTable.assign(131072, 0);
    samples[0].assign(static_cast<std::size_t>(b16), 0.0f);
    // Two spans of 2 ms plus one sample: 44,100 gives 88 x 2 + 1 = 177.
    const std::int64_t margin = rate > 0.0 ? static_cast<std::int64_t>(rate * 0.002) * 2 + 1 : 1;
    samples[1].assign(static_cast<std::size_t>(b16 + margin), 0.0f);
    positions.assign(8192, -1);
    for (auto& l : levels)
        l.assign(8192, 0.0f);
    levelCounter = 0;
    windowMarks.fill(-1);
}

std::int64_t lookAheadRequest(std::int64_t value, bool shortMode) noexcept
{
    // Multiplying before dividing keeps the precision: 48,000 gives 3840, or 95 in the short mode.
    return value * (shortMode ? 88 : 3528) / 44100;
}

std::int32_t morphVariation(float v) noexcept
{
    // Handled before the cast, which is undefined for NaN; positive infinity gives 8, negative
    // infinity and NaN give 1.
    if (!std::isfinite(v))
        return v > 0.0f ? 8 : 1;
    return static_cast<std::int32_t>(std::clamp(std::round(v), 1.0f, 8.0f));
}

}  // namespace kv6::prepare
