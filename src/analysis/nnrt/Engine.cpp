/*
 * Builds the engine's fixed state from a description and a tensor store, and runs its matrix
 * products, feed-forward block and packed attention. Construction goes from sizes to weight
 * pointers, fused projections, packing and an empty streaming state, and each step reads what the
 * earlier ones set. Afterwards linearAdd decides per product between the calling thread and the
 * pool, and feedForward goes through it. Packed attention leaves its arguments in a member that
 * the pooled heads read, while each head works in the scratch of its own participant. Two calls on
 * one engine must therefore not overlap.
 */
#include "analysis/nnrt/Engine.h"

#include "analysis/kitsense/ErrorCodes.h"
#include "analysis/nnrt/CpuProbe.h"
#include "analysis/nnrt/Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

static_assert(kv6::nnrt::kMaxPoolThreads == kv6::nnrt::WorkerPool::kMaxWorkers + 1,
              "the description's limit counts per-thread scratch for every pool participant");

namespace kv6::nnrt {

Engine::Engine(const ModelDescription& d, TensorStore& store, const EngineOptions& options)
    : description(&d), tensors(&store)
{
    // Nothing is sized before the description is known to be sound.
    validateDescription(d);
    bandCount = d.bandCount;
    modelDim = d.modelDim;
    headCount = d.headCount;
    headDim = d.modelDim / d.headCount;
    sourceCount = d.sourceCount;
    channelCount = d.channelCount;
    binCount = d.binCount;
    tapCount = effectiveTaps(d);
    attentionWindow = d.attentionWindow;
    historyLength = d.filterLookahead + tapCount - 1;
    ffnWidth = d.modelDim * d.ffnMultiplier;
    layerCount = d.layerCount;
    binHiddenWidth = d.binHiddenWidth;
    filterValues = 2 * tapCount * sourceCount * channelCount;
    // Zero here also makes resolveWeights and the packing list leave out the gain tensors.
    gainValues = d.gainsEnabled != 0 ? sourceCount : 0;
    for (std::int32_t w : d.bandWidths)
        widestBand = std::max(widestBand, w);
    attentionScale = 1.0f / std::sqrt(static_cast<float>(headDim));

    inverseFrequencies.resize(static_cast<std::size_t>(headDim / 2));
    // Computes 10000^(-2i / headDim): a headDim of 8 gives 1, 0.1, 0.01 and 0.001. The table must
    // be filled before ensureRotaryRows, which multiplies these values by the position.
    for (std::int32_t i = 0; i < headDim / 2; ++i)
        inverseFrequencies[i] = static_cast<float>(1.0 / std::pow(10000.0, 2.0 * i / headDim));
    ensureRotaryRows(attentionWindow + 16);

    resolveWeights();
    // Has to run before packing: it copies plain row-major matrices, and chooseLevelAndPack then
    // tiles those copies.
    buildFusedProjections();
    // These are the limits cachedAttentionStep sets for its input: at most 1024 model floats and a
    // head width divisible by 4.
    fastCachedAttention = (modelDim <= 1024 && headDim % 4 == 0) ? 1 : 0;
    chooseLevelAndPack(options);

    // Bins that start no band keep -1. With bands starting at bins 0 and 4 the table begins 0, -1,
    // -1, -1, 1, so a job running over bins meets a band only at its first bin.
    bandAtBin.assign(static_cast<std::size_t>(binCount), -1);
    for (std::int32_t b = 0; b < bandCount; ++b)
        bandAtBin[d.bandStarts[b]] = b;
    // Comes last because the ring and history sizes depend on the fields set above.
    reset();
}

Engine::~Engine() = default;

const float* Engine::requireTensor(std::uint32_t id, std::int64_t count) const
{
    const TensorView& view = tensors->find(id);
    // The sign is tested first because a negative count cast to unsigned would turn into a huge
    // value instead of being rejected as negative.
    if (count < 0 || view.count != static_cast<std::uint64_t>(count))
        kitsense::throwCode(kErrorTensorCount);
    return view.data;
}

void Engine::resolveWeights()
{
    // requiredTensors lists them in the order the records hold them: each layer's 32
    // (band block, then time block), each band's 6, then the globals.
    const auto required = requiredTensors(*description);
    std::size_t next = 0;
    // Hands out the next required tensor, so the order of the calls below is the only link between
    // a tensor and its field. Swapping the query and key fields, for example, would pass the count
    // check, since both matrices hold modelDim x modelDim floats, and would silently give wrong
    // results.
    auto take = [&]() {
        const auto& [id, count] = required[next++];
        return requireTensor(id, static_cast<std::int64_t>(count));
    };
    layers.assign(static_cast<std::size_t>(layerCount), LayerWeights{});
    for (LayerWeights& layer : layers)
        for (BlockWeights* block : {&layer.band, &layer.time}) {
            const float** fields[16] = {&block->normGamma,    &block->normBeta,    &block->queryWeights,
                                        &block->queryBias,    &block->keyWeights,  &block->keyBias,
                                        &block->valueWeights, &block->valueBias,   &block->outWeights,
                                        &block->outBias,      &block->ffnNormGamma, &block->ffnNormBeta,
                                        &block->ffn1Weights,  &block->ffn1Bias,    &block->ffn2Weights,
                                        &block->ffn2Bias};
            // The pointers refer to the store's own memory. Packing rewrites that memory in place,
            // so they stay valid but then point at tiled data for the matrices that were packed.
            for (const float** field : fields)
                *field = take();
        }
    bands.assign(static_cast<std::size_t>(bandCount), BandWeights{});
    for (BandWeights& band : bands) {
        band.inNormGamma = take();
        band.inNormBeta = take();
        band.inWeights = take();
        band.inBias = take();
        band.outWeights = take();
        band.outBias = take();
    }
    finalNormGamma = take();
    finalNormBeta = take();
    filterWeights = take();
    filterBias = take();
    if (gainValues > 0) {
        gainWeights = take();
        gainBias = take();
    }
}

// Stacks the query, key and value matrices as 3D rows of D floats, so one product yields all three
// projections. In each output row the query takes floats 0 to D - 1, the key D to 2D - 1 and the
// value 2D to 3D - 1.
void Engine::buildFusedProjections()
{
    const std::size_t dd = static_cast<std::size_t>(modelDim) * static_cast<std::size_t>(modelDim);
    const std::size_t d = static_cast<std::size_t>(modelDim);
    auto fuse = [&](const BlockWeights& block, std::vector<float>& weights, std::vector<float>& bias) {
        weights.resize(3 * dd);
        bias.resize(3 * d);
        const float* matrices[3] = {block.queryWeights, block.keyWeights, block.valueWeights};
        const float* biases[3] = {block.queryBias, block.keyBias, block.valueBias};
        for (std::size_t p = 0; p < 3; ++p) {
            std::memcpy(weights.data() + p * dd, matrices[p], dd * sizeof(float));
            std::memcpy(bias.data() + p * d, biases[p], d * sizeof(float));
        }
    };
    qkvWeightsBand.resize(layers.size());
    qkvWeightsTime.resize(layers.size());
    qkvBiasBand.resize(layers.size());
    qkvBiasTime.resize(layers.size());
    for (std::size_t l = 0; l < layers.size(); ++l) {
        fuse(layers[l].band, qkvWeightsBand[l], qkvBiasBand[l]);
        fuse(layers[l].time, qkvWeightsTime[l], qkvBiasTime[l]);
    }
}

void Engine::chooseLevelAndPack(const EngineOptions& options)
{
    const std::int32_t probe = cpuProbe();
    std::int32_t level = kernelLevelFor(probe, tensors->packed != 0);
    if (options.kernelLevel >= 0) {
        level = options.kernelLevel;
        // A packed store rules out the BLAS level, because its matrices are no longer row-major.
        // The scalar level has no CPU requirement and is accepted for either kind of store.
        const bool supported = level == kLevelScalar || (level == kLevelBlas && tensors->packed == 0)
                               || (level == kLevelAvx2 && probe >= 2) || (level == kLevelAvx512 && probe == 3);
        if (!supported)
            throw std::invalid_argument("kernel level not available for this CPU and store");
    }
    // Level 0 holds until every matrix is packed. The early returns below thus leave a consistent
    // engine: row-major weights, no pool, and products computed on the calling thread.
    kernelLevel = kLevelBlas;
    if (level == kLevelBlas)
        return;

    // The matrices the packed kernels read, with rows and cols.
    struct Matrix {
        const float* data;
        std::int32_t rows;
        std::int32_t cols;
    };
    // Query, key and value matrices are absent on purpose: only their fused copies get packed. In
    // the store they remain row-major, which lets a later engine on the same store fuse them
    // again.
    std::vector<Matrix> matrices;
    for (const LayerWeights& layer : layers)
        for (const BlockWeights* block : {&layer.band, &layer.time}) {
            matrices.push_back({block->outWeights, modelDim, modelDim});
            matrices.push_back({block->ffn1Weights, ffnWidth, modelDim});
            matrices.push_back({block->ffn2Weights, modelDim, ffnWidth});
        }
    for (std::int32_t b = 0; b < bandCount; ++b) {
        const std::int32_t w = description->bandWidths[b];
        matrices.push_back({bands[b].inWeights, modelDim, 2 * channelCount * w});
        matrices.push_back({bands[b].outWeights, binHiddenWidth * w, modelDim});
    }
    matrices.push_back({filterWeights, filterValues, binHiddenWidth});
    if (gainValues > 0)
        matrices.push_back({gainWeights, sourceCount, binHiddenWidth});

    const std::size_t dd3 = 3 * static_cast<std::size_t>(modelDim) * static_cast<std::size_t>(modelDim);
    if (tensors->packed == 0) {
        const float* blobBegin = tensors->blob.data();
        const float* blobEnd = blobBegin + tensors->blob.size();
        std::size_t largest = dd3;
        // This pass only checks and measures. All matrices are tested before the first one is
        // rewritten, so a return from here cannot leave the store half packed.
        for (const Matrix& m : matrices) {
            const std::size_t count = static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.cols);
            if (count == 0)
                continue;
            // A matrix outside the blob cannot be rewritten in place: stay at level 0.
            if (tensors->blob.empty() || m.data < blobBegin || m.data > blobEnd
                || count > static_cast<std::size_t>(blobEnd - m.data))
                return;
            largest = std::max(largest, count);
        }
        std::vector<float> scratch(largest, 0.0f);
        for (const Matrix& m : matrices) {
            if (m.rows <= 0 || m.cols <= 0)
                continue;
            // The view's pointer is const, so the same position is reached through the blob's
            // writable storage.
            float* data = tensors->blob.data() + (m.data - blobBegin);
            packColumnTiles(data, m.rows, m.cols, scratch.data());
        }
        // Later engines on this store see the flag and skip the step; tiling data that is already
        // tiled would scramble it.
        tensors->packed = 1;
    }
    {
        // The fused copies belong to this engine and were just built row-major, so they need
        // packing even when the store was packed already.
        std::vector<float> scratch(dd3, 0.0f);
        for (std::size_t l = 0; l < layers.size(); ++l) {
            packColumnTiles(qkvWeightsBand[l].data(), 3 * modelDim, modelDim, scratch.data());
            packColumnTiles(qkvWeightsTime[l].data(), 3 * modelDim, modelDim, scratch.data());
        }
    }
    kernelLevel = level;

