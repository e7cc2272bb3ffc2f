/*
 * Feeds two rings per lane, one of audio and one of hit events, for the hat and toms lanes, to be
 * emptied by a separate reader. Each call of writeClassVizTaps copies the history samples added
 * since the last one, then adds the lane's hits, placed on the same sample clock. Data is written
 * first and the write count released after it, so a reader that acquires the count sees finished
 * data. There must be a single writer, and whatever does not fit is dropped rather than waited
 * for.
 */
#include "audio/pass/ClassVizWriter.h"

#include "audio/midi/MidiOutput.h"
#include "audio/pass/LanePass.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {

namespace {

// The write count when n samples fit whole beside the unread ones, else -1.
std::int64_t reserveAudio(const ClassVizTap& tap, std::int64_t n) noexcept
{
    if (!tap.active.load(std::memory_order_acquire) || n <= 0 || n > ClassVizTap::kAudioSize ||
        tap.audio.size() != static_cast<std::size_t>(ClassVizTap::kAudioSize))
        return -1;
    // Only this side stores the write count, so a relaxed load is enough. The acquire on the read
    // count ensures the reader has finished with samples before they are overwritten.
    const std::int64_t write = tap.audioWrite.load(std::memory_order_relaxed);
    const std::int64_t read = tap.audioRead.load(std::memory_order_acquire);
    const std::int64_t unread = write - read;
    // A read count ahead of the write count is refused as well as a full ring. With 10 places
    // free, 10 samples are accepted and 11 are not.
    if (unread < 0 || unread + n > ClassVizTap::kAudioSize)
        return -1;
    return write;
}

float finiteOr(float v, float fallback) noexcept { return std::isfinite(v) ? v : fallback; }

// Writes n samples whole across the ring's wrap, or none; copy(offset, count, dest)
// fills dest with the source's samples [offset, offset + count).
template <typename Copy>
bool appendAudio(ClassVizTap& tap, std::int64_t n, Copy&& copy) noexcept
{
    const std::int64_t write = reserveAudio(tap, n);
    if (write < 0)
        return false;
    // The counts keep growing and are wrapped only here. In a ring of 8 with write 6 and n 5, two
    // samples go to places 6 and 7 and three to the start.
    const std::int64_t at = write % ClassVizTap::kAudioSize;
    const std::int64_t first = std::min(n, ClassVizTap::kAudioSize - at);
    copy(0, first, tap.audio.data() + at);
    copy(first, n - first, tap.audio.data());
    tap.audioWrite.store(write + n, std::memory_order_release);
    return true;
}

}  // namespace

bool appendClassVizBlock(ClassVizTap& tap, const float* samples, std::int64_t n) noexcept
{
    if (samples == nullptr)
        return false;
    return appendAudio(tap, n, [samples](std::int64_t from, std::int64_t count, float* dest) {
        std::copy(samples + from, samples + from + count, dest);
    });
}

bool appendClassVizHistory(ClassVizTap& tap, const AnalysisHistory& history, std::int64_t from, std::int64_t n) noexcept
{
    return appendAudio(tap, n, [&history, from](std::int64_t offset, std::int64_t count, float* dest) {
        history.copy(from + offset, count, dest);
    });
}

bool appendClassVizEvent(ClassVizTap& tap, std::int64_t position, float value, float strength, bool hat) noexcept
{
    if (!tap.active.load(std::memory_order_acquire))
        return false;
    const std::int64_t write = tap.eventWrite.load(std::memory_order_relaxed);
    const std::int64_t read = tap.eventRead.load(std::memory_order_acquire);
    // A full ring loses the new event and leaves the unread ones alone.
    if (write - read < 0 || write - read >= ClassVizTap::kEventSize)
        return false;
    ClassVizTap::Event& e = tap.events[static_cast<std::size_t>(write % ClassVizTap::kEventSize)];
    e.position = position;
    // Hat values are held to 0..1; toms values only have to be finite.
    e.value = hat ? std::clamp(finiteOr(value, 0.0f), 0.0f, 1.0f) : finiteOr(value, 0.0f);
    e.range = -1;
    e.spare = 0.0f;
    e.strength = std::clamp(finiteOr(strength, 0.0f), 0.0f, 1.0f);
    tap.eventWrite.store(write + 1, std::memory_order_release);
    return true;
}

void writeClassVizTaps(EngineRecord& pass, const HitRecord* events, std::int32_t count) noexcept
{
    for (int k = 0; k < 2; ++k) {
        const int laneIndex = kHatLane + k;
        const LanePassState& lane = pass.lanes[static_cast<std::size_t>(laneIndex)];
        ClassVizTap& tap = pass.vizTaps[static_cast<std::size_t>(k)];
        ClassVizWriterState& state = pass.vizWriters[static_cast<std::size_t>(k)];
        // The tap's clock is the lane's history count: it runs at the detection rate.
        const std::int64_t written = lane.written;
        // On the first call, or when the history count has gone backwards, nothing counts as fresh
        // and copying resumes from the present count.
        const std::int64_t seen = state.historySeen < 0 || state.historySeen > written ? written : state.historySeen;
        const std::int64_t start = tap.sampleCount.load(std::memory_order_relaxed);
        const std::int64_t fresh = written - seen;
        state.historySeen = written;
        if (fresh > 0) {
            const AnalysisHistory history{lane.history.data(), static_cast<std::int64_t>(lane.history.size()),
                                          written, lane.factor, lane.base};
            appendClassVizHistory(tap, history, seen, fresh);
            // The clock advances even if the audio was refused, so later events keep their true
            // positions.
            tap.sampleCount.store(start + fresh, std::memory_order_release);
        }
        if (events == nullptr || !tap.active.load(std::memory_order_acquire))
            continue;
        const std::int64_t factor = std::max(1, lane.factor);
        for (std::int32_t i = 0; i < count; ++i) {
            const HitRecord& h = events[i];
            if (h.lane != laneIndex)
                continue;
            // The negated test turns a NaN toms value into 0 as well as a negative one.
            const float value = laneIndex == kTomLane && !(h.articulationValue > 0.0f) ? 0.0f : h.articulationValue;
            // Positions count from the clock before this call's samples. With start 48000, factor
            // 2 and offset 100, the event lands at 48050.
            appendClassVizEvent(tap, start + std::max<std::int64_t>(0, h.offset) / factor, value, h.velocity,
                                laneIndex == kHatLane);
        }
    }
}

}  // namespace kv6::render
