/*
 * Decodes the model-2 bytes into a KitModelSet, front to back with one cursor, refusing the first
 * value that breaks a rule. The header sizes drive what follows: the layer and band tables give
 * the parameter count, and parameters, bands and trees are held in vectors that the set's raw
 * pointers look into. Those vectors must therefore not be resized once parse has filled them. Tree
 * sections are walked twice, first to check and count, then to store. A throw leaves the set
 * partly filled, and parse never clears hasExtended, so each parse needs a fresh object.
 */
#include "analysis/kitsense/KitModelSet.h"

#include "analysis/kitsense/ByteReader.h"
#include "analysis/kitsense/ErrorCodes.h"
#include "analysis/kitsense/ModelFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::kitsense::kitmodels {

namespace {

constexpr std::int64_t kMaxTreesPerEnsemble = 4096;
constexpr std::int64_t kMaxNodesPerTree = 4096;
constexpr std::int64_t kMaxTreesPerSection = 100000;
// Caps one section's node array at 4,000,000 * 24 = 96,000,000 bytes, well below what the per-tree
// and per-ensemble limits would add up to.
constexpr std::int64_t kMaxNodesPerSection = 4000000;

bool within(std::int64_t v, std::int64_t lo, std::int64_t hi)
{
    return v >= lo && v <= hi;
}

struct SectionTotals {
    std::int64_t trees = 0;
    std::int64_t nodes = 0;
};

// The rules one section's ensembles follow.
struct SectionRules {
    // Set for the four version 2 ensembles: ensembles 0 and 1 then see 70 features, 2 and 3 see
    // 123, and thresholds of exactly 0 or 1 are refused.
    bool extended = false;
    // The highest feature index a split node of ensemble e may use.
    std::int32_t featureLimit(int e) const { return !extended ? 32 : (e < 2 ? 69 : 122); }
};

// The reads follow the file's order, 8 + 8 + 2 + 2 + 2 + 1 + 1 = 24 bytes; each moves the cursor,
// so they cannot be swapped.
TreeNode readNode(ByteCursor& in)
{
    TreeNode n;
    n.splitValue = in.f64();
    n.leafValue = in.f64();
    n.feature = in.i16();
    n.left = in.i16();
    n.right = in.i16();
    n.isLeaf = in.u8();
    n.missingGoesLeft = in.u8();
    return n;
}

// Reads count ensembles from in. Without storage it only validates and returns the section's
// totals; with it (sized to those totals by a first pass) it stores every tree and node.
SectionTotals readEnsembles(ByteCursor& in, int count, SectionRules rules, TreeEnsemble* out,
                            std::vector<TreeRecord>* trees, std::vector<TreeNode>* nodes)
{
    // Also the write position: before a tree is read, totals.nodes is the index of its first node
    // and totals.trees that of its record. Ensembles of 3 and 5 trees thus start at records 0 and
    // 3.
    SectionTotals totals;
    for (int e = 0; e < count; ++e) {
        const double base = in.f64();
        const float threshold = in.f32();
        const std::uint32_t treeCount = in.u32();
        const bool thresholdOk = std::isfinite(threshold) &&
                                 (rules.extended ? threshold > 0.0f && threshold < 1.0f : threshold >= 0.0f && threshold <= 1.0f);
        if (!std::isfinite(base) || !thresholdOk)
            throwCode(7432);
        if (!within(treeCount, 1, kMaxTreesPerEnsemble))
            throwCode(7423);
        if (out != nullptr) {
            out[e].base = base;
            out[e].threshold = threshold;
            out[e].treeCount = static_cast<std::int32_t>(treeCount);
            out[e].trees = trees->data() + totals.trees;
        }
        for (std::uint32_t t = 0; t < treeCount; ++t) {
            const std::uint32_t nodeCount = in.u32();
            if (!within(nodeCount, 1, kMaxNodesPerTree))
                throwCode(7424);
            for (std::uint32_t i = 0; i < nodeCount; ++i) {
                const TreeNode n = readNode(in);
                if (n.isLeaf > 1 || n.missingGoesLeft > 1)
                    throwCode(7428);
                if (n.isLeaf == 0) {
                    // Children after their parent: every walk from the root ends.
                    const std::int64_t self = i;
                    // In a 3-node tree, node 0 may point to 1 and 2, while node 2 has to be a
                    // leaf. The feature, children and split value of a leaf are not checked, so
                    // code that reads a leaf must not rely on them.
                    if (!within(n.feature, 0, rules.featureLimit(e)) || !(n.left > self && n.left < std::int64_t{nodeCount}) ||
                        !(n.right > self && n.right < std::int64_t{nodeCount}))
                        throwCode(7425);
                    if (!std::isfinite(n.splitValue))
                        throwCode(7429);
                }
                if (!std::isfinite(n.leafValue))
                    throwCode(7433);
                if (nodes != nullptr)
                    (*nodes)[static_cast<std::size_t>(totals.nodes + i)] = n;
            }
            if (totals.trees >= kMaxTreesPerSection || totals.nodes + nodeCount > kMaxNodesPerSection)
                throwCode(7430);
            if (trees != nullptr)
                (*trees)[static_cast<std::size_t>(totals.trees)] =
                    TreeRecord{nodes->data() + totals.nodes, static_cast<std::int32_t>(nodeCount)};
            totals.trees += 1;
            totals.nodes += nodeCount;
        }
    }
    return totals;
}

// Validates a section, then sizes its storage exactly and reads it again into it.
void readSection(ByteCursor& in, int count, SectionRules rules, TreeEnsemble* out, std::vector<TreeRecord>& trees,
                 std::vector<TreeNode>& nodes)
{
    const std::uint64_t start = in.position();
    const SectionTotals totals = readEnsembles(in, count, rules, nullptr, nullptr, nullptr);
    trees.assign(static_cast<std::size_t>(totals.trees), TreeRecord{});
    nodes.assign(static_cast<std::size_t>(totals.nodes), TreeNode{});
    // The second pass sees the same bytes and so reaches the same totals; both arrays already have
    // their final size, which lets the records keep pointers into them.
    in.seek(start);
    readEnsembles(in, count, rules, out, &trees, &nodes);
}

}  // namespace