    const std::int32_t workers = options.workers >= 0 ? std::min(options.workers, WorkerPool::kMaxWorkers)
                                                      : workerCountFor(physicalCpuCount());
    pool = std::make_unique<WorkerPool>(workers);

    const std::size_t t = static_cast<std::size_t>(pool->threadCount);
    const std::size_t d = static_cast<std::size_t>(modelDim);
    // bandInput needs n x 2C x w floats per buffer, so C x w x 64 has room for 32 frames of the
    // widest band, matching the 32 rows of the key and value scratch below.
    const std::size_t bandScratch = static_cast<std::size_t>(channelCount) * static_cast<std::size_t>(widestBand) * 64;
    auto perThread = [&](std::vector<std::vector<float>>& v, std::size_t floats) {
        v.assign(t, std::vector<float>(floats, 0.0f));
    };
    // W + 31 columns per head equal W - 1 cached frames plus 32 new ones.
    perThread(threadScores, static_cast<std::size_t>(attentionWindow + 31) * static_cast<std::size_t>(headCount));
    perThread(threadBandA, bandScratch);
    perThread(threadBandB, bandScratch);
    perThread(threadNewKeys, d * 32);
    perThread(threadNewValues, d * 32);
    perThread(threadPackedKeys, static_cast<std::size_t>(headDim) * static_cast<std::size_t>(bandCount));
    perThread(threadPackedValues, static_cast<std::size_t>(headDim) * static_cast<std::size_t>(bandCount));
    perThread(threadTokenScores, static_cast<std::size_t>(bandCount) * static_cast<std::size_t>(bandCount));
}

