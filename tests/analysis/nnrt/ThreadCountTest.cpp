// The engine on its pool: each dispatcher's threshold, and the same bits from the kernels,
// a whole forward pass and the separator whatever the number of threads.
#include "analysis/nnrt/CpuProbe.h"
#include "analysis/nnrt/Engine.h"
#include "analysis/nnrt/Kernels.h"
#include "analysis/nnrt/StemSeparator.h"
#include "nnrt/NnrtTestUtil.h"
#include "support/StemModelBuilder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace kv6::nnrt;
using kv6::test::describe;
using kv6::test::hannStream;
using kv6::test::ModelShape;
using kv6::test::StemModelBuilder;
using kv6::test::nn::availableLevels;
using kv6::test::nn::chainReference;
using kv6::test::nn::noise;
using kv6::test::nn::packed;
using kv6::test::nn::sameBits;

int bestPackedLevel()
{
    return availableLevels().back() >= 1 ? availableLevels().back() : 1;
}

struct PooledEngine {
    explicit PooledEngine(int workers, int level = bestPackedLevel())
        : description(describe(ModelShape{})),
          builder(StemModelBuilder::random(description, hannStream(64, 32, 0, 2), 1)),
          store(builder.store()),
          engine(description, store, {.kernelLevel = level, .workers = workers})
    {
    }
    // Jobs run so far on the pool.
    int jobs() const { return engine.pool->generationCounter; }

    ModelDescription description;
    StemModelBuilder builder;
    TensorStore store;
    Engine engine;
};

TEST(Dispatch, LinearSplitsAboveTheThresholdAndKeepsTheBits)
{
    PooledEngine p(3);  // four participants
    struct Case {
        int m, n, k;
        bool pooled;
    };
    const Case cases[] = {
        {7, 31, 151, false},  // 32,767 multiply-adds
        {8, 32, 128, true},   // 32,768: two tiles < 2 T, rows split
        {4, 256, 64, true},   // 16 tiles >= 2 T: tiles split
        {8, 120, 64, true},   // 8 tiles = 2 T: tiles split
        {8, 112, 64, true},   // 7 tiles: rows split
        {8, 150, 64, true},   // 9 full tiles and a narrow one: tiles split, a pair cut by the narrow tile
        {3, 136, 100, true},  // 8 full tiles and a narrow one: tiles split, the last item one tile
        {1, 48, 1024, false}, // one row, few tiles: inline
        {1, 256, 256, true},  // one row, many tiles: tiles split
        {2, 40, 1024, true},  // rows split over two participants
    };
    for (const Case& c : cases) {
        const auto a = noise(static_cast<std::size_t>(c.m) * c.k, 1);
        const auto w = noise(static_cast<std::size_t>(c.n) * c.k, 2);
        const auto bias = noise(static_cast<std::size_t>(c.n), 3);
        const auto want = chainReference(a, w, bias.data(), c.m, c.k, c.n);
        const auto wp = packed(w, c.n, c.k);
        std::vector<float> got(want.size());
        const int before = p.jobs();
        p.engine.linear(got.data(), a.data(), wp.data(), bias.data(), c.m, c.k, c.n);
        EXPECT_EQ(p.jobs() != before, c.pooled) << c.m << "x" << c.n << "x" << c.k;
        EXPECT_TRUE(sameBits(got, want)) << c.m << "x" << c.n << "x" << c.k;
    }
}

