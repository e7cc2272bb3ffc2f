/*
 * Runs the network over a sample stream and turns its outputs into timed hits. buildNetRuntime
 * binds a bank's tensors and sizes the buffers; a failed build leaves model null, and pushSamples
 * then does nothing. pushSamples fills the input rings and calls runFrame for each frame that is
 * complete; runFrame computes features, convolutions, projection, recurrent layers and heads, then
 * calls pickPeaks, which settles a peak one output late. The runtime points into the bank, so the
 * bank has to outlive it and stay in place. pushSamples does not clear hitCount, so hits add up
 * over calls until it is reset.
 */
#include "analysis/kitsense/NetRuntime.h"

#include "analysis/kitsense/ErrorCodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::kitsense {

namespace {

// Masking stands in for a modulo, which holds only while kRing is a power of two.
constexpr std::int64_t kRingMask = NetRuntime::kRing - 1;

inline float sigmoid(float v)
{
    return 1.0f / (1.0f + std::exp(-v));
}

template <typename T>
void zeroFill(std::vector<T>& v)
{
    std::fill(v.begin(), v.end(), T{});
}

template <typename T>
bool sameSize(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size();
}

// dst must already be at least as long as src, since nothing is resized here.
template <typename T>
void copyInto(std::vector<T>& dst, const std::vector<T>& src)
{
    std::copy(src.begin(), src.end(), dst.begin());
}

// A slot the runtime binds must hold exactly the values the pass reads.
const TensorSlot* bind(const ModelBank& bank, int role, std::int64_t count)
{
    const TensorSlot& slot = bank.tensors[static_cast<std::size_t>(role)];
    if (slot.empty() || static_cast<std::int64_t>(slot.data.size()) != count)
        throwCode(7325);
    return &slot;
}

}  // namespace

NetRuntime::NetRuntime()
{
    // The rings get their size here; buildNetRuntime just zeroes them.
    for (auto& ring : inputRings)
        ring.assign(kRing, 0.0f);
}

void NetRuntime::matVec(const float* w, const float* x, std::int32_t cols, std::int32_t rows, float* y) const noexcept
{
    kernels->matVec(w, x, cols, rows, y);
}

// The weights lie row by row, n per output, so the row of output i starts at i * n.
void NetRuntime::head(int index, const float* x, std::int32_t n, float* dst, std::int32_t m) const noexcept
{
    const float* w = headWeight[static_cast<std::size_t>(index)]->data.data();
    const float* b = headBias[static_cast<std::size_t>(index)]->data.data();
    for (std::int32_t i = 0; i < m; ++i) {
        float s = b[i];
        for (std::int32_t j = 0; j < n; ++j)
            s += w[std::int64_t{i} * n + j] * x[j];
        dst[i] = s;
    }
}

void NetRuntime::pushSamples(const float* const* channels, std::int32_t count) noexcept
{
    if (count <= 0 || model == nullptr)
        return;
    std::int32_t done = 0;
    while (done < count) {
        const std::int64_t at = writePos & kRingMask;
        // A piece stops at the ring's end, so that the copy is contiguous, and at kMaxPiece, so
        // that due frames run before more input arrives. Before a piece is written, the next frame
        // can reach back 2,047 samples from writePos, so kRing has to be at least 2,047 +
        // kMaxPiece.
        const std::int32_t piece = static_cast<std::int32_t>(
            std::min<std::int64_t>({std::int64_t{count - done}, kRing - at, std::int64_t{kMaxPiece}}));
        for (int c = 0; c < kChannels; ++c)
            std::memcpy(inputRings[static_cast<std::size_t>(c)].data() + at, channels[c] + done,
                        sizeof(float) * static_cast<std::size_t>(piece));
        writePos += piece;
        done += piece;
        // Frame n reads up to sample n * 441 + 1,023, so frame 0 runs once 1,024 samples are in
        // and frame 1 at 1,465. One piece may complete several frames.
        while (writePos >= frameCount * kHop + 1024) {
            runFrame(frameCount);
            ++frameCount;
        }
    }
}