// Only the missing rows are computed. Since the row length never changes, resize keeps the earlier
// rows in place, and a request for fewer rows than exist does nothing.
void Engine::ensureRotaryRows(std::int64_t rows)
{
    if (rotaryRows >= rows)
        return;
    const std::size_t hd = static_cast<std::size_t>(headDim);
    const std::int32_t half = headDim / 2;
    rotaryCos.resize(static_cast<std::size_t>(rows) * hd);
    rotarySin.resize(static_cast<std::size_t>(rows) * hd);
    for (std::int64_t p = rotaryRows; p < rows; ++p)
        for (std::int32_t j = 0; j < headDim; ++j) {
            // Both halves of a row use the same frequencies: with a headDim of 8, columns 1 and 5
            // both take frequency 1.
            const float angle = inverseFrequencies[static_cast<std::size_t>(j % half)] * static_cast<float>(p);
            rotaryCos[static_cast<std::size_t>(p) * hd + static_cast<std::size_t>(j)] = std::cos(angle);
            rotarySin[static_cast<std::size_t>(p) * hd + static_cast<std::size_t>(j)] = std::sin(angle);
        }
    rotaryRows = rows;
}

void Engine::reset()
{
    // The ring stores W - 1 frames because the frame being processed is itself the last of the
    // window. With 4 bands, 8 floats per token and a window of 5, each layer gets 4 x 8 x 4 = 128
    // floats for keys and as many for values.
    const std::size_t ring = static_cast<std::size_t>(bandCount) * static_cast<std::size_t>(modelDim)
                             * static_cast<std::size_t>(attentionWindow - 1);
    keyCache.assign(static_cast<std::size_t>(layerCount), std::vector<float>(ring, 0.0f));
    valueCache.assign(static_cast<std::size_t>(layerCount), std::vector<float>(ring, 0.0f));
    cacheFill.assign(static_cast<std::size_t>(layerCount), 0);
    cacheHead.assign(static_cast<std::size_t>(layerCount), 0);
    cacheOrder.resize(static_cast<std::size_t>(attentionWindow - 1));
    // Weights, rotary tables and the pool are left alone, so a reset costs only the refilling of
    // the state buffers.
    position = 0;
    spectrumHistory.assign(static_cast<std::size_t>(channelCount) * static_cast<std::size_t>(binCount)
                               * static_cast<std::size_t>(historyLength),
                           std::complex<float>(0.0f, 0.0f));
    historyValid = 0;
}

