#pragma once
// The float32 band-split transformer that the stem separator runs on spectrogram frames.
//
// Each frame's bins are cut into B bands, each band projected to a token of D floats.
// L pre-norm layers follow: band attention over the B tokens of a frame, then causal
// sliding-window time attention of each band over its last W frames (rotary positions,
// a key and value cache per layer that lives across calls), each with a feed-forward
// block. A filter head turns the tokens back into per-bin deep-filter values and gains.
//
// One engine per loaded model. It is built from a description and a tensor store that
// outlive it; construction repacks the store's weight matrices in place for the packed
// kernels and starts the engine's worker pool. After construction every call except the
// destructor runs on one thread, the model worker's.
#include "analysis/nnrt/Gemm.h"
#include "analysis/nnrt/Model.h"
#include "analysis/nnrt/WorkerPool.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace kv6::nnrt {

// Storage that starts on a 64-byte cache line. The pool splits the working buffers by
// rows and 16-float tiles; with the rows of D and 3D floats starting on a line too, two
// participants never write the same line. Any thread; allocates.
template <typename T>
struct CacheLineAllocator {
    using value_type = T;
    CacheLineAllocator() noexcept = default;
    template <typename U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t count)
    {
        return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t{64}));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t{64}); }
    template <typename U>
    bool operator==(const CacheLineAllocator<U>&) const noexcept
    {
        return true;
    }
};
using LineFloats = std::vector<float, CacheLineAllocator<float>>;

// Construction choices for tests and benchmarks only; nothing a user sets reaches them.
struct EngineOptions {
    std::int32_t kernelLevel = -1;  // 0..3 forces the level; -1: from the CPU probe and the store
    std::int32_t workers = -1;      // 0..7 forces the pool's workers; -1: from the physical CPUs
};

// One attention block of a layer (band or time): the 16 tensors in id order.
struct BlockWeights {
    const float* normGamma = nullptr;
    const float* normBeta = nullptr;
    const float* queryWeights = nullptr;
    const float* queryBias = nullptr;
    const float* keyWeights = nullptr;
    const float* keyBias = nullptr;
    const float* valueWeights = nullptr;
    const float* valueBias = nullptr;
    const float* outWeights = nullptr;
    const float* outBias = nullptr;
    const float* ffnNormGamma = nullptr;
    const float* ffnNormBeta = nullptr;
    const float* ffn1Weights = nullptr;
    const float* ffn1Bias = nullptr;
    const float* ffn2Weights = nullptr;
    const float* ffn2Bias = nullptr;
};

struct LayerWeights {
    BlockWeights band;
    BlockWeights time;
};

struct BandWeights {
    const float* inNormGamma = nullptr;   // 2C w
    const float* inNormBeta = nullptr;    // 2C w
    const float* inWeights = nullptr;     // D rows of 2C w
    const float* inBias = nullptr;        // D
    const float* outWeights = nullptr;    // H w rows of D
    const float* outBias = nullptr;       // H w
};

// General multi-head attention: for each head, scores = scale Q_h K_h^T (a x b), keys
// whose mask byte is 0 set to -1e30, row softmax, out_h = P V_h. q, k, v and out have
// their own row strides; heads sit side by side in the columns. scores grows to a x b
// floats when smaller. Any thread; allocates only when scores grows.
void attention(float* out, const float* q, const float* k, const float* v, std::int32_t a, std::int32_t b,
               float scale, std::int32_t heads, std::int32_t headDim, const std::uint8_t* mask,
               std::vector<float>& scores, std::int32_t qStride, std::int32_t kStride, std::int32_t vStride,
               std::int32_t outStride);