void NetRuntime::runFrame(std::int64_t n) noexcept
{
    const ModelBank& bank = *model;
    constexpr int kBands = MelFrontEnd::kBands;

    // Features: the 2,048 samples around n * 441, mirrored at sample 0.
    const std::int64_t start = n * kHop - 1024;
    for (int c = 0; c < kChannels; ++c) {
        const float* ring = inputRings[static_cast<std::size_t>(c)].data();
        for (int i = 0; i < MelFrontEnd::kFrame; ++i) {
            const std::int64_t s = start + i;
            // Sample -1 reads sample 1, so sample 0 is not repeated. Frame 0 begins at -1,024 and
            // reads sample 1,024, which may not have arrived yet; the window is 0 at that index,
            // so the value there does not count.
            frame[static_cast<std::size_t>(i)] = ring[(s < 0 ? -s : s) & kRingMask];
        }
        float* out = features.data() + c * kBands;
        frontEnd.logBands(frame.data(), out);
        const float offsetC = bank.featureOffsets[static_cast<std::size_t>(c)];
        const float scaleC = bank.featureScales[static_cast<std::size_t>(c)];
        for (int b = 0; b < kBands; ++b)
            out[b] = (out[b] - offsetC) / scaleC;
    }

    // Convolution stack: each stage keeps its last three input frames.
    const float* x = features.data();
    for (ConvStage& stage : convStages) {
        const std::int64_t frameSize = std::int64_t{stage.inChannels} * stage.inHeight;
        // The newest frame takes the slot of the one three back, which the patches below no longer
        // need.
        std::memcpy(stage.history.data() + (stage.framesSeen % 3) * frameSize, x,
                    sizeof(float) * static_cast<std::size_t>(frameSize));
        const std::int64_t m = stage.framesSeen++;
        // A stage with lookahead 1 gives nothing for its first input, and the whole pass ends
        // here: later stages, the recurrent state and outputCount do not advance. Its first output
        // comes at m = 1 from frames -1, 0 and 1, centred on frame 0, so output k still stands for
        // frame k. With lookahead 0 the taps end at the current frame.
        if (m < stage.lookahead)
            return;
        // Patch of output row f: input channel i, time tap t (frame m - 2 + t), band tap k
        // (input row 2f - 1 + k), in the weight's [i][t][k] order; absent taps and rows
        // outside the bands are zero.
        const std::int64_t depth = std::int64_t{stage.inChannels} * 9;
        for (std::int32_t f = 0; f < stage.outHeight; ++f) {
            float* patch = patches.data() + f * depth;
            for (std::int32_t i = 0; i < stage.inChannels; ++i)
                for (int t = 0; t < 3; ++t) {
                    const std::int64_t frameNo = m - 2 + t;
                    const float* src = frameNo < 0
                                           ? nullptr
                                           : stage.history.data() + (frameNo % 3) * frameSize + std::int64_t{i} * stage.inHeight;
                    for (int k = 0; k < 3; ++k) {
                        // Output rows step by two input rows: f = 0 takes rows -1, 0 and 1, and
                        // with 84 rows f = 41 takes 81, 82 and 83.
                        const std::int32_t row = 2 * f - 1 + k;
                        patch[(i * 3 + t) * 3 + k] =
                            (src != nullptr && row >= 0 && row < stage.inHeight) ? src[row] : 0.0f;
                    }
                }
        }
        // The loops below read the result as one run of outHeight values per output channel.
        kernels->matMulT(stage.weight->data.data(), patches.data(), static_cast<std::int32_t>(depth), stage.outChannels,
                         stage.outHeight, stage.output.data());
        const float* bias = stage.bias->data.data();
        for (std::int32_t o = 0; o < stage.outChannels; ++o) {
            float* row = stage.output.data() + std::int64_t{o} * stage.outHeight;
            for (std::int32_t f = 0; f < stage.outHeight; ++f) {
                const float v = row[f] + bias[o];
                row[f] = v > 0.0f ? v : 0.0f;
            }
        }
        x = stage.output.data();
    }
    std::copy(convStages.back().output.begin(), convStages.back().output.end(), flat.begin());

    // Projection with ReLU.
    const std::int32_t width = bank.projectionWidth;
    matVec(projectionWeight->data.data(), flat.data(), static_cast<std::int32_t>(flat.size()), width,
           projection.data());
    for (std::int32_t d = 0; d < width; ++d) {
        const float v = projection[static_cast<std::size_t>(d)] + projectionBias->data[static_cast<std::size_t>(d)];
        projection[static_cast<std::size_t>(d)] = v > 0.0f ? v : 0.0f;
    }

    // GRU stack; each layer's state is updated in place and feeds the next layer.
    const std::int32_t h = bank.recurrentWidth;
    const float* in = projection.data();
    std::int32_t inWidth = width;
    for (std::int32_t l = 0; l < bank.recurrentLayers; ++l) {
        const RecurrentLayer& layer = recurrent[static_cast<std::size_t>(l)];
        float* state = hidden.data() + std::int64_t{l} * h;
        // Both products are taken before the loop changes state, so each unit works from the
        // previous frame's state although the update is in place. Rows 0 to h - 1 belong to the
        // reset gate, the next h to the update gate and the last h to the candidate.
        matVec(layer.inputWeight->data.data(), in, inWidth, 3 * h, gateIn.data());
        matVec(layer.hiddenWeight->data.data(), state, h, 3 * h, gateRec.data());
        const float* bi = layer.inputBias->data.data();
        const float* bh = layer.hiddenBias->data.data();
        for (std::int32_t u = 0; u < h; ++u) {
            const float r = sigmoid(gateIn[static_cast<std::size_t>(u)] + bi[u] + gateRec[static_cast<std::size_t>(u)] + bh[u]);
            const std::size_t zu = static_cast<std::size_t>(h + u);
            const float z = sigmoid(gateIn[zu] + bi[h + u] + gateRec[zu] + bh[h + u]);
            const std::size_t cu = static_cast<std::size_t>(2 * h + u);
            // The reset gate scales the finished recurrent product and its bias, not the state
            // before the product. The two GRU forms are not interchangeable for a given set of
            // weights.
            const float cand = std::tanh(gateIn[cu] + bi[2 * h + u] + r * (gateRec[cu] + bh[2 * h + u]));
            // z is the share of the old state that is kept: z = 0.75, cand = 1 and a state of 0
            // give 0.25.
            state[u] = (1.0f - z) * cand + z * state[u];
        }
        in = state;
        inWidth = h;
    }

    // Heads on the last layer's state; head 4 is never evaluated.
    head(0, in, h, onsetLogits.data(), kLanes);
    head(1, in, h, velocity.data(), kLanes);
    head(3, in, h, offset.data(), kLanes);
    head(2, in, h, &hatValue, 1);

    const std::int64_t k = outputCount;
    // The observer gets the raw head outputs, so the onsets are logits, not probabilities. It is
    // called inside a noexcept function: an exception leaving it would end the program.
    if (outputObserver != nullptr)
        outputObserver(observerContext, k, onsetLogits.data(), velocity.data(), offset.data(), hatValue);
    pickPeaks(k);
    ++outputCount;
}