// ---- linear ----

namespace {

// residual[r][c] += out[r][c] over rows [r0, r1) and columns [c0, c1).
void addBlock(float* residual, const float* out, std::int32_t stride, std::int32_t r0, std::int32_t r1,
              std::int32_t c0, std::int32_t c1) noexcept
{
    for (std::int32_t r = r0; r < r1; ++r) {
        // The row offset is computed in 64 bits, so a large row index times the stride does not
        // overflow 32 bits.
        float* dst = residual + static_cast<std::int64_t>(r) * stride;
        const float* src = out + static_cast<std::int64_t>(r) * stride;
        for (std::int32_t c = c0; c < c1; ++c)
            dst[c] = dst[c] + src[c];
    }
}

}  // namespace

// Computes a range of output columns for all rows. Ranges of different participants share no
// column, so neither C nor the residual needs a lock.
void linearTilesJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t)
{
    const auto* job = static_cast<const LinearJob*>(context);
    if (begin >= end || job->count <= 0)
        return;
    const std::int32_t first = begin * job->tilesPerItem;
    // The last item may be short. With 9 tiles in pairs, item 4 covers tiles 8 to 10, cut to 9;
    // for n = 140 the add below then covers columns 128 to 139 instead of running to 144.
    const std::int32_t last = std::min(end * job->tilesPerItem, job->tiles);
    const GemmArgs& g = *job->args;
    gemmKernelFor(job->level)(g, 0, job->count, first, last);
    if (job->residual != nullptr)
        addBlock(job->residual, g.c, g.ldc, 0, job->count, 16 * first, std::min(16 * last, g.n));
}

