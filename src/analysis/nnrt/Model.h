#pragma once
// The stem model as the inference runtime sees it: its shape (ModelDescription) and its
// weights (TensorStore), addressed by numeric tensor ids.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kv6::nnrt {

// Numbered failures of the runtime, raised through kitsense::throwCode.
inline constexpr int kErrorMissingTensor = 7106;     // a required tensor id is absent
inline constexpr int kErrorTensorCount = 7200;       // a tensor's element count is not the implied one
inline constexpr int kErrorBatchTooLarge = 7203;     // more than 32 frames in one forward pass
inline constexpr int kErrorBadDescription = 7204;    // the description or stream settings are unusable
inline constexpr int kErrorMalformedFile = 7205;     // a stem-model file that does not parse

// The shape of the network. All counts are int32; the runtime reads no other field.
struct ModelDescription {
    std::int32_t channelCount = 0;     // C, audio channels of the spectrogram
    std::int32_t binCount = 0;         // F, frequency bins per frame
    std::int32_t modelDim = 0;         // D, token width
    std::int32_t layerCount = 0;       // L
    std::int32_t headCount = 0;        // attention heads; D / headCount >= 2
    std::int32_t ffnMultiplier = 0;    // feed-forward width / D
    std::int32_t binHiddenWidth = 0;   // H, hidden width per bin in the head
    std::int32_t attentionWindow = 0;  // W, frames a time query sees, itself included
    std::int32_t tapCount = 0;         // deep-filter taps as stored (<= 0 runs as 1)
    std::int32_t gainsEnabled = 0;     // nonzero: one gain per source and bin
    std::int32_t filterLookahead = 0;  // frames the newest tap lags the newest frame
    std::int32_t bandCount = 0;        // B
    std::vector<std::int32_t> bandWidths;  // B widths in bins
    std::vector<std::int32_t> bandStarts;  // first bin of each band
    std::int32_t sourceCount = 0;      // S
};

// Deletes a description made with new (the worker keeps its copy by pointer).
// Any thread; frees.
void deleteModelDescription(ModelDescription* description) noexcept;

// One weight tensor: a view into TensorStore::blob. A matrix's first shape entry is its
// row count; rows are row-major, one row per output feature.
struct TensorView {
    float* data = nullptr;
    std::uint64_t count = 0;
    std::vector<std::int32_t> shape;
};

// Owns every weight of one model. Not copyable: the views point into this blob.
struct TensorStore {
    TensorStore() = default;
    TensorStore(const TensorStore&) = delete;
    TensorStore& operator=(const TensorStore&) = delete;
    TensorStore(TensorStore&&) noexcept = default;
    TensorStore& operator=(TensorStore&&) noexcept = default;

    std::vector<float> blob;
    std::int32_t packed = 0;  // 1 once the weight matrices are in the column-tile layout
    std::unordered_map<std::uint32_t, TensorView> tensors;

    // The tensor of an id; throws E7106 when absent. Any thread that owns the store;
    // no lock; allocates only the exception.
    TensorView& find(std::uint32_t id);
    const TensorView& find(std::uint32_t id) const;
};

// The tensor-id vocabulary. Layer blocks: k 0..15 band attention, 16..31 time attention.
namespace tensorid {
inline constexpr std::uint32_t kFinalNormGamma = 0;
inline constexpr std::uint32_t kFinalNormBeta = 1;
inline constexpr std::uint32_t kFilterWeights = 2;
inline constexpr std::uint32_t kFilterBias = 3;
inline constexpr std::uint32_t kGainWeights = 4;
inline constexpr std::uint32_t kGainBias = 5;
// Band ids stop below the first layer id, so at most this many bands.
inline constexpr std::int32_t kMaxBands = 256;

constexpr std::uint32_t band(std::int32_t band, std::int32_t k) noexcept
{
    return 0x1000u + 16u * static_cast<std::uint32_t>(band) + static_cast<std::uint32_t>(k);
}
constexpr std::uint32_t layer(std::int32_t layer, std::int32_t k) noexcept
{
    return 0x2000u + 64u * static_cast<std::uint32_t>(layer) + static_cast<std::uint32_t>(k);
}
// Offsets inside one 16-tensor attention block of a layer.
enum BlockTensor : std::int32_t {
    kNormGamma = 0, kNormBeta = 1, kQueryWeights = 2, kQueryBias = 3, kKeyWeights = 4, kKeyBias = 5,
    kValueWeights = 6, kValueBias = 7, kOutWeights = 8, kOutBias = 9, kFfnNormGamma = 10,
    kFfnNormBeta = 11, kFfn1Weights = 12, kFfn1Bias = 13, kFfn2Weights = 14, kFfn2Bias = 15,
};
inline constexpr std::int32_t kTimeBlock = 16;
// Offsets of one band's six tensors.
enum BandTensor : std::int32_t {
    kInNormGamma = 0, kInNormBeta = 1, kInWeights = 2, kInBias = 3, kOutProjWeights = 4, kOutProjBias = 5,
};
}  // namespace tensorid

// Taps the runtime uses: max(1, stored value).
std::int32_t effectiveTaps(const ModelDescription& d) noexcept;

// Checks a description before anything is sized from it, and throws E7204 when it is
// unusable: fewer than one head, a width that is not a multiple of the heads or a head
// width below 2; a negative count; more than six taps; bands that do not tile [0, F)
// contiguously (or more than 256 of them); no source or channel; a window below two
// frames; or a derived buffer size (computed in 64 bits), or all of them together with
// the per-thread scratch counted for every thread, that overflows or passes the
// runtime's limit. Any thread; allocates only the exception.
void validateDescription(const ModelDescription& d);

// Every tensor the engine requires, in the order it requires them: each layer's 32, each
// band's 6, then the globals (4 and 5 only with gains). Pairs of (id, element count).
// Call validateDescription first. Any thread; allocates the list.
std::vector<std::pair<std::uint32_t, std::uint64_t>> requiredTensors(const ModelDescription& d);

// The most elements any one buffer sized from a description may have, and all of them
// together (1 GiB of floats).
inline constexpr std::uint64_t kMaxBufferElements = std::uint64_t{1} << 28;
// The most threads that take per-thread scratch: the pool's workers and its caller.
inline constexpr std::uint64_t kMaxPoolThreads = 8;

// a * b, throwing E7204 when it overflows or passes kMaxBufferElements. Any thread.
std::uint64_t boundedProduct(std::uint64_t a, std::uint64_t b);

}  // namespace kv6::nnrt