// Judges output k - 1 once output k is known, because a peak needs its right-hand neighbour.
void NetRuntime::pickPeaks(std::int64_t k) noexcept
{
    std::array<float, kLanes> s{};
    for (int l = 0; l < kLanes; ++l) {
        const std::size_t lane = static_cast<std::size_t>(l);
        s[lane] = sigmoid(onsetLogits[lane]);
        // Output 0 has no predecessor to judge; the shift at the end still stores it for the next
        // call.
        if (k < 1)
            continue;
        const float p = probLast[lane];
        const std::int64_t candidate = k - 1;
        // The strict test on the left and >= on the right pick the first frame of a plateau: 0.2,
        // 0.9, 0.9, 0.3 gives one hit, at the first 0.9. The condition is negated as a whole, so a
        // NaN probability gives no hit.
        if (!(p >= static_cast<float>(thresholds[lane]) && p > probBefore[lane] && p >= s[lane] &&
              candidate - lastHit[lane] >= 2))
            continue;
        // Set before the capacity test, so a peak dropped for lack of room still counts as the
        // lane's last hit.
        lastHit[lane] = candidate;
        if (hitCount >= kMaxHits) {
            hitOverflow = 1;
            continue;
        }
        // Moves the hit by at most half a hop. Candidate 100 with 0.25 gives 100.25 * 441 =
        // 44,210.25, stored as 44,210; candidate 0 with -0.5 gives -221, a position before the
        // first sample.
        const double shift = std::clamp(static_cast<double>(offLast[lane]), -0.5, 0.5);
        NetHit& hit = hits[static_cast<std::size_t>(hitCount++)];
        hit.lane = l;
        hit.position = std::llround((static_cast<double>(candidate) + shift) * kHop);
        hit.probability = p;
        hit.velocity = velLast[lane] < 0.02f ? 0.02f : std::min(1.0f, velLast[lane]);
        hit.hatOpenness = l == 2 ? hatLast : 0.0f;
    }
    // The shift waits until the lane loop has read the old values, and each Before must be taken
    // from Last before Last is overwritten.
    probBefore = probLast;
    probLast = s;
    velBefore = velLast;
    velLast = velocity;
    offBefore = offLast;
    offLast = offset;
    hatBefore = hatLast;
    hatLast = hatValue;
}

