#pragma once
// Stem models written in code for the inference runtime's tests and benchmarks (no trained
// model exists): seeded random models at small sizes, the designed identity model, damaged
// variants, and the stem-model file bytes of any of them.
#include "analysis/nnrt/Model.h"
#include "analysis/nnrt/StemSeparator.h"

#include <cstdint>
#include <vector>

namespace kv6::test {

struct BuiltTensor {
    std::uint32_t id = 0;
    std::vector<std::int32_t> shape;
    std::vector<float> values;  // row-major
};

// The shape of a small model; bands are cut as evenly as possible from the bins.
struct ModelShape {
    std::int32_t channels = 2;
    std::int32_t frameLength = 64;  // N; F = N/2 + 1
    std::int32_t modelDim = 8;
    std::int32_t layers = 1;
    std::int32_t heads = 2;
    std::int32_t ffnMultiplier = 2;
    std::int32_t binHidden = 2;
    std::int32_t window = 4;
    std::int32_t taps = 1;
    std::int32_t gains = 0;
    std::int32_t lookahead = 0;
    std::int32_t bands = 3;
    std::int32_t sources = 2;
};

nnrt::ModelDescription describe(const ModelShape& shape);
// The benchmarks' representative stem model: N 2,048, D 256, 6 layers of 8 heads, 32
// bands, 7 sources, 3 filter taps with gains and one frame of look-ahead.
ModelShape representativeShape();

// Periodic Hann window, normWindow = window^2, centerOffset = N/2, scale 1/sqrt(N): the
// settings under which synthesis inverts analysis. Sources take stem rows 0, 1, ...
nnrt::StreamSettings hannStream(std::int32_t frameLength, std::int32_t hop, std::int32_t delayFrames,
                                std::int32_t sources);

class StemModelBuilder {
public:
    // Every tensor the description requires, uniform in +-1/sqrt(inputs) for matrices,
    // norm gains near 1 and small shifts and biases, from a seed.
    static StemModelBuilder random(const nnrt::ModelDescription& d, const nnrt::StreamSettings& s, std::uint32_t seed);
    // All weights zero; the filter bias gives every source's tap 0 the coefficient (1, 0)
    // and every gain a bias whose sigmoid is 1.
    static StemModelBuilder identity(const nnrt::ModelDescription& d, const nnrt::StreamSettings& s);

    // A fresh store holding copies of the tensors (row-major, not packed).
    nnrt::TensorStore store() const;
    // The stem-model file.
    std::vector<std::uint8_t> bytes() const;

    BuiltTensor& tensor(std::uint32_t id);
    const BuiltTensor& tensor(std::uint32_t id) const;
    void remove(std::uint32_t id);

    nnrt::ModelDescription description;
    nnrt::StreamSettings stream;
    std::vector<BuiltTensor> tensors;
};

// Matrix rows of a tensor id under a description (0 for vectors).
std::int32_t matrixRows(const nnrt::ModelDescription& d, std::uint32_t id);

}  // namespace kv6::test