// Computes whole output rows, with items counting rows and count holding the number of tiles. Each
// participant adds only its own rows to the residual.
void linearRowsJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t)
{
    const auto* job = static_cast<const LinearJob*>(context);
    if (begin >= end || job->count <= 0)
        return;
    const GemmArgs& g = *job->args;
    gemmKernelFor(job->level)(g, begin, end, 0, job->count);
    if (job->residual != nullptr)
        addBlock(job->residual, g.c, g.ldc, begin, end, 0, g.n);
}

void Engine::linear(float* c, const float* a, const float* w, const float* bias, std::int32_t m, std::int32_t k,
                    std::int32_t n)
{
    linearAdd(nullptr, c, a, w, bias, m, k, n);
}

void Engine::linearAdd(float* tokens, float* c, const float* a, const float* w, const float* bias, std::int32_t m,
                       std::int32_t k, std::int32_t n)
{
    const std::int32_t threads = participants();
    // The cast widens the whole product to 64 bits. A single row with n = 256 and k = 128 makes
    // 32,768 multiply-adds and may use the pool; k = 127 makes 32,512 and stays here.
    if (kernelLevel == kLevelBlas || !pool || threads < 2
        || static_cast<std::int64_t>(m) * n * k <= 32767) {
        linearInline(kernelLevel, c, a, w, bias, m, k, n);
        if (tokens != nullptr && m > 0 && n > 0)
            addBlock(tokens, c, n, 0, m, 0, n);
        return;
    }
    const GemmArgs g{a, k, k, n, w, bias, c, n};
    const std::int32_t tiles = tileCount(n);
    // Splitting by tiles needs at least two per participant. With 4 threads, 128 columns give 8
    // tiles and are split by tiles, while 112 columns give 7 and fall through to the row split.
    if (tiles >= 2 * threads) {
        // The AVX-512 kernel runs a lone full tile at little more than half the speed of a
        // pair, so there the items are pairs of tiles and no chunk ends in the middle of one.
        const std::int32_t perItem = kernelLevel == kLevelAvx512 ? 2 : 1;
        // The job and the arguments it points to live in this stack frame, so run must not return
        // before the last item is finished.
        LinearJob job{kernelLevel, &g, m, perItem, tiles, tokens};
        // Rounds up so that an odd tile keeps an item of its own: 9 tiles in pairs make 5 items.
        pool->run((tiles + perItem - 1) / perItem, threads, &linearTilesJob, &job);
        return;
    }
    const std::int32_t rowParticipants = std::min(threads, m);
    if (rowParticipants >= 2) {
        LinearJob job{kernelLevel, &g, tiles, 1, tiles, tokens};
        // With at least two threads here, fewer than two row participants means a single row, too
        // narrow to split by tiles, so the calling thread computes it.
        pool->run(m, rowParticipants, &linearRowsJob, &job);
    } else if (m == 1) {
        gemmKernelFor(kernelLevel)(g, 0, 1, 0, tiles);
        if (tokens != nullptr)
            addBlock(tokens, c, n, 0, 1, 0, n);
    }
}

void Engine::feedForward(float* out, const float* in, std::int32_t m, const float* w1, const float* b1,
                         const float* w2, const float* b2, float* tokens)
{
    if (m <= 0)
        return;
    // The hidden buffer is shared by all feed-forward calls and overwritten by each; GELU is
    // applied to it in place between the two products.
    ffHidden.resize(static_cast<std::size_t>(m) * static_cast<std::size_t>(ffnWidth));
    linear(ffHidden.data(), in, w1, b1, m, modelDim, ffnWidth);
    gelu(pool.get(), ffHidden.data(), ffHidden.data(), m, ffnWidth);
    linearAdd(tokens, out, ffHidden.data(), w2, b2, m, ffnWidth, modelDim);
}

// ---- 64-token attention ----

void attentionHeadJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread)
{
    auto* engine = static_cast<Engine*>(context);
    for (std::int32_t h = begin; h < end; ++h)
        engine->attentionHead(h, thread);
}

void Engine::attention64(float* out, const float* q, const float* k, const float* v, std::int32_t qStride,
                         float scale, std::int32_t kStride, std::int32_t vStride, std::int32_t outStride)
{
    attentionPacked(out, q, k, v, 64, qStride, scale, kStride, vStride, outStride);
}