// Takes over the other runtime's place in the stream. The sizes are compared before the first
// copy, so a false return leaves this runtime untouched. Work buffers such as features and patches
// are not copied, because a pass rewrites them before reading them; the thresholds and the
// observer stay this runtime's own.
bool NetRuntime::copyStateFrom(const NetRuntime& other) noexcept
{
    if (model == nullptr || model != other.model || convStages.size() != other.convStages.size() ||
        !sameSize(hidden, other.hidden))
        return false;
    for (std::size_t s = 0; s < convStages.size(); ++s)
        if (!sameSize(convStages[s].history, other.convStages[s].history) ||
            !sameSize(convStages[s].output, other.convStages[s].output))
            return false;
    for (int c = 0; c < kChannels; ++c)
        copyInto(inputRings[static_cast<std::size_t>(c)], other.inputRings[static_cast<std::size_t>(c)]);
    for (std::size_t s = 0; s < convStages.size(); ++s) {
        copyInto(convStages[s].history, other.convStages[s].history);
        copyInto(convStages[s].output, other.convStages[s].output);
        convStages[s].framesSeen = other.convStages[s].framesSeen;
    }
    copyInto(hidden, other.hidden);
    probBefore = other.probBefore;
    probLast = other.probLast;
    velBefore = other.velBefore;
    velLast = other.velLast;
    offBefore = other.offBefore;
    offLast = other.offLast;
    hatBefore = other.hatBefore;
    hatLast = other.hatLast;
    // lastHit counts in outputs from the start of the stream, so it makes sense only together with
    // the counters copied below.
    lastHit = other.lastHit;
    writePos = other.writePos;
    frameCount = other.frameCount;
    outputCount = other.outputCount;
    hitCount = 0;
    hitOverflow = 0;
    return true;
}

// Goes back to the start of the stream but keeps buffer sizes, bound tensors and thresholds.
void NetRuntime::zeroRunningState() noexcept
{
    for (auto& ring : inputRings)
        zeroFill(ring);
    for (ConvStage& stage : convStages) {
        zeroFill(stage.history);
        zeroFill(stage.output);
        stage.framesSeen = 0;
    }
    zeroFill(features);
    zeroFill(frame);
    zeroFill(flat);
    zeroFill(projection);
    zeroFill(hidden);
    zeroFill(gateIn);
    zeroFill(gateRec);
    zeroFill(patches);
    onsetLogits.fill(0.0f);
    velocity.fill(0.0f);
    offset.fill(0.0f);
    hatValue = 0.0f;
    writePos = frameCount = outputCount = 0;
    probBefore.fill(0.0f);
    probLast.fill(0.0f);
    velBefore.fill(0.0f);
    velLast.fill(0.0f);
    offBefore.fill(0.0f);
    offLast.fill(0.0f);
    hatBefore = hatLast = 0.0f;
    // Far enough back for candidate 0 to pass the spacing test: 0 + 1,000 >= 2.
    lastHit.fill(-1000);
    hits.fill(NetHit{});
    hitCount = 0;
    hitOverflow = 0;
}

