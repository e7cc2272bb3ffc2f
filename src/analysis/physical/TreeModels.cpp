/*
 * Reads, checks, writes and evaluates the binary file of tree ensembles. Parsing verifies the
 * checksum first, then the header, then each model's structure, and a failure at any stage
 * discards the whole table. The evaluator walks nodes without bounds checks, so it depends on what
 * checkModel has established. The built-in table is parsed once and then shared read-only by later
 * scoring calls.
 */
#include "analysis/physical/TreeModels.h"

#include "runtime/Checksums.h"
#include "runtime/DiagLog.h"

#include <cmath>
#include <cstring>
#include <mutex>

// The model file as the build embedded it (empty when the project has none).
extern "C" const unsigned char kv6_tree_models_begin[];
extern "C" const unsigned char kv6_tree_models_end[];

namespace kv6::physical {

namespace treefile {

constexpr char kMagic[8] = {'K', 'V', '6', 'T', 'R', 'E', 'E', 'S'};
constexpr std::uint32_t kVersion = 1;
// Magic, version, model count and manifest hash: 48 bytes.
constexpr std::size_t kHeadBytes = 8 + 4 + 4 + 32;
// The packed size in the file, 22 bytes: three indices, two flag bytes and a double. It is not
// sizeof(TreeNode), which includes padding.
constexpr std::size_t kNodeBytes = 4 + 4 + 4 + 1 + 1 + 8;

// A bounded cursor over borrowed bytes. A failed read moves nothing and leaves its output
// untouched. Numbers are assembled byte by byte as little-endian, so the host's byte order and
// alignment do not matter.
struct Reader {
    const std::uint8_t* p;
    std::size_t left;
    bool take(void* out, std::size_t n)
    {
        if (n > left)
            return false;
        std::memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
    bool u32(std::uint32_t& v)
    {
        std::uint8_t b[4];
        if (!take(b, 4))
            return false;
        v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
        return true;
    }
    bool i32(std::int32_t& v)
    {
        std::uint32_t u = 0;
        if (!u32(u))
            return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }
    bool f64(double& v)
    {
        std::uint8_t b[8];
        if (!take(b, 8))
            return false;
        std::uint64_t u = 0;
        // Starts at the last byte because it is the most significant; the finished bit pattern is
        // then copied into the double.
        for (int i = 7; i >= 0; --i)
            u = u << 8 | b[i];
        std::memcpy(&v, &u, 8);
        return true;
    }
};

// Appends the low bytes of v, least significant first: 258 in four bytes becomes 2, 1, 0, 0.
// Reader relies on this order.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Builds a fresh table, so models parsed before the failure are dropped.
TreeModelTable refused(std::string why)
{
    TreeModelTable t;
    t.problem = std::move(why);
    return t;
}

// Every child lies after its parent and inside the model, every split reads a
// feature of the vector, and no split lies at or below the model's depth.
std::string checkModel(const TreeModel& m, int depth)
{
    const std::size_t n = m.nodes.size();
    // The deepest level at which a node is reached from a root, or -1 if none reaches it. Children
    // lie after their parents, so one pass in index order has settled level[i] before it is read.
    std::vector<int> level(n, -1);
    for (std::int32_t root : m.roots) {
        if (root < 0 || static_cast<std::size_t>(root) >= n)
            return "root outside the model";
        level[static_cast<std::size_t>(root)] = 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const TreeNode& node = m.nodes[i];
        if (node.feature < 0) {
            if (!std::isfinite(node.value))
                return "leaf value not finite";
            continue;
        }
        // The evaluator indexes the feature vector with this number directly.
        if (node.feature >= static_cast<std::int32_t>(kPairFeatureCount))
            return "feature index out of range";
        if (node.missingMode > 2 || node.defaultLeft > 1)
            return "missing mode out of range";
        if (std::isnan(node.value))
            return "threshold not a number";
        for (std::int32_t child : {node.left, node.right}) {
            // Strictly increasing indices rule out cycles, so every walk from a root ends at a
            // leaf.
            if (child <= static_cast<std::int32_t>(i) || static_cast<std::size_t>(child) >= n)
                return "child index not forward inside the model";
            // The maximum keeps the longest path when several parents share a child.
            if (level[i] >= 0)
                level[static_cast<std::size_t>(child)] = std::max(level[static_cast<std::size_t>(child)], level[i] + 1);
        }
        // Leaves have already been skipped. At depth 3, splits may lie on levels 0 to 2 and leaves
        // on level 3.
        if (level[i] >= depth)
            return "tree deeper than its model";
    }
    return {};
}

}  // namespace treefile

TreeModelTable parseTreeModels(const std::uint8_t* bytes, std::size_t size, const TreeModelShape* shapes,
                               std::size_t shapeCount)
{
    using namespace treefile;
    // The smallest possible file is 52 bytes; this also keeps size - 4 from wrapping and
    // guarantees that the header reads succeed.
    if (bytes == nullptr || size < kHeadBytes + 4)
        return refused("model file too short");
    std::uint32_t stored = 0;
    Reader tail{bytes + size - 4, 4};
    (void)tail.u32(stored);
    // The checksum covers everything except its own last four bytes.
    if (fmt::crc32c(bytes, size - 4) != stored)
        return refused("model file CRC mismatch");
    Reader r{bytes, size - 4};
    char magic[8];
    std::uint32_t version = 0, count = 0;
    TreeModelTable t;
    if (!r.take(magic, 8) || std::memcmp(magic, kMagic, 8) != 0)
        return refused("not a model file");
    if (!r.u32(version) || version != kVersion)
        return refused("model file version not supported");
    // The upper limit holds even without shapes, because the models go into a fixed array. A
    // smaller count then leaves the remaining models empty.
    if (!r.u32(count) || (shapes != nullptr && count != shapeCount) || count > kTreeModelCount)
        return refused("model count differs from the table");
    (void)r.take(t.manifestHash.data(), 32);
    for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t trees = 0, depth = 0, nodes = 0;
        if (!r.u32(trees) || !r.u32(depth) || !r.u32(nodes))
            return refused("model file truncated");
        if (shapes != nullptr &&
            (trees != static_cast<std::uint32_t>(shapes[k].trees) || depth != static_cast<std::uint32_t>(shapes[k].depth)))
            return refused("model " + std::to_string(k) + ": tree count or depth differs from the table");
        // Dividing what is left avoids overflow in a product and stops a damaged count from
        // causing a huge allocation. It also means that the root reads below cannot fail.
        if (trees > r.left / 4 || nodes > r.left / kNodeBytes)
            return refused("model file truncated");
        TreeModel& m = t.models[k];
        m.treeCount = static_cast<std::int32_t>(trees);
        m.roots.resize(trees);
        for (auto& root : m.roots)
            (void)r.i32(root);
        // Checked again because the roots have used bytes. With 30 bytes left, 3 trees and 1 node
        // pass the first test, but only 18 bytes remain for a 22-byte node.
        if (nodes > r.left / kNodeBytes)
            return refused("model file truncated");
        m.nodes.resize(nodes);
        for (auto& node : m.nodes) {
            (void)r.i32(node.feature);
            (void)r.i32(node.left);
            (void)r.i32(node.right);
            (void)r.take(&node.missingMode, 1);
            (void)r.take(&node.defaultLeft, 1);
            (void)r.f64(node.value);
        }
        // The depth limit is tested before the conversion to int, and checkModel is not run when
        // it fails.
        const std::string fault = depth > 64 ? std::string("depth out of range") : checkModel(m, static_cast<int>(depth));
        if (!fault.empty())
            return refused("model " + std::to_string(k) + ": " + fault);
    }
    if (r.left != 0)
        return refused("model file has trailing bytes");
    // Set only here, after every model has passed and the input is used up.
    t.loaded = true;
    return t;
}

// Mirrors parseTreeModels field by field, so a layout change must be made in both. The tree count
// comes from the roots; shapes supplies only the depth and needs an entry for each model.
std::vector<std::uint8_t> encodeTreeModels(const TreeModel* models, std::size_t count, const TreeModelShape* shapes,
                                           const std::array<std::uint8_t, 32>& manifestHash)
{
    using namespace treefile;
    std::vector<std::uint8_t> out(kMagic, kMagic + 8);
    put(out, kVersion, 4);
    put(out, count, 4);
    out.insert(out.end(), manifestHash.begin(), manifestHash.end());
    for (std::size_t k = 0; k < count; ++k) {
        const TreeModel& m = models[k];
        put(out, static_cast<std::uint32_t>(m.roots.size()), 4);
        put(out, static_cast<std::uint32_t>(shapes[k].depth), 4);
        put(out, static_cast<std::uint32_t>(m.nodes.size()), 4);
        // Negative indices are stored as their two's complement bits, which i32 turns back.
        for (std::int32_t root : m.roots)
            put(out, static_cast<std::uint32_t>(root), 4);
        for (const TreeNode& node : m.nodes) {
            put(out, static_cast<std::uint32_t>(node.feature), 4);
            put(out, static_cast<std::uint32_t>(node.left), 4);
            put(out, static_cast<std::uint32_t>(node.right), 4);
            out.push_back(node.missingMode);
            out.push_back(node.defaultLeft);
            std::uint64_t bits = 0;
            std::memcpy(&bits, &node.value, 8);
            put(out, bits, 8);
        }
    }
    // The checksum is computed before put appends it, so it does not cover itself.
    put(out, fmt::crc32c(out.data(), out.size()), 4);
    return out;
}

const TreeModelTable& kTreeModels()
{
    // A function-local static is initialised once even when threads race, so the failure line is
    // logged once too.
    static const TreeModelTable table = [] {
        const std::size_t size = static_cast<std::size_t>(kv6_tree_models_end - kv6_tree_models_begin);
        TreeModelTable t = size == 0 ? treefile::refused("not installed")
                                     : parseTreeModels(kv6_tree_models_begin, size, kTreeModelShapes.data(),
                                                       kTreeModelShapes.size());
        if (!t.loaded)
            diag::appendLine("Similarity models did not load (" + t.problem + "); every pair scores as no evidence");
        return t;
    }();
    return table;
}

// Sums one leaf value per tree and returns softplus of the negated sum, so larger sums give
// smaller results. The model must meet checkModel's rules, and x must hold every feature its
// splits read.
float scoreTreeModel(const float* x, const TreeModel& model)
{
    if (model.treeCount <= 0 || model.roots.empty())
        return static_cast<float>(std::log(2.0));
    double s = 0.0;
    const TreeNode* nodes = model.nodes.data();
    for (std::int32_t root : model.roots) {
        const TreeNode* n = nodes + root;
        while (n->feature >= 0) {
            const double v = x[n->feature];
            bool missing = false;
            double read = v;
            if (std::isnan(v)) {
                // In mode 0 a NaN is compared as 0: a threshold of 0.5 sends it left, -0.5 sends
                // it right.
                if (n->missingMode == 0)
                    read = 0.0;
                else
                    missing = true;
            } else if (n->missingMode == 2 && std::fabs(v) <= 1e-35) {
                // Only mode 2 treats a zero as missing; in the other modes it is compared like any
                // number.
                missing = true;
            }
            const bool left = missing ? n->defaultLeft == 1 : read <= n->value;
            n = nodes + (left ? n->left : n->right);
        }
        s += n->value;
    }
    // Both forms are equal mathematically, but each keeps the exponent at or below zero so exp
    // cannot overflow. A sum of 2 gives about 0.127, -2 about 2.127 and -1000 gives 1000.
    const double r = s < 0.0 ? std::log1p(std::exp(s)) - s : std::log1p(std::exp(-s));
    return static_cast<float>(r);
}

float scoreTreeModel(const PairFeatures& x, int model)
{
    const TreeModelTable& t = kTreeModels();
    // An index outside the table gets the same ln 2 as an empty model.
    if (model < 0 || model >= kTreeModelCount)
        return static_cast<float>(std::log(2.0));
    return scoreTreeModel(x.data(), t.models[static_cast<std::size_t>(model)]);
}

}  // namespace kv6::physical