void Engine::attentionPacked(float* out, const float* q, const float* k, const float* v, std::int32_t tokens,
                             std::int32_t qStride, float scale, std::int32_t kStride, std::int32_t vStride,
                             std::int32_t outStride)
{
    if (tokens <= 0 || (tokens != 64 && tokens > bandCount))
        return;
    // The heads receive only the engine pointer, so the arguments must be stored before the
    // dispatch and stay unchanged until all heads are done.
    attention64Call = Attention64Call{out, q, k, v, qStride, kStride, vStride, outStride, scale, tokens};
    dispatch(pool.get(), true, headCount, &attentionHeadJob, this);
}

// Computes softmax(scale Q K^T) V for one head. It writes only columns head x headDim onward,
// headDim of them, so heads can run at the same time without a lock as long as each has its own
// scratch.
void Engine::attentionHead(std::int32_t head, std::int32_t thread)
{
    const Attention64Call& call = attention64Call;
    const std::int32_t hd = headDim;
    const std::int32_t n = call.tokens;
    const std::int64_t column = static_cast<std::int64_t>(head) * hd;
    float* kp = threadPackedKeys[thread].data();
    float* vp = threadPackedValues[thread].data();
    float* scores = threadTokenScores[thread].data();
    const GemmKernel kernel = gemmKernelFor(kernelLevel);

    // The head's keys as an n x hd matrix in the column-tile layout (tokens are the
    // output columns), so the scores run on the packed kernels.
    const std::int32_t keyTiles = n / 16;
    const std::int32_t keyNarrow = n - 16 * keyTiles;
    // Float j of token 16i + c lands at 16 hd i + 16 j + c. With hd = 32, float 3 of token 20 goes
    // to 512 + 48 + 4 = 564.
    for (std::int32_t i = 0; i < keyTiles; ++i)
        for (std::int32_t j = 0; j < hd; ++j)
            for (std::int32_t c = 0; c < 16; ++c)
                kp[16 * hd * i + 16 * j + c] = call.k[(16 * i + c) * static_cast<std::int64_t>(call.kStride) + column + j];
    // The leftover tokens form a tile of their exact width, without padding. For 60 tokens and hd
    // = 32 it starts at 1536 and takes 12 x 32 = 384 floats, so the keys fill exactly 60 x 32. A
    // multiple of 16 tokens leaves nothing to do here.
    for (std::int32_t j = 0; j < hd; ++j)
        for (std::int32_t c = 0; c < keyNarrow; ++c)
            kp[16 * hd * keyTiles + keyNarrow * j + c]
                = call.k[(16 * keyTiles + c) * static_cast<std::int64_t>(call.kStride) + column + j];
    const GemmArgs scoreArgs{call.q + column, call.qStride, hd, n, kp, nullptr, scores, n};
    kernel(scoreArgs, 0, n, 0, tileCount(n));
    // Scaling must come before the softmax, which is not linear: applied afterwards it would give
    // different weights.
    for (std::int32_t i = 0; i < n * n; ++i)
        scores[i] *= call.scale;
    softmaxRows(scores, n, n);

    // The values are tiled along the head width, not the tokens, because the output columns of
    // this second product are the head's floats. A headDim of 40 gives two full tiles and one of 8
    // floats.
    const std::int32_t full = hd / 16;
    const std::int32_t narrow = hd - 16 * full;
    for (std::int32_t l = 0; l < n; ++l) {
        const float* row = call.v + l * static_cast<std::int64_t>(call.vStride) + column;
        for (std::int32_t i = 0; i < full; ++i)
            for (std::int32_t c = 0; c < 16; ++c)
                vp[16 * n * i + 16 * l + c] = row[16 * i + c];
        for (std::int32_t c = 0; c < narrow; ++c)
            vp[16 * n * full + narrow * l + c] = row[16 * full + c];
    }
    // The attention weights are now the left operand, and the product goes straight into the
    // head's columns of the caller's output.
    const GemmArgs contextArgs{scores, n, n, hd, vp, nullptr, call.out + column, call.outStride};
    kernel(contextArgs, 0, n, 0, tileCount(hd));
}

}  // namespace kv6::nnrt