// The residual form: each participant adds what it has just computed into the tokens, so
// every path (inline, rows, tiles, a pair of tiles cut by the narrow one) must give the
// product's bits in C and token + product in the tokens, at 1 and 4 participants.
TEST(Dispatch, LinearAddGivesTheProductAndTheResidualSum)
{
    struct Case {
        int m, n, k;
    };
    const Case cases[] = {
        {7, 31, 151},   // inline
        {8, 32, 128},   // rows split
        {4, 256, 64},   // tiles split
        {8, 150, 64},   // tiles split, a pair cut by the narrow tile
        {1, 256, 256},  // one row, tiles split
        {2, 40, 1024},  // rows split over two participants
    };
    for (int workers : {0, 3}) {
        PooledEngine p(workers);
        for (const Case& c : cases) {
            const auto a = noise(static_cast<std::size_t>(c.m) * c.k, 1);
            const auto w = noise(static_cast<std::size_t>(c.n) * c.k, 2);
            const auto bias = noise(static_cast<std::size_t>(c.n), 3);
            const auto product = chainReference(a, w, bias.data(), c.m, c.k, c.n);
            auto tokens = noise(product.size(), 4);
            std::vector<float> want(product.size());
            for (std::size_t i = 0; i < want.size(); ++i)
                want[i] = tokens[i] + product[i];
            const auto wp = packed(w, c.n, c.k);
            std::vector<float> got(product.size());
            p.engine.linearAdd(tokens.data(), got.data(), a.data(), wp.data(), bias.data(), c.m, c.k, c.n);
            EXPECT_TRUE(sameBits(got, product)) << workers << " workers " << c.m << "x" << c.n << "x" << c.k;
            EXPECT_TRUE(sameBits(tokens, want)) << workers << " workers " << c.m << "x" << c.n << "x" << c.k;
        }
    }
}

TEST(Dispatch, GeluPoolsAbove6144FloatsAndLayerNormFrom8Rows)
{
    PooledEngine p(3);
    WorkerPool* pool = p.engine.pool.get();
    for (int count : {6144, 6145, 20000}) {
        const auto x = noise(static_cast<std::size_t>(count), 4, 5.0f);
        std::vector<float> pooled(x.size());
        std::vector<float> inline_(x.size());
        const int before = p.jobs();
        gelu(pool, pooled.data(), x.data(), 1, count);
        EXPECT_EQ(p.jobs() != before, count > 6144) << count;
        gelu(nullptr, inline_.data(), x.data(), 1, count);
        EXPECT_TRUE(sameBits(pooled, inline_)) << count;
    }
    for (int rows : {7, 8, 33}) {
        const int cols = 100;
        const auto x = noise(static_cast<std::size_t>(rows) * cols, 5);
        const auto g = noise(cols, 6);
        const auto b = noise(cols, 7);
        std::vector<float> pooled(x.size());
        std::vector<float> inline_(x.size());
        const int before = p.jobs();
        layerNorm(pool, pooled.data(), x.data(), g.data(), b.data(), rows, cols);
        EXPECT_EQ(p.jobs() != before, rows >= 8) << rows;
        layerNormRows(inline_.data(), x.data(), g.data(), b.data(), rows, cols);
        EXPECT_TRUE(sameBits(pooled, inline_)) << rows;
    }
    // Below two participants nothing is pooled.
    pool->threadCount = 1;
    const int before = p.jobs();
    const auto x = noise(50000, 8);
    std::vector<float> y(x.size());
    gelu(pool, y.data(), x.data(), 1, 50000);
    EXPECT_EQ(p.jobs(), before);
}

TEST(Dispatch, Attention64OnThePoolGivesTheSerialBits)
{
    ModelShape shape;
    shape.modelDim = 32;
    shape.heads = 4;
    shape.layers = 0;
    shape.frameLength = 128;
    shape.bands = 64;
    shape.channels = 1;
    shape.sources = 1;
    shape.binHidden = 1;
    const ModelDescription d = describe(shape);
    const auto builder = StemModelBuilder::random(d, hannStream(128, 64, 0, 1), 9);
    const auto q = noise(64 * 32, 1);
    const auto k = noise(64 * 32, 2);
    const auto v = noise(64 * 32, 3);
    std::vector<float> first;
    for (int workers : {0, 1, 3}) {
        TensorStore store = builder.store();
        Engine e(d, store, {.kernelLevel = bestPackedLevel(), .workers = workers});
        std::vector<float> out(64 * 32);
        e.attention64(out.data(), q.data(), k.data(), v.data(), 32, 0.5f, 32, 32, 32);
        if (first.empty())
            first = out;
        EXPECT_TRUE(sameBits(out, first)) << workers << " workers";
    }
}