class Engine {
public:
    // Validates the description (E7204), resolves and checks every tensor (E7106, E7200),
    // builds the fused projections, chooses the kernel level, repacks the store's
    // matrices (once per store), starts the pool and sizes the scratch. The loading
    // thread; allocates; writes into the store without a lock, so no engine may be
    // running on it meanwhile.
    Engine(const ModelDescription& description, TensorStore& store, const EngineOptions& options = {});
    // Stops the pool. No forward pass may be running.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The tensor's data after checking its element count (E7106 absent, E7200 other count).
    const float* requireTensor(std::uint32_t id, std::int64_t count) const;
    // Extends the rotary tables to at least rows positions. The engine's thread; allocates
    // when they grow.
    void ensureRotaryRows(std::int64_t rows);
    // Empties the streaming state: caches, position, deep-filter history. The engine's
    // thread; allocates.
    void reset();

    // Runs the model over n new frames: spectrum holds 2C planes of F bins of n frames,
    // element (plane j, bin f, frame t) at (j F + f) n + t. out becomes n F (2K + G)
    // values, value v of bin f of frame t at (v F + f) n + t: the 2K filter values, then
    // the G gains. Advances the position by n and every layer's cache. The engine's
    // thread; uses the pool; allocates only while its buffers grow.
    void forward(const float* spectrum, std::int32_t n, std::vector<float>& out);

    // C = A W^T + bias (A row stride k, C row stride n) at the engine's level, split over
    // the pool by tiles or rows above 32,767 multiply-adds. The engine's thread.
    void linear(float* c, const float* a, const float* w, const float* bias, std::int32_t m, std::int32_t k,
                std::int32_t n);
    // linear, then tokens += C element by element (tokens m rows of n floats). Above the
    // threshold each participant adds the rows or tiles it has just computed, so the add
    // runs on the pool on data still in that core's cache; the bits are those of linear
    // followed by a plain add. The engine's thread.
    void linearAdd(float* tokens, float* c, const float* a, const float* w, const float* bias, std::int32_t m,
                   std::int32_t k, std::int32_t n);
    // out = GELU(in W1^T + b1) W2^T + b2 over m rows of D, and tokens += out when tokens is
    // set (the second product's linearAdd). The engine's thread; grows the hidden buffer.
    void feedForward(float* out, const float* in, std::int32_t m, const float* w1, const float* b1,
                     const float* w2, const float* b2, float* tokens = nullptr);
    // Unmasked attention over exactly 64 tokens, one head per work item, on the packed
    // kernels. Only at a nonzero level with B = 64 (the per-thread scratch is sized by B).
    // The engine's thread.
    void attention64(float* out, const float* q, const float* k, const float* v, std::int32_t qStride,
                     float scale, std::int32_t kStride, std::int32_t vStride, std::int32_t outStride);
    // The same over 1 to B tokens: what band attention runs at a nonzero level for any B,
    // so that its heads go to the pool instead of one BLAS call after another on the
    // calling thread. The engine's thread.
    void attentionPacked(float* out, const float* q, const float* k, const float* v, std::int32_t tokens,
                         std::int32_t qStride, float scale, std::int32_t kStride, std::int32_t vStride,
                         std::int32_t outStride);
    // One head of the current attention64 or attentionPacked call with the scratch of
    // participant thread.
    void attentionHead(std::int32_t head, std::int32_t thread);

    // Band b's tokens of the current call's frames into x, with the gather and norm
    // scratch of n x 2C x w floats each. The engine's thread or its pool.
    void bandInput(std::int32_t band, float* gather, float* norm);
    // Band b's output projection of the current call into the per-bin hidden buffer.
    void bandOutput(std::int32_t band, std::int32_t n);
    // Band b's filter and gain values of the current call from the per-bin buffers into
    // the forward pass's output (headOut). The engine's thread or its pool.
    void bandScatter(std::int32_t band);