void buildNetRuntime(NetRuntime& runtime, const ModelBank& bank, const std::array<double, 6>& thresholds,
                     std::int64_t historyBudget)
{
    // Set again on the last line, so a throw in between leaves a runtime that ignores samples
    // instead of running on half-bound stages.
    runtime.model = nullptr;
    // A non-streaming model has reverse layers, which need future frames, and heads of twice the
    // input width; runFrame steps forward only.
    if (!bank.streaming)
        throwCode(7360);
    // The front end gives 8 channels of 84 bands; a model for any other input cannot run.
    if (bank.inputChannels != NetRuntime::kChannels || bank.inputBins != MelFrontEnd::kBands)
        throwCode(7361);
    std::int64_t lookaheads = 0;
    for (const std::int32_t l : bank.convStageLookahead)
        lookaheads += l;
    // A hit at frame c is settled by output c + 1, which needs input frame c + 1 + lookaheads, and
    // that frame reaches 1,024 samples past its centre. Two lookaheads give 3 * 441 + 1,024 =
    // 2,347 samples.
    runtime.latencySamples = (lookaheads + 1) * NetRuntime::kHop + 1024;
    if (runtime.latencySamples > historyBudget)
        throwCode(7362);
    runtime.thresholds = thresholds;
    const std::size_t stages = bank.convStageChannels.size();
    if (stages < 1 || stages > static_cast<std::size_t>(format::kMaxStages) || bank.recurrentLayers < 1 ||
        bank.recurrentLayers > format::kMaxRecurrentLayers)
        throwCode(7326);

    runtime.convStages.resize(stages);
    std::int64_t patchFloats = 1;
    for (std::size_t j = 0; j < stages; ++j) {
        ConvStage& stage = runtime.convStages[j];
        // Sizes come from the stage before, so the loop has to run upwards.
        stage.inChannels = j == 0 ? bank.inputChannels : runtime.convStages[j - 1].outChannels;
        stage.inHeight = j == 0 ? bank.inputBins : runtime.convStages[j - 1].outHeight;
        stage.outChannels = bank.convStageChannels[j];
        // Rounds up for an odd height: 21 rows give 11, and the last patch takes the missing row
        // 21 as zero.
        stage.outHeight = (stage.inHeight - 1) / 2 + 1;
        stage.lookahead = bank.convStageLookahead.empty() ? 0 : bank.convStageLookahead[j];
        stage.framesSeen = 0;
        const int jj = static_cast<int>(j);
        stage.weight = bind(bank, format::roleConvWeight(jj), std::int64_t{stage.outChannels} * stage.inChannels * 9);
        stage.bias = bind(bank, format::roleConvBias(jj), stage.outChannels);
        stage.history.assign(static_cast<std::size_t>(3 * std::int64_t{stage.inChannels} * stage.inHeight), 0.0f);
        stage.output.assign(static_cast<std::size_t>(std::int64_t{stage.outChannels} * stage.outHeight), 0.0f);
        // The stages share one patch buffer, so it has to fit the largest. The default channels
        // need 3,024, 9,072 and 9,504 floats, and the last decides.
        patchFloats = std::max(patchFloats, std::int64_t{stage.outHeight} * stage.inChannels * 9);
    }

    const std::int64_t flatSize = std::int64_t{runtime.convStages.back().outChannels} * runtime.convStages.back().outHeight;
    const std::int64_t p = bank.projectionWidth;
    const std::int64_t h = bank.recurrentWidth;
    runtime.projectionWeight = bind(bank, format::kRoleProjectionWeight, p * flatSize);
    runtime.projectionBias = bind(bank, format::kRoleProjectionBias, p);
    // Drops pointers left by an earlier build with more layers.
    runtime.recurrent = {};
    for (int l = 0; l < bank.recurrentLayers; ++l) {
        NetRuntime::RecurrentLayer& layer = runtime.recurrent[static_cast<std::size_t>(l)];
        layer.inputWeight = bind(bank, format::roleRecurrent(l, 0), 3 * h * (l == 0 ? p : h));
        layer.hiddenWeight = bind(bank, format::roleRecurrent(l, 1), 3 * h * h);
        layer.inputBias = bind(bank, format::roleRecurrent(l, 2), 3 * h);
        layer.hiddenBias = bind(bank, format::roleRecurrent(l, 3), 3 * h);
    }
    const std::int64_t headOutputs[5] = {6, 6, 1, 6, 1};
    for (int k = 0; k < 5; ++k) {
        runtime.headWeight[static_cast<std::size_t>(k)] = bind(bank, format::roleHeadWeight(k), headOutputs[k] * h);
        runtime.headBias[static_cast<std::size_t>(k)] = bind(bank, format::roleHeadBias(k), headOutputs[k]);
    }

    runtime.features.assign(NetRuntime::kChannels * MelFrontEnd::kBands, 0.0f);
    runtime.frame.assign(MelFrontEnd::kFrame, 0.0f);
    runtime.flat.assign(static_cast<std::size_t>(flatSize), 0.0f);
    runtime.projection.assign(static_cast<std::size_t>(p), 0.0f);
    runtime.hidden.assign(static_cast<std::size_t>(bank.recurrentLayers * h), 0.0f);
    runtime.gateIn.assign(static_cast<std::size_t>(3 * h), 0.0f);
    runtime.gateRec.assign(static_cast<std::size_t>(3 * h), 0.0f);
    runtime.patches.assign(static_cast<std::size_t>(patchFloats), 0.0f);
    runtime.kernels = &defaultMatrixKernels();
    // The assignments above do not touch the rings, counters and peak history, which may still
    // hold an earlier stream.
    runtime.zeroRunningState();
    runtime.model = &bank;
}

std::int64_t warmRuntime(NetRuntime& twin) noexcept
{
    static const float silence[512] = {};
    const float* channels[NetRuntime::kChannels];
    for (auto& c : channels)
        c = silence;
    // 17 * 512 + 116 = 8,820 samples, or 20 hops of 441. From a zeroed runtime that runs frames 0
    // to 17; frame 18 would need 8,962.
    for (int call = 0; call < 17; ++call)
        twin.pushSamples(channels, 512);
    twin.pushSamples(channels, 116);
    // Hits found in the silence are dropped, but the recurrent state and the counters stay. Later
    // hit positions therefore include the warm-up samples, and the returned writePos tells how far
    // the stream has come.
    twin.hitCount = 0;
    twin.hitOverflow = 0;
    return twin.writePos;
}

}  // namespace kv6::kitsense