std::vector<float> forwardAll(Engine& e, const std::vector<int>& calls, unsigned seed)
{
    std::vector<float> all;
    std::vector<float> out;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const int n = calls[i];
        const auto in = noise(static_cast<std::size_t>(2 * e.channelCount) * e.binCount * n, seed + static_cast<unsigned>(i));
        e.forward(in.data(), n, out);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

// 1, 2 and 8 threads (and 8 threads lowered to 3): the same bits, on the single-frame
// path, the block path at up to 32 frames, the general variant, and with 64 bands.
TEST(ThreadCount, ForwardPassGivesTheSameBits)
{
    struct Model {
        ModelShape shape;
        bool fast;
    };
    ModelShape wide;
    wide.modelDim = 32;
    wide.heads = 4;
    wide.layers = 2;
    wide.ffnMultiplier = 4;
    wide.window = 6;
    wide.taps = 2;
    wide.gains = 1;
    wide.bands = 8;
    wide.binHidden = 4;
    ModelShape sixtyFour = wide;
    sixtyFour.frameLength = 128;
    sixtyFour.bands = 64;
    sixtyFour.modelDim = 16;
    sixtyFour.layers = 1;
    // D 64: the projections have 12 and 16 tiles, split by tiles over several chunks at 2
    // and 3 participants and, for the feed-forward's 16, at 8 (pairs of tiles at AVX-512);
    // the window is long enough that the time attention reads rows well ahead of the one
    // it works on.
    ModelShape deep = wide;
    deep.modelDim = 64;
    deep.heads = 4;
    deep.layers = 1;
    deep.window = 12;
    const std::vector<int> calls = {1, 1, 5, 32, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (const Model& m : {Model{wide, true}, Model{wide, false}, Model{sixtyFour, true}, Model{deep, true}}) {
        const ModelDescription d = describe(m.shape);
        const auto builder = StemModelBuilder::random(d, hannStream(m.shape.frameLength, 32, 0, 2), 10);
        std::vector<float> first;
        for (int workers : {0, 1, 7, -3}) {
            TensorStore store = builder.store();
            Engine e(d, store, {.kernelLevel = bestPackedLevel(), .workers = workers < 0 ? 7 : workers});
            if (workers < 0)
                e.pool->threadCount = -workers;
            e.fastCachedAttention = m.fast ? 1 : 0;
            const auto out = forwardAll(e, calls, 50);
            if (first.empty())
                first = out;
            EXPECT_TRUE(sameBits(out, first)) << "bands " << d.bandCount << " fast " << m.fast << " workers " << workers;
        }
    }
}

TEST(ThreadCount, SeparatorGivesTheSameBitsAtOneAndEightThreads)
{
    ModelShape shape;
    shape.frameLength = 256;
    shape.modelDim = 16;
    shape.heads = 4;
    shape.bands = 6;
    shape.sources = 3;
    shape.taps = 2;
    shape.lookahead = 1;
    shape.gains = 1;
    const ModelDescription d = describe(shape);
    const auto stream = hannStream(256, 64, 1, 3);
    const auto in = noise(2 * 4000, 11);
    for (bool identity : {true, false}) {
        const auto builder = identity ? StemModelBuilder::identity(d, stream) : StemModelBuilder::random(d, stream, 12);
        for (int level : availableLevels()) {
            std::vector<float> first;
            for (int workers : {0, 7}) {
                if (level == 0 && workers > 0)
                    continue;  // level 0 has no pool
                TensorStore store = builder.store();
                StemSeparator sep(d, store, stream, {.kernelLevel = level, .workers = workers});
                std::vector<float> all;
                for (int at = 0; at < 4000; at += 1000) {
                    sep.process(in.data() + 2 * at, 1000);
                    all.insert(all.end(), sep.output.begin(), sep.output.end());
                }
                if (first.empty())
                    first = all;
                EXPECT_TRUE(sameBits(all, first))
                    << (identity ? "identity" : "random") << " level " << level << " workers " << workers;
            }
        }
    }
}

TEST(EnginePool, SizeFollowsThePhysicalCpus)
{
    const ModelDescription d = describe(ModelShape{});
    const auto builder = StemModelBuilder::random(d, hannStream(64, 32, 0, 2), 13);
    TensorStore store = builder.store();
    Engine e(d, store, {.kernelLevel = bestPackedLevel()});
    ASSERT_NE(e.pool, nullptr);
    EXPECT_EQ(e.pool->workerCount, workerCountFor(physicalCpuCount()));
    EXPECT_EQ(e.pool->threadCount, e.pool->workerCount + 1);
    EXPECT_EQ(e.threadNewKeys.size(), static_cast<std::size_t>(e.pool->threadCount));
}

}  // namespace
