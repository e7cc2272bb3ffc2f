/*
 * Measured offsets are turned into a learned latency, and an applied latency follows it in bounded
 * steps. Each valid measurement enters a global ring of eight and a ring of five for its sample;
 * the global median is adopted only while its spread is small. The per-sample ring then gives a
 * correction relative to that learned value. Logged references keep the applied latency of their
 * moment, so a later match can tell what was in force.
 */
#include "audio/hits/LatencyTracker.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {

std::int32_t latencyTolerance(std::int32_t factor) noexcept
{
    switch (factor) {
    case 2: return 4;
    case 4: return 6;
    case 8: return 10;
    default: return 3;
    }
}

// n must be at least 1. Callers may rely on the values being left sorted: addMeasurement reads its
// quartiles from them.
double medianOf(double* values, std::int32_t n) noexcept
{
    std::sort(values, values + n);
    if (n % 2 == 1)
        return values[n / 2];
    return 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The event counters are left running across a reset.
void LatencyTracker::reset(double sampleRate) noexcept
{
    rate = (std::isfinite(sampleRate) && sampleRate > 0.0) ? sampleRate : 44100.0;
    references = {};
    referenceCounter = 0;
    history = {};
    historyWrite = 0;
    historyFill = 0;
    perSample = {};
    perSampleCount = 0;
    learnedLatency = 0.0;
    learnedValid = false;
    appliedLatency = 0.0;
    appliedSettled = false;
}

void LatencyTracker::addReference(std::int64_t position, std::int32_t sampleIndex, std::int32_t lead) noexcept
{
    // The counter may overflow freely, since 8 divides its range and the slot order continues
    // unbroken.
    LatencyReference& entry = references[referenceCounter % references.size()];
    entry.position = position;
    entry.sampleIndex = sampleIndex;
    entry.lead = lead;
    entry.appliedLatency = appliedLatency;
    ++referenceCounter;
}

const LatencyReference* LatencyTracker::match(std::int64_t t, std::int32_t tolerance) const noexcept
{
    // Searches in slot order, not by age or closeness. Unused slots hold sample index 0 and are
    // skipped.
    for (const LatencyReference& entry : references)
        if (entry.sampleIndex >= 1 && std::llabs(entry.position - t) <= tolerance)
            return &entry;
    return nullptr;
}

bool LatencyTracker::addMeasurement(std::int32_t sampleIndex, double offset, float score, bool flag) noexcept
{
    // Non-finite values must stop here, as a NaN would break the ordering that the median's sort
    // needs.
    if (!std::isfinite(offset) || !std::isfinite(score)) {
        ++notFinite;
        ++rejected;
        return false;
    }
    if (!(score >= 0.5f) || flag) {
        ++rejected;
        return false;
    }
    // 12.5 ms is 551.25 samples at 44,100 Hz.
    const double limit = 0.0125 * rate;
    offset = std::clamp(offset, -limit, limit);
    history[static_cast<std::size_t>(historyWrite)] = offset;
    historyWrite = (historyWrite + 1) % 8;
    historyFill = std::min(historyFill + 1, 8);

    PerSampleOffsets* slot = nullptr;
    for (std::int32_t i = 0; i < perSampleCount; ++i)
        if (perSample[static_cast<std::size_t>(i)].sampleIndex == sampleIndex)
            slot = &perSample[static_cast<std::size_t>(i)];
    // Once all 64 slots are taken, a new sample gets no history of its own but still feeds the
    // global ring.
    if (slot == nullptr && perSampleCount < static_cast<std::int32_t>(perSample.size())) {
        slot = &perSample[static_cast<std::size_t>(perSampleCount++)];
        *slot = PerSampleOffsets{};
        slot->sampleIndex = sampleIndex;
    }
    if (slot != nullptr) {
        slot->offsets[static_cast<std::size_t>(slot->write)] = static_cast<float>(offset);
        slot->write = (slot->write + 1) % 5;
        slot->fill = std::min(slot->fill + 1, 5);
    }

    if (historyFill > 2) {
        const std::int32_t n = historyFill;
        std::array<double, 8> sorted{};
        // Adding 16 keeps the index non-negative: write 0 and i 7 give 8, hence slot 0.
        for (std::int32_t i = 0; i < n; ++i)
            sorted[static_cast<std::size_t>(i)] = history[static_cast<std::size_t>((historyWrite - 1 - i + 16) % 8)];
        const double median = medianOf(sorted.data(), n);
        // With 8 values this is sorted[6] - sorted[2], with 3 the full range. Above 1 ms (44.1
        // samples at 44,100 Hz) the previous learned latency stays, though the measurement still
        // counts as valid.
        const double spread = sorted[static_cast<std::size_t>(3 * n / 4)] - sorted[static_cast<std::size_t>(n / 4)];
        if (spread <= 0.001 * rate) {
            learnedLatency = median;
            learnedValid = true;
            ++accepted;
        } else {
            ++spreadTooWide;
        }
    }
    return true;
}

void LatencyTracker::stepApplied() noexcept
{
    if (!learnedValid)
        return;
    const double step = 0.5 * 0.001 * rate;
    const double diff = learnedLatency - appliedLatency;
    // Once settled, differences under one step are ignored, so small changes in the median don't
    // move the applied value. At 44,100 Hz a step is 22.05 samples: a learned 50 is reached from 0
    // through 22.05 and 44.1, and a later 60 leaves it at 50.
    if (std::fabs(diff) < step && appliedSettled)
        return;
    if (std::fabs(diff) <= step)
        appliedLatency = learnedLatency;
    else
        appliedLatency += diff > 0.0 ? step : -step;
    ++updates;
    appliedSettled = std::fabs(learnedLatency - appliedLatency) <= 0.1 * 0.001 * rate;
}

double LatencyTracker::correction(std::int32_t sampleIndex) const noexcept
{
    for (std::int32_t i = 0; i < perSampleCount; ++i) {
        const PerSampleOffsets& slot = perSample[static_cast<std::size_t>(i)];
        if (slot.sampleIndex != sampleIndex)
            continue;
        if (slot.fill <= 2)
            return 0.0;
        // Sorting a copy keeps the ring in write order, which its overwrite position depends on.
        std::array<double, 8> values{};
        for (std::int32_t k = 0; k < slot.fill; ++k)
            values[static_cast<std::size_t>(k)] = slot.offsets[static_cast<std::size_t>(k)];
        return medianOf(values.data(), slot.fill) - learnedLatency;
    }
    return 0.0;
}

}  // namespace kv6::render