    // Cached time attention of one band for one new frame (the fused row of 3D floats),
    // reading the ring through cacheOrder, writing D floats to out and the frame's rotated
    // key and value into ring slot `slot`. D <= 1024, headDim a multiple of 4; scores
    // holds at least headCount x W floats.
    void cachedAttentionStep(const float* qkvRow, std::int32_t band, std::int32_t fill, float* keyRing,
                             float* valueRing, std::int32_t slot, float* out, float* scores) const;
    // The same for n new frames (fused rows oldest first), with new-key and new-value
    // scratch of n x D floats each; all slot writes come after all queries.
    void cachedAttentionBlock(const float* qkvRows, std::int32_t band, std::int32_t n, std::int32_t fill,
                              const std::int32_t* frameSlots, float* keyRing, float* valueRing, float* newKeys,
                              float* newValues, float* scores, float* out) const;
    // x (D floats) rotated head by head to rotary position p into out.
    void rotate(const float* x, std::int64_t p, float* out) const;

    // ---- description ----
    const ModelDescription* description = nullptr;
    TensorStore* tensors = nullptr;
    std::int32_t bandCount = 0;
    std::int32_t modelDim = 0;
    std::int32_t headCount = 0;
    std::int32_t headDim = 0;
    std::int32_t sourceCount = 0;
    std::int32_t channelCount = 0;
    std::int32_t binCount = 0;
    std::int32_t tapCount = 1;
    std::int32_t attentionWindow = 0;
    std::int32_t historyLength = 0;
    std::int32_t ffnWidth = 0;
    std::int32_t layerCount = 0;
    std::int32_t binHiddenWidth = 0;
    std::int32_t filterValues = 0;  // 2K = 2 x taps x S x C
    std::int32_t gainValues = 0;    // G: S with gains, else 0
    std::int32_t widestBand = 1;
    float attentionScale = 1.0f;    // 1 / sqrt(headDim)

    // ---- rotary tables ----
    std::vector<float> inverseFrequencies;
    std::vector<float> rotaryCos;
    std::vector<float> rotarySin;
    std::int64_t rotaryRows = 0;

    // ---- streaming state ----
    std::vector<std::vector<float>> keyCache;    // per layer, B x (W - 1) x D, keys rotated
    std::vector<std::vector<float>> valueCache;  // per layer, B x (W - 1) x D
    std::vector<std::int32_t> cacheFill;
    std::vector<std::int32_t> cacheHead;
    std::vector<std::int64_t> cacheOrder;        // cached frames oldest first, as slot x D
    std::int64_t position = 0;
    std::vector<std::complex<float>> spectrumHistory;  // C x F x historyLength
    std::uint8_t historyValid = 0;

    // ---- weights ----
    std::vector<LayerWeights> layers;
    std::vector<BandWeights> bands;
    const float* finalNormGamma = nullptr;
    const float* finalNormBeta = nullptr;
    const float* filterWeights = nullptr;
    const float* filterBias = nullptr;
    const float* gainWeights = nullptr;
    const float* gainBias = nullptr;

    std::uint8_t fastCachedAttention = 0;
    std::int32_t kernelLevel = kLevelBlas;
    std::unique_ptr<WorkerPool> pool;

    // ---- per-participant scratch, one inner vector per pool participant ----
    std::vector<std::vector<float>> threadScores;        // (W + 31) x headCount
    std::vector<std::vector<float>> threadBandA;         // C x widest band x 64
    std::vector<std::vector<float>> threadBandB;         // C x widest band x 64
    std::vector<std::vector<float>> threadNewKeys;       // D x 32
    std::vector<std::vector<float>> threadNewValues;     // D x 32
    std::vector<std::vector<float>> threadPackedKeys;    // headDim x B
    std::vector<std::vector<float>> threadPackedValues;  // headDim x B
    std::vector<std::vector<float>> threadTokenScores;   // B x B

    // ---- fused projections: query, key and value rows stacked, per layer ----
    std::vector<std::vector<float>> qkvWeightsBand;
    std::vector<std::vector<float>> qkvWeightsTime;
    std::vector<std::vector<float>> qkvBiasBand;
    std::vector<std::vector<float>> qkvBiasTime;

