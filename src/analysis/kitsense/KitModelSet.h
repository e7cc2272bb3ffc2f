#pragma once
// Model 2 of the kit classifier, the second-stage model set: a small streaming network over
// log band energies of the mono mix (3 x 3 convolutions, a dense layer, one GRU, a linear
// output) and ten gradient-boosted tree ensembles over 33 features, plus, in version 2, four
// more ensembles over 70 and 123 features kept as two pairs.
//
// Bytes, little-endian: a 96-byte header (magic 0x5a13c8e6, version 1 or 2, the 32-byte
// identity of ModelFormat.h, sizes, five output indices), the layer table (24 bytes a
// layer), the band table, the float32 parameter block, the ensemble section and, in
// version 2, the extended section; nothing after it. Parsed once and then only read.
#include "analysis/map/signal/HitMeasure.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::kitsense::kitmodels {

// One tree node, in the file's 24-byte layout.
struct TreeNode {
    double splitValue = 0.0;
    double leafValue = 0.0;
    std::int16_t feature = 0;
    std::int16_t left = 0;
    std::int16_t right = 0;
    std::uint8_t isLeaf = 0;
    std::uint8_t missingGoesLeft = 0;
};
static_assert(sizeof(TreeNode) == 24);

struct TreeRecord {
    const TreeNode* nodes = nullptr;  // node 0 is the root
    std::int32_t nodeCount = 0;
};

struct TreeEnsemble {
    double base = 0.0;
    const TreeRecord* trees = nullptr;
    std::int32_t treeCount = 0;
    float threshold = 0.0f;
};

struct EnsemblePair {
    TreeEnsemble first;
    TreeEnsemble second;
    float threshold = 0.5f;  // the first ensemble's threshold
};

struct LayerRecord {
    std::int32_t inChannels = 0;
    std::int32_t outChannels = 0;
    std::int32_t inHeight = 0;
    std::int32_t outHeight = 0;
    std::int32_t stride = 0;
    std::int32_t delay = 0;
    const float* weights = nullptr;  // ((t * inChannels + c) * 3 + f) * outChannels + o
    const float* bias = nullptr;
};

class KitModelSet {
public:
    static constexpr int kEnsembles = 10;
    static constexpr int kExtendedEnsembles = 4;

    KitModelSet() = default;
    KitModelSet(const KitModelSet&) = delete;
    KitModelSet& operator=(const KitModelSet&) = delete;

    // Fills this freshly made set from the model-2 bytes, or throws "E<code>" (7410, 7413 ...
    // 7434, 7445) at the first failure. Every storage is sized exactly, from counts computed
    // in 64 bits and checked against the bytes left, before it is filled; the tree sections
    // are validated whole before their arrays are allocated. The loader thread; allocates.
    void parse(const std::uint8_t* bytes, std::uint64_t size);

    std::vector<float> parameters;
    std::vector<std::int32_t> bandTable;  // bandStart values, then bandWidth values
    std::vector<TreeNode> nodes;
    std::vector<LayerRecord> layers;
    std::vector<TreeRecord> trees;
    TreeEnsemble ensembles[kEnsembles] = {};

    std::int32_t totalLagFrames = 0;
    std::int32_t extraLagFrames = 0;
    std::int32_t denseWidth = 0;
    std::int32_t hiddenSize = 0;
    std::int32_t outputCount = 0;
    std::int32_t bandCount = 0;
    std::int32_t fftSize = 0;
    std::int32_t hopSize = 0;
    std::int32_t layerCount = 0;

    const float* bandMean = nullptr;
    const float* bandScale = nullptr;
    const float* window = nullptr;
    const std::int32_t* bandStart = nullptr;
    const std::int32_t* bandWidth = nullptr;
    const float* bandWeights = nullptr;
    const float* denseWeights = nullptr;  // input i, output j at i * denseWidth + j
    const float* denseBias = nullptr;
    const float* gruInputWeights = nullptr;   // input i, gate row r at i * 3H + r
    const float* gruHiddenWeights = nullptr;  // hidden unit i, gate row r at i * 3H + r
    const float* gruInputBias = nullptr;
    const float* gruHiddenBias = nullptr;
    const float* outputWeights = nullptr;  // hidden unit i, output j at i * outputCount + j
    const float* outputBias = nullptr;

    std::int32_t outputIndex[5] = {};
    const TreeEnsemble* ensembleList[kEnsembles] = {};

    std::vector<TreeNode> extendedNodes;
    std::vector<TreeRecord> extendedTrees;
    EnsemblePair pairs[2] = {};
    bool hasExtended = false;

    // Version 2: the two pairs once more as the hit measure's two consecutive hi-hat
    // openness models (70 and 123 features), built at parse time and held with the set.
    std::vector<map::TreeNode> hatNodes;
    std::vector<map::TreeRef> hatTreeRefs;
    std::array<map::TreeModel, 2> hatModels{};
    // The first of the two, or null without the extended section. Any thread, wait-free.
    const map::TreeModel* hatTrees() const noexcept { return hasExtended ? hatModels.data() : nullptr; }
};

}  // namespace kv6::kitsense::kitmodels