namespace {

// The two pairs as map::TreeModel records over nodes of the hit measure's own layout.
void buildHatModels(KitModelSet& set)
{
    std::size_t trees = 0;
    std::size_t nodes = 0;
    for (const EnsemblePair& p : set.pairs)
        for (const TreeEnsemble* e : {&p.first, &p.second})
            for (std::int32_t t = 0; t < e->treeCount; ++t) {
                ++trees;
                nodes += static_cast<std::size_t>(std::max<std::int32_t>(0, e->trees[t].nodeCount));
            }
    // Reserved in full, so the node array never moves and each tree may point into it at once.
    set.hatNodes.clear();
    set.hatNodes.reserve(nodes);
    set.hatTreeRefs.clear();
    set.hatTreeRefs.reserve(trees);
    for (const EnsemblePair& p : set.pairs)
        for (const TreeEnsemble* e : {&p.first, &p.second})
            for (std::int32_t t = 0; t < e->treeCount; ++t) {
                const TreeRecord& tree = e->trees[t];
                const std::size_t first = set.hatNodes.size();
                for (std::int32_t n = 0; n < tree.nodeCount; ++n) {
                    const TreeNode& from = tree.nodes[n];
                    map::TreeNode to;
                    to.split = from.splitValue;
                    to.leafValue = from.leafValue;
                    to.feature = from.feature;
                    to.left = from.left;
                    to.right = from.right;
                    to.isLeaf = from.isLeaf;
                    to.missingLeft = from.missingGoesLeft;
                    set.hatNodes.push_back(to);
                }
                set.hatTreeRefs.push_back(
                    map::TreeRef{set.hatNodes.data() + first, static_cast<std::int64_t>(set.hatNodes.size() - first)});
            }
    // Tree references were appended in the order first, second of pair 0, then of pair 1, and at
    // follows that order. Tree counts 3, 5, 2 and 4 give starts 0, 3, 8 and 10.
    std::size_t at = 0;
    for (std::size_t m = 0; m < 2; ++m) {
        const EnsemblePair& p = set.pairs[m];
        map::TreeModel& model = set.hatModels[m];
        model.bias1 = p.first.base;
        model.trees1 = set.hatTreeRefs.data() + at;
        model.count1 = p.first.treeCount;
        at += static_cast<std::size_t>(p.first.treeCount);
        model.bias2 = p.second.base;
        model.trees2 = set.hatTreeRefs.data() + at;
        model.count2 = p.second.treeCount;
        at += static_cast<std::size_t>(p.second.treeCount);
        model.threshold = p.threshold;
        model.remap = nullptr;
    }
}

}  // namespace

