#pragma once
// One running instance of the kit classifier's frame network (model 1): eight mono channels
// at 44,100 Hz (the mix and seven stems) framed every 441 samples, 8 x 84 log-mel features,
// a stack of 3 x 3 convolutions (stride 2 along the bands), a projection, a stack of GRU
// layers and the output heads, then a three-point peak picking per lane that gives NetHit
// records. Lanes: 0 kick, 1 snare, 2 hat, 3 toms, 4 ride, 5 crash.
#include "analysis/kitsense/MatrixKernels.h"
#include "analysis/kitsense/MelFrontEnd.h"
#include "analysis/kitsense/ModelBank.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::kitsense {

struct NetHit {
    std::int32_t lane = 0;
    std::int64_t position = 0;  // 44.1 kHz stream sample, from the runtime's first sample
    float probability = 0.0f;
    float velocity = 0.0f;     // 0.02 ... 1
    float hatOpenness = 0.0f;  // lane 2 only, else 0
};

struct ConvStage {
    std::int32_t inChannels = 0;
    std::int32_t inHeight = 0;
    std::int32_t outChannels = 0;
    std::int32_t outHeight = 0;
    std::int32_t lookahead = 0;  // 0 or 1: input frames waited for before the first output
    std::int64_t framesSeen = 0;
    std::vector<float> history;  // 3 input frames (inChannels x inHeight), frame n in slot n mod 3
    std::vector<float> output;   // outChannels x outHeight, channel-major
    const TensorSlot* weight = nullptr;  // outChannels x inChannels x 3 x 3
    const TensorSlot* bias = nullptr;
};

// Called once per output frame with (context, frame, onset logits[6], velocities[6],
// offsets[6], hat value), on the thread that pushes the samples.
using OutputObserver = void (*)(void* context, std::int64_t frame, const float* onsetLogits, const float* velocity,
                                const float* offset, float hatValue);

struct NetRuntime {
    static constexpr int kChannels = 8;
    static constexpr int kLanes = 6;
    static constexpr int kHop = 441;
    static constexpr int kRing = 8192;
    static constexpr int kMaxHits = 64;
    // The most one piece of a push carries before the frames due are run: the rings then
    // never lose a sample a pending frame still needs.
    static constexpr int kMaxPiece = 4096;

    struct RecurrentLayer {
        const TensorSlot* inputWeight = nullptr;
        const TensorSlot* hiddenWeight = nullptr;
        const TensorSlot* inputBias = nullptr;
        const TensorSlot* hiddenBias = nullptr;
    };

    OutputObserver outputObserver = nullptr;
    void* observerContext = nullptr;
    const ModelBank* model = nullptr;  // null until built; the runtime then ignores input
    const TensorSlot* projectionWeight = nullptr;
    const TensorSlot* projectionBias = nullptr;
    std::array<RecurrentLayer, format::kMaxRecurrentLayers> recurrent{};
    std::array<const TensorSlot*, 5> headWeight{};
    std::array<const TensorSlot*, 5> headBias{};
    std::array<double, kLanes> thresholds{};
    std::int64_t latencySamples = 0;
    std::array<std::vector<float>, kChannels> inputRings;
    MelFrontEnd frontEnd;
    std::vector<float> features;  // channel c, band b at c * 84 + b
    std::vector<float> frame;
    std::vector<ConvStage> convStages;
    std::vector<float> flat;
    std::vector<float> projection;
    std::vector<float> hidden;  // layer l at l * H
    std::vector<float> gateIn;
    std::vector<float> gateRec;
    std::array<float, kLanes> onsetLogits{};
    std::array<float, kLanes> velocity{};
    std::array<float, kLanes> offset{};
    float hatValue = 0.0f;
    std::int64_t writePos = 0;
    std::int64_t frameCount = 0;
    std::int64_t outputCount = 0;

    // Peak picking: each lane's values one and two output frames back.
    std::array<float, kLanes> probBefore{};
    std::array<float, kLanes> probLast{};
    std::array<float, kLanes> velBefore{};
    std::array<float, kLanes> velLast{};
    std::array<float, kLanes> offBefore{};
    std::array<float, kLanes> offLast{};
    float hatBefore = 0.0f;
    float hatLast = 0.0f;
    std::array<std::int64_t, kLanes> lastHit{};
    std::array<NetHit, kMaxHits> hits{};
    std::int32_t hitCount = 0;
    std::uint8_t hitOverflow = 0;

    // The matrix backend the frames run on; set by the build to defaultMatrixKernels().
    const MatrixKernels* kernels = nullptr;
    std::vector<float> patches;  // one convolution stage's input patches, one per output row

    // Builds the feature front end; throws E7370 when its FFT cannot be set up. Allocates.
    NetRuntime();

    // Copies count samples of each of the eight channels into the rings and runs every frame
    // that has become complete, in pieces of at most kMaxPiece samples, so any count gives
    // the bits of the same samples pushed in small calls. Nothing when count <= 0 or the
    // runtime is not built. The one thread that runs the classifier step; no lock; no
    // allocation.
    void pushSamples(const float* const* channels, std::int32_t count) noexcept;
    // Feature frame n, and an output frame when the convolution stack yields one. As above.
    void runFrame(std::int64_t n) noexcept;
    // y = W x for a row-major rows x cols matrix. As above.
    void matVec(const float* w, const float* x, std::int32_t cols, std::int32_t rows, float* y) const noexcept;
    // dst[i] = bias[i] + sum over j < n of W[i][j] x[j], for i < m, with head index's tensors,
    // summed from the bias in order; n <= 0 copies the bias. As above.
    void head(int index, const float* x, std::int32_t n, float* dst, std::int32_t m) const noexcept;
    // Copies the running state of another runtime built from the same bank: false (and
    // nothing copied) when the banks, the stage count or any state size differ. The thread
    // that owns both; no lock; no allocation.
    bool copyStateFrom(const NetRuntime& other) noexcept;
    // Back to the state of a fresh build: rings, stage histories, recurrent state, counters,
    // peak picking and hit buffer zeroed. As copyStateFrom.
    void zeroRunningState() noexcept;
    // The peak picking of output frame k on the heads' values, which may append the hits of
    // frame k - 1; runFrame calls it once per output frame. As pushSamples.
    void pickPeaks(std::int64_t k) noexcept;
};

// Builds or rebuilds runtime for bank (which must outlive it) with six effective lane
// thresholds and a history budget in samples. Throws E7360 (not streaming), E7361 (input not
// 8 channels of the front end's 84 bands), E7362 (latency over budget), E7326 (stage or layer
// count), E7325 (a bound tensor without the data the pass reads); model stays null then.
// The loader thread; allocates.
void buildNetRuntime(NetRuntime& runtime, const ModelBank& bank, const std::array<double, 6>& thresholds,
                     std::int64_t historyBudget);

// The warm twin's warm-up: 8,820 samples of silence on all eight channels (17 calls of 512
// and one of 116), then the hits found in it dropped. Returns the samples taken (its
// writePos). The loader thread; no lock; no allocation.
std::int64_t warmRuntime(NetRuntime& twin) noexcept;

}  // namespace kv6::kitsense
