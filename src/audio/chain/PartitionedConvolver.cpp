#include "audio/chain/PartitionedConvolver.h"
#include "platform/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kv6::render {

namespace {

// Eight floats: one 256-bit register in the AVX clones, two SSE registers otherwise.
// Multiplies and adds stay separate (no fused multiply-add), so every lane rounds
// exactly as the scalar code does and each clone gives the same bits.
using Float8 = float __attribute__((vector_size(32)));
// The helpers below inline into the clones; no wide vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

inline Float8 load8(const float* p) noexcept
{
    Float8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store8(float* p, Float8 v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

// acc += x * h over `bins` complex values held as separate real and imaginary arrays.
KV6_TARGET_CLONES("avx", "default")
void complexMac(float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                const float* hIm, std::int32_t bins) noexcept
{
    std::int32_t i = 0;
    for (; i + 8 <= bins; i += 8) {
        const Float8 xr = load8(xRe + i);
        const Float8 xi = load8(xIm + i);
        const Float8 hr = load8(hRe + i);
        const Float8 hi = load8(hIm + i);
        const Float8 re = xr * hr - xi * hi;
        const Float8 im = xr * hi + xi * hr;
        store8(accRe + i, load8(accRe + i) + re);
        store8(accIm + i, load8(accIm + i) + im);
    }
    for (; i < bins; ++i) {
        accRe[i] += xRe[i] * hRe[i] - xIm[i] * hIm[i];
        accIm[i] += xRe[i] * hIm[i] + xIm[i] * hRe[i];
    }
}

// acc += x0 * h0, then acc += x1 * h1: two partitions in one pass over the
// accumulator, each added as complexMac adds it (the same bits as two calls),
// for three quarters of the memory traffic.
KV6_TARGET_CLONES("avx", "default")
void complexMacTwo(float* accRe, float* accIm, const float* const* xRe, const float* const* xIm,
                   const float* const* hRe, const float* const* hIm, std::int32_t bins) noexcept
{
    std::int32_t i = 0;
    for (; i + 8 <= bins; i += 8) {
        Float8 re = load8(accRe + i);
        Float8 im = load8(accIm + i);
        for (int p = 0; p < 2; ++p) {
            const Float8 xr = load8(xRe[p] + i);
            const Float8 xi = load8(xIm[p] + i);
            const Float8 hr = load8(hRe[p] + i);
            const Float8 hi = load8(hIm[p] + i);
            re = re + (xr * hr - xi * hi);
            im = im + (xr * hi + xi * hr);
        }
        store8(accRe + i, re);
        store8(accIm + i, im);
    }
    for (; i < bins; ++i)
        for (int p = 0; p < 2; ++p) {
            accRe[i] += xRe[p][i] * hRe[p][i] - xIm[p][i] * hIm[p][i];
            accIm[i] += xRe[p][i] * hIm[p][i] + xIm[p][i] * hRe[p][i];
        }
}

// y[i] = sum over t = 0..63 of taps[t] * window[i + 1 + t] for i = 0..count-1,
// in sixteen partial sums of four terms (the taps t = 16m + 4k + l for m = 0..3,
// in order of m), added as a tree: over k for each l, then over l. Every output
// is summed this way whatever the grouping of the outputs, so the result never
// depends on how the input was cut into chunks.
KV6_TARGET_CLONES("avx", "default")
void headFir(const float* taps, const float* window, std::int32_t count, float* y) noexcept
{
    std::int32_t i = 0;
    // Eight outputs at a time, one per vector lane, the same tree in every lane.
    if (count >= 8) {
        Float8 h[kHeadTaps];
        for (int t = 0; t < kHeadTaps; ++t)
            h[t] = Float8{taps[t], taps[t], taps[t], taps[t], taps[t], taps[t], taps[t], taps[t]};
        // Sixteen outputs at a time: each broadcast tap serves two vectors.
        for (; i + 16 <= count; i += 16) {
            const float* w = window + i + 1;
            Float8 lanesA[4];
            Float8 lanesB[4];
            for (int l = 0; l < 4; ++l) {
                Float8 partA[4];
                Float8 partB[4];
                for (int k = 0; k < 4; ++k) {
                    Float8 sumA = Float8{};
                    Float8 sumB = Float8{};
                    for (int m = 0; m < 4; ++m) {
                        const int t = 16 * m + 4 * k + l;
                        sumA = sumA + h[t] * load8(w + t);
                        sumB = sumB + h[t] * load8(w + 8 + t);
                    }
                    partA[k] = sumA;
                    partB[k] = sumB;
                }
                lanesA[l] = (partA[0] + partA[1]) + (partA[2] + partA[3]);
                lanesB[l] = (partB[0] + partB[1]) + (partB[2] + partB[3]);
            }
            store8(y + i, (lanesA[0] + lanesA[1]) + (lanesA[2] + lanesA[3]));
            store8(y + i + 8, (lanesB[0] + lanesB[1]) + (lanesB[2] + lanesB[3]));
        }
        for (; i + 8 <= count; i += 8) {
            const float* w = window + i + 1;
            Float8 lanes[4];
            for (int l = 0; l < 4; ++l) {
                Float8 part[4];
                for (int k = 0; k < 4; ++k) {
                    Float8 sum = Float8{};
                    for (int m = 0; m < 4; ++m) {
                        const int t = 16 * m + 4 * k + l;
                        sum = sum + h[t] * load8(w + t);
                    }
                    part[k] = sum;
                }
                lanes[l] = (part[0] + part[1]) + (part[2] + part[3]);
            }
            store8(y + i, (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]));
        }
    }
#if defined(__SSE2__)
    // Four outputs at a time, one per vector lane, with the taps broadcast once per call.
    __m128 h[kHeadTaps];
    if (count - i >= 4)
        for (int t = 0; t < kHeadTaps; ++t)
            h[t] = _mm_set1_ps(taps[t]);
    for (; i + 4 <= count; i += 4) {
        const float* w = window + i + 1;
        __m128 lanes[4];
        for (int l = 0; l < 4; ++l) {
            __m128 part[4];
            for (int k = 0; k < 4; ++k) {
                __m128 sum = _mm_setzero_ps();
                for (int m = 0; m < 4; ++m) {
                    const int t = 16 * m + 4 * k + l;
                    sum = _mm_add_ps(sum, _mm_mul_ps(h[t], _mm_loadu_ps(w + t)));
                }
                part[k] = sum;
            }
            lanes[l] = _mm_add_ps(_mm_add_ps(part[0], part[1]), _mm_add_ps(part[2], part[3]));
        }
        _mm_storeu_ps(y + i, _mm_add_ps(_mm_add_ps(lanes[0], lanes[1]), _mm_add_ps(lanes[2], lanes[3])));
    }
#endif
    for (; i < count; ++i) {
        const float* w = window + i + 1;
        float lanes[4];
        for (int l = 0; l < 4; ++l) {
            float part[4];
            for (int k = 0; k < 4; ++k) {
                float sum = 0.0f;
                for (int m = 0; m < 4; ++m) {
                    const int t = 16 * m + 4 * k + l;
                    sum += taps[t] * w[t];
                }
                part[k] = sum;
            }
            lanes[l] = (part[0] + part[1]) + (part[2] + part[3]);
        }
        y[i] = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }
}

// FFTW's (re, im) pairs of bins 0..half into separate arrays; the imaginary
// parts of bins 0 and half are zero by definition and written as such.
void splitBins(const float* pairs, std::int32_t half, float* re, float* im) noexcept
{
    std::int32_t k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= half + 1; k += 4) {
        const __m128 a = _mm_loadu_ps(pairs + 2 * k);
        const __m128 b = _mm_loadu_ps(pairs + 2 * k + 4);
        _mm_storeu_ps(re + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(im + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#endif
    for (; k <= half; ++k) {
        re[k] = pairs[2 * k];
        im[k] = pairs[2 * k + 1];
    }
    im[0] = 0.0f;
    im[half] = 0.0f;
}

// Separate arrays of bins 0..half into the pairs FFTW's inverse reads, with the
// imaginary parts of bins 0 and half zero.
void joinBins(const float* re, const float* im, std::int32_t half, float* pairs) noexcept
{
    std::int32_t k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= half + 1; k += 4) {
        const __m128 r = _mm_loadu_ps(re + k);
        const __m128 i = _mm_loadu_ps(im + k);
        _mm_storeu_ps(pairs + 2 * k, _mm_unpacklo_ps(r, i));
        _mm_storeu_ps(pairs + 2 * k + 4, _mm_unpackhi_ps(r, i));
    }
#endif
    for (; k <= half; ++k) {
        pairs[2 * k] = re[k];
        pairs[2 * k + 1] = im[k];
    }
    pairs[1] = 0.0f;
    pairs[2 * half + 1] = 0.0f;
}

// The channel's last m inputs were all zeros (inputs before the first count as zeros).
bool silentFor(const ConvolverChannel& ch, std::uint64_t m) noexcept
{
    return ch.loudEnd == 0 || ch.loudEnd + m <= ch.inputIndex;
}

}  // namespace

StageCounts stageCapacities(std::int64_t maxIrLength) noexcept
{
    const std::int64_t cap = std::max<std::int64_t>(maxIrLength, 64);
    StageCounts c{1, 1, 1};
    if (cap >= 65)
        c[0] = static_cast<std::int32_t>((std::min<std::int64_t>(cap, 512) - 1) / 64);
    if (cap >= 513)
        c[1] = static_cast<std::int32_t>((std::min<std::int64_t>(cap, 4096) - 1) / 512);
    if (cap >= 4097)
        c[2] = static_cast<std::int32_t>((cap - 1) / 4096);
    return c;
}

StageCounts stagePartitions(std::int64_t irLength, const StageCounts& capacity) noexcept
{
    StageCounts p{};
    for (int s = 0; s < kConvolverStages; ++s) {
        const std::int64_t size = kPartitionSizes[static_cast<std::size_t>(s)];
        if (irLength <= size)
            continue;
        const std::int64_t end = s + 1 < kConvolverStages ? std::min<std::int64_t>(kPartitionSizes[static_cast<std::size_t>(s) + 1], irLength)
                                                          : irLength;
        p[static_cast<std::size_t>(s)] =
            static_cast<std::int32_t>(std::min<std::int64_t>((end - 1) / size, capacity[static_cast<std::size_t>(s)]));
    }
    return p;
}

void PartitionedConvolver::prepare(std::int64_t longestIr, std::int32_t phase)
{
    maxIrLength = std::max<std::int64_t>(0, longestIr);
    capacity = stageCapacities(maxIrLength);
    for (int s = 0; s < kConvolverStages; ++s) {
        const auto su = static_cast<std::size_t>(s);
        const auto bins = static_cast<std::uint64_t>(kStageBins[su]);
        const auto twoP = static_cast<std::size_t>(2 * kPartitionSizes[su]);
        const auto cap = static_cast<std::size_t>(capacity[su]);
        fft[su].init(kFftOrders[su]);
        scratch[su].assign(twoP + 2);
        for (auto& slot : slots) {
            for (auto& ch : slot.channels) {
                ch.spectraRe[su].reserve(bins * cap);
                ch.spectraIm[su].reserve(bins * cap);
            }
        }
        for (auto& ch : channels) {
            ConvolverStage& st = ch.stages[su];
            st.historyRe.reserve(bins * cap);
            st.historyIm.reserve(bins * cap);
            st.silent.assign(cap, 1);
            for (rt::AlignedFloats* b : {&st.accRe, &st.accIm, &st.fadeRe, &st.fadeIm})
                b->assign(static_cast<std::size_t>(bins));
            for (rt::AlignedFloats* b : {&st.outputRing, &st.time, &st.timeB})
                b->assign(twoP);
        }
        historyMaps[su].resize(cap);
        std::iota(historyMaps[su].begin(), historyMaps[su].end(), 0);
        historyLengths[su] = 0;
        requiredLengths[su].store(0);
    }
    for (auto& slot : slots) {
        for (auto& ch : slot.channels)
            ch.headTaps.fill(0.0f);
        slot.partitions = {};
        slot.irLength = 0;
    }
    for (auto& ch : channels)
        ch.inputRing.assign(kInputRingFloats);
    const std::int32_t wrapped = ((phase % 4096) + 4096) % 4096;
    startPhase = static_cast<std::uint64_t>(wrapped / kConvolverTick * kConvolverTick);
    currentSlot.store(0);
    requestedSlot.store(0);
    pendingSlot.store(-1);
    transforms = 0;
    clear();
}

void PartitionedConvolver::clear() noexcept
{
    position = startPhase;
    for (auto& ch : channels) {
        ch.inputRing.clear();
        ch.inputIndex = 0;
        ch.loudEnd = 0;
        ch.headWindow.fill(0.0f);
        for (auto& st : ch.stages) {
            std::fill(st.silent.begin(), st.silent.end(), std::uint8_t{1});
            st.accRe.clear();
            st.accIm.clear();
            st.fadeRe.clear();
            st.fadeIm.clear();
            st.outputRing.clear();
            st.writePos = 0;
            st.nextPartition = 1;
            st.ringOwed = st.accOwed = 0;
            st.accUsed = st.fadeUsed = 0;
            st.fading = st.switchRequested = st.switched = 0;
        }
    }
    headFadeLeft = 0;
    headSwitched = 0;
    idling = 0;
    owed = 0;
    const std::int32_t pending = pendingSlot.load();
    if (pending >= 0) {
        currentSlot.store(pending);
        pendingSlot.store(-1);
    }
    // Claim the requested slot as current, then check that it is still the one
    // asked for: a preparation that moved on meanwhile may be writing it, and
    // the slot held before stays current until the next tick picks the new one.
    const std::int32_t held = currentSlot.load();
    const std::int32_t requested = requestedSlot.load(std::memory_order_acquire);
    currentSlot.store(requested);
    if (requestedSlot.load() != requested)
        currentSlot.store(held);
    for (int s = 0; s < kConvolverStages; ++s) {
        const auto su = static_cast<std::size_t>(s);
        historyLengths[su] = std::max(historyLengths[su], std::min(requiredLengths[su].load(std::memory_order_acquire), capacity[su]));
        std::iota(historyMaps[su].begin(), historyMaps[su].end(), 0);
    }
}

bool PartitionedConvolver::idleAllowed() const noexcept
{
    if (outputUnread == 0 || pendingSlot.load(std::memory_order_relaxed) >= 0)
        return false;
    // A catch-up finds every partition's block still in the history.
    const IrSlot& slot = slots[static_cast<std::size_t>(currentSlot.load(std::memory_order_relaxed))];
    for (int s = 0; s < kConvolverStages; ++s)
        if (slot.partitions[static_cast<std::size_t>(s)] > historyLengths[static_cast<std::size_t>(s)])
            return false;
    return true;
}

void PartitionedConvolver::tickStart() noexcept
{
    switchTest();
    idling = idleAllowed() ? 1 : 0;
}

void PartitionedConvolver::process(const float* inL, const float* inR, float* outL, float* outR, std::int32_t n) noexcept
{
    if (outputUnread == 0 && owed != 0)
        catchUp();
    if (position % kConvolverTick == 0)
        tickStart();
    else
        idling = idleAllowed() ? 1 : 0;
    for (std::int32_t i = 0; i < n;) {
        const auto toTick = static_cast<std::int32_t>(kConvolverTick - position % kConvolverTick);
        const std::int32_t count = std::min(toTick, n - i);
        runSamples(0, inL + i, count, outL + i);
        runSamples(1, inR + i, count, outR + i);
        position += static_cast<std::uint64_t>(count);
        i += count;
        if (position % kConvolverTick != 0)
            continue;
        tickStart();
        for (int s = 0; s < kConvolverStages; ++s) {
            const bool boundary = position % static_cast<std::uint64_t>(kPartitionSizes[static_cast<std::size_t>(s)]) == 0;
            for (int c = 0; c < kConvolverChannels; ++c) {
                if (boundary)
                    finishBlock(c, s);
                else
                    accumulatePartitions(c, s, false);
            }
        }
        completionTest();
    }
}

void PartitionedConvolver::runSamples(int channel, const float* in, std::int32_t count, float* out) noexcept
{
    ConvolverChannel& ch = channels[static_cast<std::size_t>(channel)];
    const std::int32_t pending = pendingSlot.load(std::memory_order_relaxed);
    const float* oldTaps = slots[static_cast<std::size_t>(currentSlot.load(std::memory_order_relaxed))]
                               .channels[static_cast<std::size_t>(channel)]
                               .headTaps.data();
    const float* newTaps = pending >= 0 ? slots[static_cast<std::size_t>(pending)].channels[static_cast<std::size_t>(channel)].headTaps.data()
                                        : oldTaps;
    const auto offset = static_cast<std::int32_t>(position % kConvolverTick);

    // The inputs: into the ring for the stages.
    float* inputRing = ch.inputRing.data();
    const auto ringAt = static_cast<std::size_t>(ch.inputIndex & (kInputRingFloats - 1));  // never wraps inside a tick
    std::memcpy(inputRing + ringAt, in, static_cast<std::size_t>(count) * sizeof(float));
    for (std::int32_t i = count; i > 0; --i)
        if (in[i - 1] != 0.0f) {
            ch.loudEnd = ch.inputIndex + static_cast<std::uint64_t>(i);
            break;
        }
    ch.inputIndex += static_cast<std::uint64_t>(count);
    // The head FIR reads the 64 inputs before the tick and the tick's own so
    // far: in the ring itself, unless the tick starts the ring.
    const std::size_t tickAt = ringAt - static_cast<std::size_t>(offset);
    const float* window = nullptr;
    if (tickAt >= static_cast<std::size_t>(kHeadTaps)) {
        window = inputRing + (tickAt - kHeadTaps) + static_cast<std::size_t>(offset);
    } else {
        float* w = ch.headWindow.data();
        std::memcpy(w, inputRing + kInputRingFloats - kHeadTaps, kHeadTaps * sizeof(float));
        std::memcpy(w + kHeadTaps, inputRing, static_cast<std::size_t>(offset + count) * sizeof(float));
        window = w + offset;
    }

    // Head FIR; while the head fades, old + (new - old) x (64 - f) / 64 with f
    // the samples of the fade left before this one.
    std::int32_t fade = headFadeLeft;
    if (idling != 0) {
        // Nobody reads it; the stage rings are behind anyway.
        std::fill(out, out + count, 0.0f);
        return;
    }
    const IrSlot& oldSlot = slots[static_cast<std::size_t>(currentSlot.load(std::memory_order_relaxed))];
    const bool finiteTaps = oldSlot.finiteHead != 0 && (pending < 0 || slots[static_cast<std::size_t>(pending)].finiteHead != 0);
    if (finiteTaps && silentFor(ch, static_cast<std::uint64_t>(count + kHeadTaps - 1))) {
        // Every tap meets a zero: each sum is +0, faded or not.
        std::fill(out, out + count, 0.0f);
        if (pending >= 0)
            fade -= std::min(fade, count);
    } else if (pending < 0) {
        headFir(oldTaps, window, count, out);
    } else {
        headFir(newTaps, window, count, out);
        if (fade > 0) {
            alignas(16) std::array<float, kHeadTaps> before{};
            headFir(oldTaps, window, count, before.data());
            for (std::int32_t i = 0; i < count && fade > 0; ++i, --fade)
                out[i] = before[static_cast<std::size_t>(i)] +
                         (out[i] - before[static_cast<std::size_t>(i)]) * static_cast<float>(kHeadTaps - fade) / static_cast<float>(kHeadTaps);
        }
    }

    const float* ring0 = ch.stages[0].outputRing.data() + 64 + position % 64;
    const float* ring1 = ch.stages[1].outputRing.data() + 512 + position % 512;
    const float* ring2 = ch.stages[2].outputRing.data() + 4096 + position % 4096;
    for (std::int32_t i = 0; i < count; ++i)
        out[i] = out[i] + ring0[i] + ring1[i] + ring2[i];

    if (channel == kConvolverChannels - 1) {
        headFadeLeft = fade;
        if (pending >= 0 && fade == 0)
            headSwitched = 1;
    }
}

void PartitionedConvolver::finishBlock(int channel, int stage) noexcept
{
    const auto su = static_cast<std::size_t>(stage);
    const std::int32_t P = kPartitionSizes[su];
    const std::int32_t bins = kStageBins[su];
    ConvolverChannel& ch = channels[static_cast<std::size_t>(channel)];
    ConvolverStage& st = ch.stages[su];

    // 1. The last 2P inputs: in the ring itself unless they wrap around its end.
    const std::uint64_t start = ch.inputIndex - static_cast<std::uint64_t>(2 * P);
    const auto first = static_cast<std::int32_t>(start & (kInputRingFloats - 1));
    const std::int32_t run = std::min(2 * P, kInputRingFloats - first);
    float* input = ch.inputRing.data() + first;
    if (run < 2 * P) {
        input = st.time.data();
        std::memcpy(input, ch.inputRing.data() + first, static_cast<std::size_t>(run) * sizeof(float));
        std::memcpy(input + run, ch.inputRing.data(), static_cast<std::size_t>(2 * P - run) * sizeof(float));
    }
    const bool silentBlock = silentFor(ch, static_cast<std::uint64_t>(2 * P));

    // 2. What earlier ticks left of this block's partitions.
    if (idling == 0)
        accumulatePartitions(channel, stage, true);

    // 3. The newest history entry.
    const std::int32_t N = historyLengths[su];
    std::int32_t physical = -1;
    if (N > 0) {
        st.writePos = (st.writePos + 1) % N;
        st.silent[static_cast<std::size_t>(st.writePos)] = silentBlock ? 1 : 0;
        if (!silentBlock) {
            physical = historyMaps[su][static_cast<std::size_t>(st.writePos)];
            // Straight from FFTW's pairs into the history: no packed copy between.
            fft[su].plan->forwardBins(input, scratch[su].data());
            ++transforms;
            const std::size_t at = static_cast<std::size_t>(physical) * static_cast<std::size_t>(bins);
            splitBins(scratch[su].data(), P, st.historyRe.data() + at, st.historyIm.data() + at);
        }
    }

    if (idling != 0) {
        // The products and the inverse transform of this boundary are owed.
        st.ringOwed = 1;
        st.accOwed = 1;
        owed = 1;
        st.nextPartition = 1;
        return;
    }

    // 4. Partition 0 with the newest block.
    const std::int32_t pending = pendingSlot.load(std::memory_order_relaxed);
    const IrSlot& current = slots[static_cast<std::size_t>(currentSlot.load(std::memory_order_relaxed))];
    const IrSlot& inUse = st.switched != 0 && pending >= 0 ? slots[static_cast<std::size_t>(pending)] : current;
    if (physical >= 0) {
        const std::size_t at = static_cast<std::size_t>(physical) * static_cast<std::size_t>(bins);
        const float* xr = st.historyRe.data() + at;
        const float* xi = st.historyIm.data() + at;
        const auto& use = inUse.channels[static_cast<std::size_t>(channel)];
        if (inUse.partitions[su] > 0) {
            complexMac(st.accRe.data(), st.accIm.data(), xr, xi, use.spectraRe[su].data(), use.spectraIm[su].data(), bins);
            st.accUsed = 1;
        }
        if (st.fading != 0 && pending >= 0 && slots[static_cast<std::size_t>(pending)].partitions[su] > 0) {
            const auto& next = slots[static_cast<std::size_t>(pending)].channels[static_cast<std::size_t>(channel)];
            complexMac(st.fadeRe.data(), st.fadeIm.data(), xr, xi, next.spectraRe[su].data(), next.spectraIm[su].data(), bins);
            st.fadeUsed = 1;
        }
    }

    // 5-6. Back to time, into the output ring; its second half is the next P output samples.
    float* out = st.outputRing.data() + P;
    inverseTransform(stage, st.accRe.data(), st.accIm.data(), st.accUsed != 0, st.outputRing.data());
    if (st.fading != 0) {
        inverseTransform(stage, st.fadeRe.data(), st.fadeIm.data(), st.fadeUsed != 0, st.timeB.data());
        const float* b = st.timeB.data() + P;
        const float scale = 1.0f / static_cast<float>(P);
        for (std::int32_t i = 0; i < P; ++i)
            out[i] = out[i] + (b[i] - out[i]) * (static_cast<float>(i + 1) * scale);
        st.fading = 0;
        st.switched = 1;
    }

    // 7. A starts empty; a requested switch fades over the next block.
    if (st.accUsed != 0) {
        st.accRe.clear();
        st.accIm.clear();
        st.accUsed = 0;
    }
    if (st.switchRequested != 0) {
        st.switchRequested = 0;
        if (st.switched == 0) {
            st.fading = 1;
            st.fadeRe.clear();
            st.fadeIm.clear();
            st.fadeUsed = 0;
        }
    }

    // 8.
    st.nextPartition = 1;
}

void PartitionedConvolver::accumulatePartitions(int channel, int stage, bool finish) noexcept
{
    const auto su = static_cast<std::size_t>(stage);
    ConvolverStage& st = channels[static_cast<std::size_t>(channel)].stages[su];
    const std::int32_t pending = pendingSlot.load(std::memory_order_relaxed);
    const IrSlot& current = slots[static_cast<std::size_t>(currentSlot.load(std::memory_order_relaxed))];
    const IrSlot& inUse = st.switched != 0 && pending >= 0 ? slots[static_cast<std::size_t>(pending)] : current;
    const bool fading = st.fading != 0 && pending >= 0;
    const std::int32_t useCount = inUse.partitions[su];
    const std::int32_t fadeCount = fading ? slots[static_cast<std::size_t>(pending)].partitions[su] : 0;
    const std::int32_t a = std::max(useCount, fadeCount);
    if (st.nextPartition >= a)
        return;
    std::int32_t count = a - st.nextPartition;
    if (!finish) {
        // An even share per tick, so the partitions go two to a pass.
        const std::int32_t T = kPartitionSizes[su] / kConvolverTick;
        const std::int32_t share = (a + T - 2) / T;
        count = std::min(count, share + (share & 1));
    }
    const std::int32_t N = historyLengths[su];
    const std::int32_t bins = kStageBins[su];
    const auto& use = inUse.channels[static_cast<std::size_t>(channel)];
    const IrSlot::Channel* next = fading ? &slots[static_cast<std::size_t>(pending)].channels[static_cast<std::size_t>(channel)] : nullptr;
    const std::int32_t end = st.nextPartition + count;
    if (idling != 0) {
        st.nextPartition = end;
        st.accOwed = 1;
        owed = 1;
        return;
    }
    // The accumulator's partitions wait in pairs and go in one pass, in order.
    const float* xRe[2];
    const float* xIm[2];
    const float* hRe[2];
    const float* hIm[2];
    int waiting = 0;
    for (std::int32_t j = st.nextPartition; j < end; ++j) {
        st.nextPartition = j + 1;
        if (j > N)
            continue;
        const std::int32_t at = (st.writePos + N - j + 1) % N;
        if (st.silent[static_cast<std::size_t>(at)] != 0)
            continue;
        const std::size_t x = static_cast<std::size_t>(historyMaps[su][static_cast<std::size_t>(at)]) * static_cast<std::size_t>(bins);
        const float* xr = st.historyRe.data() + x;
        const float* xi = st.historyIm.data() + x;
        const std::size_t h = static_cast<std::size_t>(j) * static_cast<std::size_t>(bins);
        if (j < useCount) {
            xRe[waiting] = xr;
            xIm[waiting] = xi;
            hRe[waiting] = use.spectraRe[su].data() + h;
            hIm[waiting] = use.spectraIm[su].data() + h;
            if (++waiting == 2) {
                complexMacTwo(st.accRe.data(), st.accIm.data(), xRe, xIm, hRe, hIm, bins);
                waiting = 0;
            }
            st.accUsed = 1;
        }
        if (next != nullptr && j < fadeCount) {
            complexMac(st.fadeRe.data(), st.fadeIm.data(), xr, xi, next->spectraRe[su].data() + h, next->spectraIm[su].data() + h, bins);
            st.fadeUsed = 1;
        }
    }
    if (waiting == 1)
        complexMac(st.accRe.data(), st.accIm.data(), xRe[0], xIm[0], hRe[0], hIm[0], bins);
}

void PartitionedConvolver::inverseTransform(int stage, float* re, float* im, bool used, float* destination) noexcept
{
    const auto su = static_cast<std::size_t>(stage);
    const std::int32_t P = kPartitionSizes[su];
    if (!used) {
        std::memset(destination, 0, static_cast<std::size_t>(2 * P) * sizeof(float));
        return;
    }
    // The inverse's 1 / (2P) is already in the IR spectra (see loadSlot). The
    // bins go straight into FFTW's pairs: no packed copy between.
    joinBins(re, im, P, scratch[su].data());
    fft[su].plan->inverseBins(scratch[su].data(), destination, 1.0f);
    ++transforms;
}

void PartitionedConvolver::growHistory() noexcept
{
    for (int s = 0; s < kConvolverStages; ++s) {
        const auto su = static_cast<std::size_t>(s);
        const std::int32_t N = historyLengths[su];
        const std::int32_t R = std::min(requiredLengths[su].load(std::memory_order_acquire), capacity[su]);
        if (N >= R)
            continue;
        std::vector<std::int32_t>& map = historyMaps[su];
        std::uint8_t* silent0 = channels[0].stages[su].silent.data();
        std::uint8_t* silent1 = channels[1].stages[su].silent.data();
        if (N == 0) {
            std::iota(map.begin(), map.begin() + R, 0);
            std::fill(silent0, silent0 + R, std::uint8_t{1});
            std::fill(silent1, silent1 + R, std::uint8_t{1});
            channels[0].stages[su].writePos = 0;
            channels[1].stages[su].writePos = 0;
        } else {
            // The older entries move up; the new ones slot in as the oldest and silent.
            const std::int32_t wp = channels[0].stages[su].writePos;
            const std::int32_t d = R - N;
            for (std::int32_t p = N - 1; p > wp; --p) {
                const auto from = static_cast<std::size_t>(p);
                const auto to = static_cast<std::size_t>(p + d);
                map[to] = map[from];
                silent0[to] = silent0[from];
                silent1[to] = silent1[from];
            }
            for (std::int32_t q = 1; q <= d; ++q) {
                const auto at = static_cast<std::size_t>(wp + q);
                map[at] = N + q - 1;
                silent0[at] = 1;
                silent1[at] = 1;
            }
        }
        historyLengths[su] = R;
    }
}

void PartitionedConvolver::switchTest() noexcept
{
    if (pendingSlot.load(std::memory_order_relaxed) >= 0)
        return;
    const std::int32_t requested = requestedSlot.load(std::memory_order_acquire);
    if (requested == currentSlot.load(std::memory_order_relaxed))
        return;
    // Claim the slot, then check it is still the one asked for (see spareSlot).
    pendingSlot.store(requested);
    if (requestedSlot.load() != requested) {
        pendingSlot.store(-1);
        return;
    }
    // The owed work belongs to the current IR and the history as it stands.
    if (owed != 0)
        catchUp();
    growHistory();
    if (slots[static_cast<std::size_t>(requested)].irLength > 0) {
        headFadeLeft = kHeadTaps;
        headSwitched = 0;
        for (auto& ch : channels)
            for (auto& st : ch.stages)
                st.switchRequested = 1;
        return;
    }
    // An empty IR takes over at once: the output is silent from here on.
    currentSlot.store(requested);
    pendingSlot.store(-1);
    for (auto& ch : channels) {
        for (auto& st : ch.stages) {
            st.accRe.clear();
            st.accIm.clear();
            st.outputRing.clear();
            st.accUsed = 0;
        }
    }
}

void PartitionedConvolver::catchUp() noexcept
{
    const IrSlot& slot = slots[static_cast<std::size_t>(currentSlot.load(std::memory_order_relaxed))];
    for (int c = 0; c < kConvolverChannels; ++c) {
        const auto& use = slot.channels[static_cast<std::size_t>(c)];
        for (int s = 0; s < kConvolverStages; ++s) {
            const auto su = static_cast<std::size_t>(s);
            ConvolverStage& st = channels[static_cast<std::size_t>(c)].stages[su];
            const std::int32_t useCount = slot.partitions[su];
            const std::int32_t N = historyLengths[su];
            const std::int32_t bins = kStageBins[su];
            // Partition j with the history entry at logical position `at`, added as the full work adds it.
            const auto add = [&](std::int32_t at, std::int32_t j) {
                const std::size_t x = static_cast<std::size_t>(historyMaps[su][static_cast<std::size_t>(at)]) * static_cast<std::size_t>(bins);
                const std::size_t h = static_cast<std::size_t>(j) * static_cast<std::size_t>(bins);
                complexMac(st.accRe.data(), st.accIm.data(), st.historyRe.data() + x, st.historyIm.data() + x,
                           use.spectraRe[su].data() + h, use.spectraIm[su].data() + h, bins);
                st.accUsed = 1;
            };
            if (st.ringOwed != 0) {
                // The last boundary: partitions 1.. with the blocks before the newest, then 0 with the newest.
                st.accRe.clear();
                st.accIm.clear();
                st.accUsed = 0;
                for (std::int32_t j = 1; j < useCount; ++j) {
                    if (j > N)
                        continue;
                    const std::int32_t at = (st.writePos + N - j) % N;
                    if (st.silent[static_cast<std::size_t>(at)] == 0)
                        add(at, j);
                }
                if (N > 0 && useCount > 0 && st.silent[static_cast<std::size_t>(st.writePos)] == 0)
                    add(st.writePos, 0);
                inverseTransform(s, st.accRe.data(), st.accIm.data(), st.accUsed != 0, st.outputRing.data());
                st.ringOwed = 0;
            }
            if (st.accOwed != 0) {
                // The partitions the ticks since then have added for the next boundary.
                st.accRe.clear();
                st.accIm.clear();
                st.accUsed = 0;
                for (std::int32_t j = 1; j < st.nextPartition && j < useCount; ++j) {
                    if (j > N)
                        continue;
                    const std::int32_t at = (st.writePos + N - j + 1) % N;
                    if (st.silent[static_cast<std::size_t>(at)] == 0)
                        add(at, j);
                }
                st.accOwed = 0;
            }
        }
    }
    owed = 0;
}

void PartitionedConvolver::completionTest() noexcept
{
    const std::int32_t pending = pendingSlot.load(std::memory_order_relaxed);
    if (pending < 0 || headSwitched == 0)
        return;
    for (const auto& ch : channels)
        for (const auto& st : ch.stages)
            if (st.switched == 0)
                return;
    currentSlot.store(pending);
    pendingSlot.store(-1);
    headSwitched = 0;
    for (auto& ch : channels)
        for (auto& st : ch.stages)
            st.switched = 0;
}

int PartitionedConvolver::spareSlot() const noexcept
{
    // Pending before current: a switch that completes between the two loads
    // moves the slot from pending to current, so it is seen either way. The
    // audio thread claims a requested slot as pending before it reads it and
    // then checks the request again, so a slot it may be reading is seen here too.
    const std::int32_t pending = pendingSlot.load();
    const std::int32_t current = currentSlot.load();
    const std::int32_t requested = requestedSlot.load();
    for (int s = 0; s < kIrSlots; ++s)
        if (s != pending && s != current && s != requested)
            return s;
    return -1;
}

bool PartitionedConvolver::loadSlot(int slotIndex, const float* left, const float* right, std::int32_t length)
{
    IrSlot& slot = slots[static_cast<std::size_t>(slotIndex)];
    slot.irLength = 0;
    slot.finiteHead = 0;  // until the taps are written
    slot.partitions = {};
    if (left == nullptr || right == nullptr)
        length = 0;
    length = static_cast<std::int32_t>(std::clamp<std::int64_t>(length, 0, maxIrLength));
    const StageCounts parts = stagePartitions(length, capacity);

    // Memory first: the history for the partitions, then the slot's own spectra.
    for (int s = 0; s < kConvolverStages; ++s) {
        const auto su = static_cast<std::size_t>(s);
        const std::int32_t k = parts[su];
        const auto floats = static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(kStageBins[su]);
        if (k > requiredLengths[su].load()) {
            for (auto& ch : channels)
                if (!ch.stages[su].historyRe.commit(floats) || !ch.stages[su].historyIm.commit(floats))
                    return false;
            requiredLengths[su].store(k, std::memory_order_release);
        }
        for (auto& ch : slot.channels)
            if (!ch.spectraRe[su].commit(floats) || !ch.spectraIm[su].commit(floats))
                return false;
    }

    const float* sources[kConvolverChannels] = {left, right};
    bool headFinite = true;
    std::vector<float> buffer;
    std::vector<float> work;
    for (int c = 0; c < kConvolverChannels; ++c) {
        const float* ir = sources[c];
        IrSlot::Channel& ch = slot.channels[static_cast<std::size_t>(c)];
        for (int t = 0; t < kHeadTaps; ++t) {
            const int k = kHeadTaps - 1 - t;
            ch.headTaps[static_cast<std::size_t>(t)] = k < length ? ir[k] : 0.0f;
            if (!std::isfinite(ch.headTaps[static_cast<std::size_t>(t)]))
                headFinite = false;
        }
        for (int s = 0; s < kConvolverStages; ++s) {
            const auto su = static_cast<std::size_t>(s);
            const std::int32_t P = kPartitionSizes[su];
            const std::int32_t bins = kStageBins[su];
            buffer.assign(static_cast<std::size_t>(2 * P), 0.0f);
            work.assign(static_cast<std::size_t>(2 * P + 2), 0.0f);
            for (std::int32_t j = 0; j < parts[su]; ++j) {
                const std::int64_t from = static_cast<std::int64_t>(j + 1) * P;
                const std::int64_t take = std::clamp<std::int64_t>(length - from, 0, P);
                std::fill(buffer.begin(), buffer.end(), 0.0f);
                std::copy(ir + from, ir + from + take, buffer.begin());
                fft[su].plan->forwardBins(buffer.data(), work.data());
                const std::size_t at = static_cast<std::size_t>(j) * static_cast<std::size_t>(bins);
                float* re = ch.spectraRe[su].data() + at;
                float* im = ch.spectraIm[su].data() + at;
                splitBins(work.data(), P, re, im);
                // The inverse transform's scale, applied here once instead of on
                // every block: a power of two, so the products are the same.
                const float scale = 1.0f / static_cast<float>(2 * P);
                for (std::int32_t k = 0; k < bins; ++k) {
                    re[k] *= scale;
                    im[k] *= scale;
                }
            }
        }
    }
    slot.partitions = parts;
    slot.irLength = length;
    slot.finiteHead = headFinite ? 1 : 0;
    return true;
}

}  // namespace kv6::render