    // ---- working buffers of the forward pass (they keep their capacity) ----
    LineFloats x;          // tokens, band-major: row b n + t
    LineFloats xT;         // frame-major copy for the band sub-blocks
    LineFloats normOut;
    LineFloats qkvOut;     // rows x 3D
    LineFloats attnOut;
    LineFloats projOut;
    LineFloats ffOut;
    LineFloats ffHidden;
    std::vector<float> bandScores;   // general attention over bands
    std::vector<float> timeQueries;  // general time attention: rotated queries,
    std::vector<float> timeKeys;     // assembled keys and values,
    std::vector<float> timeValues;
    std::vector<std::uint8_t> timeMask;  // its mask and scores
    std::vector<float> timeScores;
    std::vector<float> stepScores;   // cached kernels on the calling thread
    std::vector<float> newKeys;
    std::vector<float> newValues;
    std::vector<std::int32_t> frameSlots;
    std::vector<float> gather;       // band input on the calling thread
    std::vector<float> gatherNorm;
    LineFloats headNorm;
    LineFloats headAct;
    LineFloats binHidden;    // F n rows of H
    LineFloats filterOut;    // F n rows of 2K
    LineFloats gainOut;      // F n rows of S
    std::vector<std::int32_t> bandAtBin;  // the band whose first bin this is, or -1
    std::vector<std::complex<float>> filterRows;  // the separator's deep-filter rows

    // The current forward call, for the job bodies.
    const float* callSpectrum = nullptr;
    std::int32_t callFrames = 0;
    float* headOut = nullptr;
    struct Attention64Call {
        float* out = nullptr;
        const float* q = nullptr;
        const float* k = nullptr;
        const float* v = nullptr;
        std::int32_t qStride = 0;
        std::int32_t kStride = 0;
        std::int32_t vStride = 0;
        std::int32_t outStride = 0;
        float scale = 1.0f;
        std::int32_t tokens = 64;
    } attention64Call;

private:
    std::int32_t participants() const noexcept { return pool ? pool->threadCount : 1; }
    void resolveWeights();
    void buildFusedProjections();
    void chooseLevelAndPack(const EngineOptions& options);
    void runBandInput(std::int32_t n);
    void rebasePosition(std::int32_t n);
    void bandSubBlocks(std::int32_t layer, std::int32_t n, bool singleFrame);
    void timeSubBlocks(std::int32_t layer, std::int32_t n, bool singleFrame);
    void generalTimeAttention(std::int32_t layer, std::int32_t n, std::int32_t fill);
    void filterHead(std::int32_t n, std::vector<float>& out);
};

// Job bodies (JobFn) of the engine's pooled stages; context is the Engine unless noted.
void linearTilesJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread);
void linearRowsJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread);
void attentionHeadJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread);
void bandInputJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread);
void bandOutputStepJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread);
void bandOutputBlockJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread);
// Over bins: the band starting at each bin scatters its values into the output.
void bandScatterJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread);
// context: a TimeAttentionJob.
void cachedAttentionStepJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread);
void cachedAttentionBlockJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread);

struct TimeAttentionJob {
    Engine* engine = nullptr;
    std::int32_t layer = 0;
    std::int32_t frames = 0;
    std::int32_t fill = 0;
    bool perThread = false;  // per-participant scratch; else the engine's own buffers
};

// The linear job's context: the product and M (tiles job) or the tile count (rows job).
// The tiles job's items are runs of tilesPerItem tiles, the last one cut at `tiles`.
struct LinearJob {
    std::int32_t level = 0;
    const GemmArgs* args = nullptr;
    std::int32_t count = 0;
    std::int32_t tilesPerItem = 1;
    std::int32_t tiles = 0;
    float* residual = nullptr;  // when set, receives += the computed part of C (row stride ldc)
};

}  // namespace kv6::nnrt
