// The two default records, byte for byte: the listed values at their fields and
// every other byte, padding included, zero.
#include "audio/snapshot/DefaultSettings.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace kv6::render {
namespace {

// The expected record as raw bytes. It starts as all zeros, so a byte that no put or fill reaches,
// padding among them, is expected to be zero.
struct Image {
    std::vector<unsigned char> bytes;
    explicit Image(std::size_t n) : bytes(n, 0) {}
    template <typename T>
    void put(std::size_t offset, T value)
    {
        // The bound is checked before the copy, so an offset past the record fails the test and
        // returns from put without writing beyond the vector.
        ASSERT_LE(offset + sizeof value, bytes.size());
        std::memcpy(bytes.data() + offset, &value, sizeof value);
    }
    template <typename T>
    void fill(std::size_t offset, std::size_t count, T value)
    {
        // The step is the size of T, so the run covers count adjacent values and goes on into the
        // fields that follow the named one.
        for (std::size_t i = 0; i < count; ++i)
            put(offset + i * sizeof value, value);
    }
};

template <typename T>
void expectImage(const T& record, const Image& expected)
{
    // Reading through unsigned char lets the loop see padding bytes, which a comparison field by
    // field would miss.
    const auto* actual = reinterpret_cast<const unsigned char*>(&record);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        EXPECT_EQ(actual[i], expected.bytes[i]) << "byte " << i;
}

TEST(DefaultSettings, TheDetectorRecordHoldsItsListedValuesAndZerosElsewhere)
{
    using R = DetectorSettingsRecord;
    const std::size_t f = offsetof(R, front);
    const std::size_t d = offsetof(R, detection);
    Image x(sizeof(R));
    // Three flag bytes, the hand timing, 1, the rate, three floats -1, 0, 1.
    x.put<std::uint8_t>(f + offsetof(TriggerFrontEnd, handAlternate), 1);
    // The type is spelled out because a bare 1 would deduce int and write four bytes over a
    // one-byte flag and its neighbours.
    x.put<std::uint8_t>(f + offsetof(TriggerFrontEnd, alwaysOn), 1);
    x.put<std::uint8_t>(f + offsetof(TriggerFrontEnd, roundRobin), 1);
    x.put(f + offsetof(TriggerFrontEnd, handTimingMs), 670.0f);
    x.put<std::int32_t>(f + offsetof(TriggerFrontEnd, articulation), 1);
    x.put<std::int32_t>(f + offsetof(TriggerFrontEnd, sampleRate), 44100);
    // Twelve bytes from curvePower on: that field and the two floats that follow it in memory.
    x.fill(f + offsetof(TriggerFrontEnd, curvePower), 3, -1.0f);
    x.put(f + offsetof(TriggerFrontEnd, inputHi), 1.0f);
    // Further on: 1, 1; a flag 1; 1, 1; a flag 1; 1.0 as a double.
    x.fill(d + offsetof(DetectionSettings, blendGain), 2, 1.0f);
    x.put<std::uint8_t>(d + offsetof(DetectionSettings, headValid), 1);
    x.put(d + offsetof(DetectionSettings, unitValue), 1.0f);
    x.put(d + offsetof(DetectionSettings, kitLayerGains), 1.0f);
    x.put<std::uint8_t>(d + offsetof(DetectionSettings, kitLayerGainsAbsent), 1);
    // The literal has no f suffix, so T is double and eight bytes are written; 1.0f would write
    // only four.
    x.put(d + offsetof(DetectionSettings, pitchRatio), 1.0);
    // Thirteen floats 1, the three gate settings -1, three floats -1.
    x.fill(d + offsetof(DetectionSettings, channelGains), 13, 1.0f);
    x.fill(d + offsetof(DetectionSettings, detectOverrides), 3, -1.0f);
    x.fill(d + offsetof(DetectionSettings, envelope), 3, -1.0f);
    // Six floats 1, then three groups of six floats -1; the final flag 0.
    x.fill(d + offsetof(DetectionSettings, layerCurves), 6, 1.0f);
    x.fill(d + offsetof(DetectionSettings, layerAttack), 6, -1.0f);
    x.fill(d + offsetof(DetectionSettings, layerHold), 6, -1.0f);
    x.fill(d + offsetof(DetectionSettings, layerRelease), 6, -1.0f);
    expectImage(defaultDetectorSettings(), x);
    // Both calls must return a reference to the same object, not a fresh record each time.
    EXPECT_EQ(&defaultDetectorSettings(), &defaultDetectorSettings());
}

TEST(DefaultSettings, TheAuxRecordHoldsItsListedValuesAndZerosElsewhere)
{
    using S = SynthSettings;
    Image x(sizeof(S));
    x.put<std::uint8_t>(offsetof(S, wave), 2);
    // Ten floats that lie side by side from freq on, so run[4], 3500, is expected 16 bytes past
    // freq.
    const float run[] = {174.0f, 20.0f, 180.0f, 34.0f, 3500.0f, 3800.0f, 15.0f, 1.5f, 25.0f, 1.0f};
    for (std::size_t i = 0; i < std::size(run); ++i)
        x.put(offsetof(S, freq) + i * sizeof(float), run[i]);
    x.put(offsetof(S, level), 0.62f);
    x.put(offsetof(S, pitchEnvMs), 60.0f);
    x.put<std::uint8_t>(offsetof(S, noiseMode), 2);
    x.put(offsetof(S, attackMs), 1.0f);
    x.put(offsetof(S, velMax), 100.0f);
    x.put(offsetof(S, noiseWidth), 100.0f);
    expectImage(defaultAuxSettings(), x);
}

}  // namespace
}  // namespace kv6::render
