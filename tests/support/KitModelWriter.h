#pragma once
// Writes the kit classifier's model files for tests: model-1 blobs of any configuration with
// seeded weights, model-2 sets with layers, bands and small tree ensembles, containers, and
// (by editing the descriptions or the bytes) damaged variants of each. Test code only: the
// product reads models and never writes them.
#include "analysis/kitsense/ErrorCodes.h"
#include "analysis/kitsense/ModelFormat.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kv6::test::kitmodel {

// The code f throws through throwCode (the number after its "E"), 0 when it returns.
template <typename F>
int thrownCode(F&& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return kitsense::codeFromError(e);
    }
    return 0;
}

// n samples of uniform noise in +-amplitude from seed.
std::vector<float> noise(std::size_t n, unsigned seed, float amplitude = 0.3f);

// ---- Little-endian byte helpers ----
void appendU16(std::vector<std::uint8_t>& out, std::uint16_t v);
void appendU32(std::vector<std::uint8_t>& out, std::uint32_t v);
void appendU64(std::vector<std::uint8_t>& out, std::uint64_t v);
void appendF32(std::vector<std::uint8_t>& out, float v);
void appendF64(std::vector<std::uint8_t>& out, double v);
void putU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t v);
void putF32(std::vector<std::uint8_t>& bytes, std::size_t offset, float v);

// ---- Model 1 ----
struct Model1Config {
    std::int32_t inputBins = 84;
    std::int32_t projectionWidth = 384;
    std::int32_t recurrentWidth = 288;
    std::int32_t recurrentLayers = 2;
    std::vector<std::int32_t> convChannels{48, 96, 96};
    std::vector<std::int32_t> lookahead{0, 0, 0};
    bool streaming = true;
    float weightScale = 0.05f;  // weights uniform in +-weightScale
};

struct Tensor {
    std::string name;
    std::vector<std::int64_t> shape;
    std::vector<float> data;
    std::string shapeText;  // written between the brackets instead of shape when not empty
};

struct Model1 {
    std::uint32_t magic = kitsense::format::kModel1Magic;
    // Header keys in order, each written as "key": value (the value as raw text).
    std::vector<std::pair<std::string, std::string>> keys;
    std::vector<Tensor> tensors;  // the tensor list, written after the keys

    void set(const std::string& key, const std::string& value);
    void erase(const std::string& key);
    Tensor& tensor(const std::string& name);
};

// The shape of role r for a configuration; empty when the role is not expected.
std::vector<std::int64_t> roleShape(const Model1Config& config, int role);
// Every expected role of the configuration with weights from seed, the defaults' feature
// offsets (0) and scales (1), domain "realtime_good" and the six lane thresholds.
Model1 model1(const Model1Config& config, unsigned seed);
// The header text the blob carries.
std::string headerText(const Model1& model);
// magic, header length, header text, then every tensor's floats in list order.
std::vector<std::uint8_t> bytes(const Model1& model);

// Test fixture, never shipped: a designed model 1 that finds clicks. One convolution stage
// passes each channel's spectral flux (time tap +1 on the newest frame, -1 on the middle,
// ReLU), the projection sums it per channel, a GRU made memoryless by a large negative
// update-gate bias squashes it, and lane l's onset head reads stem channel l + 1.
Model1 designedClickModel();

// ---- Model 2 ----
struct Model2Layer {
    std::int32_t inChannels = 1;
    std::int32_t outChannels = 8;
    std::int32_t inHeight = 0;
    std::int32_t outHeight = 0;
    std::int32_t stride = 1;
    std::int32_t delay = 0;
};

struct Model2Node {
    double splitValue = 0.0;
    double leafValue = 0.0;
    std::int16_t feature = 0;
    std::int16_t left = 0;
    std::int16_t right = 0;
    std::uint8_t isLeaf = 1;
    std::uint8_t missingGoesLeft = 0;
};

struct Model2Ensemble {
    double base = 0.0;
    float threshold = 0.5f;
    std::vector<std::vector<Model2Node>> trees;
};

struct Model2 {
    std::uint32_t magic = kitsense::format::kModelSetMagic;
    std::uint32_t version = 1;
    std::array<std::uint8_t, kitsense::format::kModelSetIdentityBytes> identity = kitsense::format::kModelSetIdentity;
    std::int32_t totalLagFrames = 0;
    std::int32_t extraLagFrames = 0;
    std::int32_t denseWidth = 8;
    std::int32_t hiddenSize = 8;
    std::int32_t outputCount = 5;
    std::int32_t bandCount = 0;
    std::int32_t fftSize = 1024;
    std::int32_t hopSize = 441;
    std::int32_t layerCount = 0;  // written as is; the layer table is layers
    std::array<std::int32_t, 5> outputIndex{0, 1, 2, 3, 4};
    std::vector<Model2Layer> layers;
    std::vector<std::int32_t> bandStart;
    std::vector<std::int32_t> bandWidth;
    std::vector<float> parameters;  // the whole block, in file order
    std::uint32_t ensembleMarker = 1;
    std::vector<Model2Ensemble> ensembles;  // ten
    std::array<std::uint32_t, 3> extendedHeader{1, 70, 123};
    std::vector<Model2Ensemble> extended;  // written when not empty, whatever the version
    std::vector<std::uint8_t> trailing;
};

struct Model2Config {
    std::int32_t fftSize = 1024;
    std::int32_t bandCount = 16;
    std::vector<std::int32_t> channels{8};  // per layer
    std::vector<std::int32_t> strides{1};
    std::vector<std::int32_t> delays{0};
    std::int32_t denseWidth = 8;
    std::int32_t hiddenSize = 8;
    std::int32_t outputCount = 5;
    std::int32_t extraLagFrames = 0;
    std::uint32_t version = 1;
    float weightScale = 0.2f;
};

// A model 2 of a size a trained one would have: N 2,048, 64 bands, layers of 32, 64 and 64
// channels (strides 1, 2, 2; delays 0, 1, 1), dense 128, hidden 128.
Model2Config representativeModel2();

// A consistent set: bands tiling bins 1 ... N / 2, a Hann window, seeded parameters, ten
// ensembles of two small trees (four more in version 2).
Model2 model2(const Model2Config& config, unsigned seed);
// The parameter count the header and tables of model imply.
std::int64_t parameterCount(const Model2& model);
std::vector<std::uint8_t> bytes(const Model2& model);
// Byte offset of the first ensemble (its marker) in bytes(model).
std::size_t ensembleOffset(const Model2& model);

// ---- Container ----
std::vector<std::uint8_t> containerHeader(std::uint32_t magic, std::uint32_t version, std::uint64_t a, std::uint64_t b);
std::vector<std::uint8_t> container(const std::vector<std::uint8_t>& model1, const std::vector<std::uint8_t>& model2);

}  // namespace kv6::test::kitmodel
