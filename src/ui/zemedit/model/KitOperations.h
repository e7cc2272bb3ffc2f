#pragma once
// The kit operations the overlay's adding paths call (the dynamic-group ordering is
// DynamicGroups.h): hit detection in a split file, and the operations that add
// audio as samples. Message thread only.
#include "format/Bytes.h"
#include "ui/zemedit/model/ZemEditModel.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kv6::ui::zemedit::logic {

class ZemEditViewModel;

// Hit detection settings: six zero fields and the reference rate.
struct DetectSettings {
    std::array<double, 6> fields{};
    double referenceRate = 44100.0;
};

struct HitRecord {
    std::uint64_t start = 0;  // first frame
    std::uint64_t end = 0;    // one past the last frame
    float level = 0.0f;
    float level2 = 0.0f;      // handed on as the new sample's level
    std::array<float, 4> further{};
};

// Hits of a mono signal in time order.
std::vector<HitRecord> detectHits(const DetectSettings& settings, const float* mono, std::size_t frames,
                                  std::int32_t rate);

// Where added audio lands.
struct AddTarget {
    std::int32_t layer = 0;
    std::int32_t articulation = 0;
};

struct TrimLevels {
    std::int32_t startDb = 0;
    std::int32_t endDb = 0;
};

// A hit cut out of decoded audio: one buffer per channel and the rate it is kept at.
struct HitRegion {
    std::vector<std::vector<float>> channels;
    std::int32_t rate = 0;
};

// The content digests of every sample of the working model.
std::set<fmt::Hash16> collectContentDigests(const ZemEditViewModel& viewModel);

HitRegion cutHitRegion(ZemEditViewModel& viewModel, const float* interleaved, std::size_t count,
                       std::int32_t channels, std::int32_t rate, std::uint64_t start, std::uint64_t end);

// Adds one hit as a sample through an undoable command; non-zero when added.
int addHitSample(ZemEditViewModel& viewModel, const std::string& name, const std::vector<std::vector<float>>& audio,
                 std::int32_t channels, std::int32_t rate, std::int32_t zero, float level, AddTarget target,
                 const HitStrength& marker);

// Adds a whole recording as one sample: 0 for empty, silent, invalid or duplicate audio
// (a duplicate raises `duplicates`), else 1.
int addRecording(ZemEditViewModel& viewModel, const float* interleaved, std::size_t count, std::int32_t channels,
                 std::int32_t rate, const std::string& name, TrimLevels trim, bool trimming, int& duplicates,
                 AddTarget target);

}  // namespace kv6::ui::zemedit::logic
