#pragma once
// The fourteen gradient-boosted tree ensembles that judge a pair of fingerprints.
// Their trees are this project's own, trained from real and synthesised drum
// samples (tools/physical-models) and calibrated differently from any other
// product's; they come from a model file built into the program. When that file
// is absent or damaged the models stay empty and every model answers ln 2, "no
// evidence".
#include "analysis/physical/PairFeatures.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::physical {

inline constexpr int kTreeModelCount = 14;

struct TreeNode {
    std::int32_t feature = -1;  // negative: a leaf
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::uint8_t missingMode = 0;  // 0 NaN reads 0; 1 NaN missing; 2 NaN or |v| <= 1e-35 missing
    std::uint8_t defaultLeft = 0;  // where a missing value goes
    double value = 0.0;            // threshold (v <= value goes left) or leaf contribution
};

struct TreeModel {
    std::vector<TreeNode> nodes;
    std::vector<std::int32_t> roots;  // one per tree
    std::int32_t treeCount = 0;
};

// The fixed shape of each model: trees, depth and the highest feature it reads.
struct TreeModelShape {
    int trees;
    int depth;
    int highestFeature;
};
inline constexpr std::array<TreeModelShape, kTreeModelCount> kTreeModelShapes{{
    {681, 3, 526}, {432, 4, 526}, {410, 5, 527}, {501, 6, 527}, {629, 3, 343}, {571, 4, 343}, {287, 5, 343},
    {568, 6, 343}, {530, 3, 271}, {583, 4, 271}, {573, 5, 271}, {341, 6, 271}, {467, 3, 340}, {412, 6, 343},
}};

using TreeModelSet = std::array<TreeModel, kTreeModelCount>;

// A set of models read from a model file: either all fourteen or none, with the
// reason when none.
struct TreeModelTable {
    TreeModelSet models;
    bool loaded = false;
    std::string problem;  // why nothing loaded
    std::array<std::uint8_t, 32> manifestHash{};
};

// Reads a model file ("KV6TREES"). shapes gives the tree count and depth each model
// must have (the fixed table for the program's file; null: the file's own, for the
// model tools). Any failure gives an empty, not loaded table with the reason.
// Any thread; allocates.
TreeModelTable parseTreeModels(const std::uint8_t* bytes, std::size_t size,
                               const TreeModelShape* shapes, std::size_t shapeCount);

// Writes a model file for the given models (tests and tools). Any thread; allocates.
std::vector<std::uint8_t> encodeTreeModels(const TreeModel* models, std::size_t count,
                                           const TreeModelShape* shapes,
                                           const std::array<std::uint8_t, 32>& manifestHash);

// The program's models, read from the built-in file on first use (which logs a
// line when they did not load). Any thread; thread-safe; allocates once.
const TreeModelTable& kTreeModels();

// softplus(-s) over the trees of model m of the program's models: 0 for a certain
// match, ln 2 for none. Any thread; no allocation after the first call.
float scoreTreeModel(const PairFeatures& x, int model);
// The same over a given model (ln 2 without trees). Any thread; no allocation.
float scoreTreeModel(const float* x, const TreeModel& model);

}  // namespace kv6::physical