void KitModelSet::parse(const std::uint8_t* bytes, std::uint64_t size)
{
    if (bytes == nullptr || size < 8)
        throwCode(7413);
    ByteCursor in(bytes, size, 7410);
    if (in.u32() != format::kModelSetMagic)
        throwCode(7417);
    const std::uint32_t version = in.u32();
    if (version != 1 && version != 2)
        throwCode(7414);
    // Magic, version and the 32-byte identity take 4 + 4 + 32 = 40 bytes. The version is judged
    // first, so a short buffer of an unknown version gives 7414.
    if (size < 40)
        throwCode(7410);
    if (std::memcmp(in.take(format::kModelSetIdentityBytes), format::kModelSetIdentity.data(),
                    format::kModelSetIdentityBytes) != 0)
        throwCode(7415);

    totalLagFrames = in.i32();
    extraLagFrames = in.i32();
    denseWidth = in.i32();
    hiddenSize = in.i32();
    outputCount = in.i32();
    bandCount = in.i32();
    fftSize = in.i32();
    hopSize = in.i32();
    layerCount = in.i32();
    for (std::int32_t& index : outputIndex)
        index = in.i32();
    // A power of two shares no bit with the number below it: 512 & 511 is 0, while 768 & 767 is
    // 512 and fails. The lower limit of 64 keeps out zero, which would pass that test.
    if (!within(totalLagFrames, 0, 200) || !within(extraLagFrames, 0, 200) || !within(denseWidth, 8, 2048) ||
        !within(hiddenSize, 8, 2048) || !within(outputCount, 5, 8) || !within(bandCount, 1, 512) ||
        !within(fftSize, 64, 16384) || (fftSize & (fftSize - 1)) != 0 || !within(hopSize, 1, fftSize) ||
        !within(layerCount, 1, 8))
        throwCode(7418);
    for (int i = 0; i < 5; ++i) {
        if (!within(outputIndex[i], 0, outputCount - 1))
            throwCode(7421);
        for (int j = 0; j < i; ++j)
            if (outputIndex[j] == outputIndex[i])
                throwCode(7421);
    }

    // Layer table.
    layers.assign(static_cast<std::size_t>(layerCount), LayerRecord{});
    std::int64_t layerParameters = 0;
    std::int64_t delays = 0;
    for (std::int32_t j = 0; j < layerCount; ++j) {
        LayerRecord& l = layers[static_cast<std::size_t>(j)];
        l.inChannels = in.i32();
        l.outChannels = in.i32();
        l.inHeight = in.i32();
        l.outHeight = in.i32();
        l.stride = in.i32();
        l.delay = in.i32();
        const LayerRecord* previous = j == 0 ? nullptr : &layers[static_cast<std::size_t>(j - 1)];
        // Each layer takes up the previous one's channels and height; the first takes one channel
        // of bandCount bands. The output height rounds up: 81 at stride 2 gives (81 + 1) / 2 = 41.
        if (l.inChannels != (previous == nullptr ? 1 : previous->outChannels) || !within(l.outChannels, 8, 512) ||
            l.outChannels % 8 != 0 || l.inHeight != (previous == nullptr ? bandCount : previous->outHeight) ||
            (l.stride != 1 && l.stride != 2) || l.outHeight != (l.inHeight + l.stride - 1) / l.stride ||
            !within(l.delay, 0, 2))
            throwCode(7419);
        layerParameters += std::int64_t{l.outChannels} * (9 * std::int64_t{l.inChannels} + 1);
        delays += l.delay;
    }
    // The total lag must be the sum of its parts: an extra lag of 3 and layer delays of 1, 1 and 0
    // need a total of 5.
    if (hopSize != 441 || std::int64_t{extraLagFrames} + delays != totalLagFrames)
        throwCode(7434);

    // Band table.
    in.need(8 * std::uint64_t(bandCount));
    bandTable.assign(2 * static_cast<std::size_t>(bandCount), 0);
    for (std::int32_t& v : bandTable)
        v = in.i32();
    const std::int64_t bins = fftSize / 2 + 1;
    std::int64_t weightCount = 0;
    for (std::int32_t b = 0; b < bandCount; ++b) {
        const std::int64_t start = bandTable[static_cast<std::size_t>(b)];
        const std::int64_t width = bandTable[static_cast<std::size_t>(bandCount + b)];
        // Summed in 64 bits, so large file values cannot overflow. An fftSize of 1024 has 513
        // bins: start 500 with width 13 just fits, width 14 does not. A width of 0 passes and adds
        // no weights.
        if (start < 0 || width < 0 || start + width > bins)
            throwCode(7420);
        weightCount += width;
    }

    // Parameter block, counted in 64 bits and checked against the bytes left first.
    const LayerRecord& last = layers.back();
    const std::int64_t flatSize = std::int64_t{last.outChannels} * last.outHeight;
    const std::int64_t d = denseWidth;
    const std::int64_t h = hiddenSize;
    const std::int64_t o = outputCount;
    // Has to equal the sum of the take calls below, term by term; the GRU's three gate rows give
    // the factors 3 and its two biases the 6 * h.
    const std::int64_t count = layerParameters + 2 * std::int64_t{bandCount} + fftSize + weightCount + flatSize * d + d +
                               3 * h * d + 3 * h * h + 6 * h + h * o + o;
    // Dividing the bytes left avoids multiplying count, and a size the buffer cannot back is
    // refused before memory is asked for.
    if (in.remaining() / 4 < static_cast<std::uint64_t>(count))
        throwCode(7410);
    parameters.assign(static_cast<std::size_t>(count), 0.0f);
    std::int64_t at = 0;
    // Copies the next n floats and returns their view, moving cursor and write index together, so
    // the calls must keep the file's order. With a first layer of 1 channel in and 8 out, weights
    // fill 0 to 71 and bias 72 to 79.
    const auto take = [&](std::int64_t n) {
        float* view = parameters.data() + at;
        const std::uint8_t* src = in.take(4 * static_cast<std::uint64_t>(n));
        for (std::int64_t i = 0; i < n; ++i) {
            const float v = loadF32(src + 4 * i);
            if (!std::isfinite(v))
                throwCode(7431);
            view[i] = v;
        }
        at += n;
        return view;
    };
    for (LayerRecord& l : layers) {
        l.weights = take(std::int64_t{l.outChannels} * 9 * l.inChannels);
        l.bias = take(l.outChannels);
    }
    bandMean = take(bandCount);
    bandScale = take(bandCount);
    window = take(fftSize);
    bandWeights = take(weightCount);
    denseWeights = take(flatSize * d);
    denseBias = take(d);
    gruInputWeights = take(d * 3 * h);
    gruHiddenWeights = take(h * 3 * h);
    gruInputBias = take(3 * h);
    gruHiddenBias = take(3 * h);
    outputWeights = take(h * o);
    outputBias = take(o);
    bandStart = bandTable.data();
    bandWidth = bandTable.data() + bandCount;

    // Ensembles.
    if (in.u32() != 1)
        throwCode(7422);
    readSection(in, kEnsembles, SectionRules{false}, ensembles, trees, nodes);
    for (int e = 0; e < kEnsembles; ++e)
        ensembleList[e] = &ensembles[e];

    // A version 1 set skips this and leaves hasExtended false, which makes hatTrees() null.
    if (version == 2) {
        for (const std::uint32_t expected : format::kExtendedHeader)
            if (in.u32() != expected)
                throwCode(7445);
        TreeEnsemble extended[kExtendedEnsembles];
        readSection(in, kExtendedEnsembles, SectionRules{true}, extended, extendedTrees, extendedNodes);
        // The local array may go after this: pairs holds copies whose tree pointers lead into
        // extendedTrees. The second ensemble's threshold is checked too but does not become the
        // pair's.
        pairs[0] = EnsemblePair{extended[0], extended[1], extended[0].threshold};
        pairs[1] = EnsemblePair{extended[2], extended[3], extended[2].threshold};
        buildHatModels(*this);
        hasExtended = true;
    }
    // Refuses trailing bytes, among them an extended section behind a version 1 header.
    if (in.remaining() != 0)
        throwCode(7416);
}

}  // namespace kv6::kitsense::kitmodels
