/*
 * Reads track and document audio for the edit page and turns parameters into blend and tuning
 * values. A refused read leaves the caller's vector as it was, and the parameter helpers replace
 * missing or out-of-range inputs with fixed defaults or limits.
 */
#include "ui/editor/hooks/EditPageHooks.h"

#include "audio/params/ParamTable.h"

#include <algorithm>
#include <cmath>

namespace kv6::editorhooks {

bool readTrackAudio(const juce::AudioBuffer<float>* audio, std::int64_t start, std::int64_t count,
                    std::vector<float>& out)
{
    if (audio == nullptr || count < 1 || start < 0 || start >= audio->getNumSamples() || audio->getNumChannels() < 1)
        return false;
    // The output always has the requested length: with 100 samples, start 90 and count 20, ten
    // mixed samples are followed by ten zeros.
    out.assign(static_cast<std::size_t>(count), 0.0f);
    const float* first = audio->getReadPointer(0);
    // A mono buffer supplies channel 0 twice, so the two halves add up to its own level; channels
    // after the second are ignored.
    const float* second = audio->getReadPointer(std::min(audio->getNumChannels(), 2) - 1);
    const std::int64_t n = std::min<std::int64_t>(audio->getNumSamples() - start, count);
    for (std::int64_t i = 0; i < n; ++i)
        out[static_cast<std::size_t>(i)] = 0.5f * first[start + i] + 0.5f * second[start + i];
    return true;
}

bool readDocumentAudio(const EditPageRoom& room, std::int64_t start, std::int64_t count, std::vector<float>& out,
                       bool average)
{
    // The read clears its vector on refusal; the editor keeps what it had.
    std::vector<float> read;
    if (!room.documentAudio || !room.documentAudio(start, count, read, average))
        return false;
    out.swap(read);
    return true;
}

bool captureRateRefused(double fileRate, double processorRate) noexcept
{
    const double rate = processorRate > 0.0 ? processorRate : 44100.0;
    return std::fabs(fileRate - rate) > 1e-6;
}

float laneBlend(const EditPageRoom& room, int lane)
{
    if (room.parameters == nullptr || lane < 0 || lane > 5)
        return 1.0f;
    const auto* blend = room.parameters->getRawParameterValue(
        juce::String(params::kLaneIds[static_cast<std::size_t>(lane)]) + ".blend");
    return blend != nullptr ? blend->load() / 100.0f : 1.0f;
}

LaneTuning spreadMapTuning(const std::array<float, 4>& t, const std::array<bool, 6>& alternate) noexcept
{
    const auto unit = [](float v, float fallback) { return v >= 0.0f && v <= 1.0f ? v : fallback; };
    const float t0 = unit(t[0], 0.187928f);
    const float t1 = unit(t[1], 0.0f);
    // NaN needs its own test because std::clamp would return it; in `unit` it fails both
    // comparisons and takes the fallback.
    const float t2 = std::isnan(t[2]) ? 42.0f : std::clamp(t[2], 0.0f, 400.0f);
    const float t3 = unit(t[3], 0.187928f);
    LaneTuning out;
    for (std::size_t k = 0; k < 6; ++k) {
        out.a[k] = alternate[k] ? t3 : t0;
        out.b[k] = t2;
        // Maps 0..1 onto 0.5..2.36, so 0.5 gives 1.43.
        out.c[k] = 0.5f + 1.86f * t1;
    }
    return out;
}

}  // namespace kv6::editorhooks
