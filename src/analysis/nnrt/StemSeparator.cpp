/*
 * Separates a stereo stream block by block, with all bookkeeping in absolute sample positions.
 * process() appends input to per-channel FIFOs and calls runBatch() while a frame is due; a batch
 * is transformed, filtered with the engine's output, overlap-added and emitted as far as it is
 * final, and then the buffers are trimmed. fifoStart and accStart give the position of entry 0 in
 * the FIFOs and the accumulators, so each must move together with the data dropped from its
 * buffers. reset() returns all of this to position 0 and also ends the constructor.
 */
#include "analysis/nnrt/StemSeparator.h"

#include "analysis/kitsense/ErrorCodes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kv6::nnrt {

namespace {

constexpr std::int32_t kMaxBatchFrames = 32;
constexpr std::int32_t kMaxFrameLength = 1 << 20;

void require(bool ok)
{
    if (!ok)
        kitsense::throwCode(kErrorBadDescription);
}

bool allFinite(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// Drops the first count entries of v (all of them when it holds fewer).
void dropFront(std::vector<float>& v, std::int64_t count)
{
    // Clamping makes a negative count a no-op and an oversized one a full clear.
    const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(v.size())));
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

void validateStreamSettings(const ModelDescription& d, const StreamSettings& s)
{
    // The range test comes first so that the cast sees a positive number. A frame of 1024 passes
    // and needs a binCount of 513.
    require(s.frameLength >= 2 && s.frameLength <= kMaxFrameLength
            && std::has_single_bit(static_cast<std::uint32_t>(s.frameLength)));
    require(d.binCount == s.frameLength / 2 + 1);
    // The bound on hop keeps the FIFO trim in runBatch() from passing the end of the input. With
    // hop 300 and centerOffset 100, frame 0 would be due at 100 samples, yet the trim would move
    // fifoStart to 200.
    require(s.hop >= 1 && s.centerOffset >= 0 && s.hop <= 2 * static_cast<std::int64_t>(s.centerOffset));
    require(s.delayFrames >= 0);
    require(s.window.size() == static_cast<std::size_t>(s.frameLength)
            && s.normWindow.size() == static_cast<std::size_t>(s.frameLength));
    require(allFinite(s.window) && allFinite(s.normWindow) && std::isfinite(s.transformScale));
    require(s.sourceOrder.size() == static_cast<std::size_t>(d.sourceCount));
    bool used[kStemRows] = {};
    for (std::int32_t row : s.sourceOrder) {
        require(row >= 0 && row < kStemRows && !used[row]);
        used[row] = true;
    }
    const auto N = static_cast<std::uint64_t>(s.frameLength);
    const auto C = static_cast<std::uint64_t>(d.channelCount);
    const auto S = static_cast<std::uint64_t>(d.sourceCount);
    // The result is dropped; the calls are made for their limit check. N + 2 is the number of
    // floats in one spectrum, N/2 + 1 bins of two each.
    boundedProduct(boundedProduct(boundedProduct(S, C), kMaxBatchFrames), N + 2);
    // The input FIFO, the overlap-add accumulators and the output each hold a batch's hops
    // plus a frame (and the FIFO a worker block more); the hop is not bounded otherwise.
    const std::uint64_t span = boundedProduct(kMaxBatchFrames, static_cast<std::uint64_t>(s.hop)) + N + 4096;
    boundedProduct(boundedProduct(S, C), span);
}

StemSeparator::StemSeparator(const ModelDescription& d, TensorStore& store, const StreamSettings& s,
                             const EngineOptions& options)
    : description(d)
{
    // Both checks come before the engine is built, since building it repacks the caller's store;
    // refused settings leave the store as it was.
    validateDescription(description);
    validateStreamSettings(description, s);
    engine = std::make_unique<Engine>(description, store, options);

    sourceCount = d.sourceCount;
    channelCount = d.channelCount;
    binCount = d.binCount;
    frameLength = s.frameLength;
    hop = s.hop;
    centerOffset = s.centerOffset;
    delayFrames = s.delayFrames;
    maxBatchFrames = s.maxBatchFrames;
    window = s.window;
    normWindow = s.normWindow;
    sourceOrder = s.sourceOrder;

    transformLength = frameLength;
    spectrumStride = binCount;
    transformScale = s.transformScale;
    // For a power of two the trailing zero count is its base-2 logarithm: 1024 gives 10.
    plan = dsp::RealFftPlan::shared(static_cast<std::uint32_t>(std::countr_zero(static_cast<std::uint32_t>(frameLength))));
    frameBuffer.assign(static_cast<std::size_t>(frameLength), 0.0f);
    transformWork.assign(static_cast<std::size_t>(frameLength) + 2, 0.0f);

    // A batch's span plus one worker block of input; the batch's emitted samples out.
    const std::size_t span = static_cast<std::size_t>(kMaxBatchFrames) * static_cast<std::size_t>(hop)
                             + static_cast<std::size_t>(frameLength);
    fifoHint = span + 4096;
    accumulatorHint = span;
    outputHint = span * static_cast<std::size_t>(sourceCount) * static_cast<std::size_t>(channelCount);
    reset();
}

void StemSeparator::reset()
{
    fifoStart = samplesIn = framesDone = accStart = samplesOut = 0;
    inputFifo.resize(static_cast<std::size_t>(channelCount));
    for (auto& fifo : inputFifo) {
        fifo.clear();
        fifo.reserve(fifoHint);
    }
    accumulators.resize(static_cast<std::size_t>(sourceCount) * static_cast<std::size_t>(channelCount));
    for (auto& acc : accumulators) {
        acc.clear();
        acc.reserve(accumulatorHint);
    }
    weightSum.clear();
    weightSum.reserve(accumulatorHint);
    output.clear();
    output.reserve(outputHint);
    outputCount = 0;
    engine->reset();
}

void StemSeparator::growAccumulators(std::int64_t position)
{
    // Lengths count from accStart: position 1536 with accStart 512 needs 1024 entries. Testing
    // weightSum alone is enough because it is grown and trimmed together with the accumulators.
    // New entries are zero, ready to be added into.
    const std::int64_t want = position - accStart;
    if (want <= static_cast<std::int64_t>(weightSum.size()))
        return;
    for (auto& acc : accumulators)
        acc.resize(static_cast<std::size_t>(want), 0.0f);
    weightSum.resize(static_cast<std::size_t>(want), 0.0f);
}

std::int32_t StemSeparator::process(const float* interleaved, std::int32_t frames)
{
    const std::size_t n = static_cast<std::size_t>(std::max(frames, 0));
    leftIn.resize(n);
    rightIn.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        leftIn[i] = interleaved[2 * i];
        rightIn[i] = interleaved[2 * i + 1];
    }
    // Channel 0 is the left input, channel 1 the right; any further channel the left again.
    for (std::int32_t c = 0; c < channelCount; ++c) {
        const std::vector<float>& in = c == 1 ? rightIn : leftIn;
        inputFifo[c].insert(inputFifo[c].end(), in.begin(), in.end());
    }
    samplesIn += static_cast<std::int64_t>(n);
    output.clear();
    outputCount = 0;
    // With hop 256 and centerOffset 512, frame 0 waits for 512 samples and frame 1 for 768. Each
    // batch advances framesDone by at least 1, so the loop ends; a large block may take several
    // batches, whose samples add up in output.
    while (framesDone * hop + centerOffset <= samplesIn)
        runBatch();
    return outputCount;
}

void StemSeparator::runBatch()
{
    const std::int32_t C = channelCount;
    const std::int32_t S = sourceCount;
    const std::int32_t F = binCount;
    const std::int32_t N = frameLength;
    // Counts the frames due now: with hop 256, centerOffset 512, no frames done and 1300 samples
    // in, (1300 - 512) / 256 + 1 = 4.
    const std::int64_t available = (samplesIn - (framesDone * hop + centerOffset)) / hop + 1;
    const auto nb = static_cast<std::int32_t>(std::max<std::int64_t>(1, std::min<std::int64_t>(available, maxBatchFrames)));
    // Negative at the start of a stream: -512 for frame 0 with those settings. Four frames of 1024
    // then span 3 * 256 + 1024 = 1792 samples.
    const std::int64_t first = framesDone * hop - centerOffset;
    const std::int64_t span = static_cast<std::int64_t>(nb - 1) * hop + N;

    // Frames inside the FIFO are read in place; others from a padded copy, reflected about
    // sample 0 and zero where no input exists (yet or any more).
    const std::int64_t fifoLength = static_cast<std::int64_t>(inputFifo[0].size());
    const bool direct = first >= fifoStart && first + span <= samplesIn && first + span - fifoStart <= fifoLength;
    std::vector<const float*>& sources = channelSources;
    sources.resize(static_cast<std::size_t>(C));
    if (direct) {
        for (std::int32_t c = 0; c < C; ++c)
            sources[c] = inputFifo[c].data() + (first - fifoStart);
    } else {
        padded.resize(static_cast<std::size_t>(C));
        for (std::int32_t c = 0; c < C; ++c) {
            padded[c].assign(static_cast<std::size_t>(span), 0.0f);
            sources[c] = padded[c].data();
        }
        for (std::int64_t u = 0; u < span; ++u) {
            std::int64_t p = first + u;
            // Position -3 reads sample 3. The trim at the end of runBatch() holds fifoStart at 0
            // until the next frame starts past sample 0, so the mirrored samples have not been
            // dropped yet.
            if (p < 0)
                p = -p;
            if (p < samplesIn && p >= fifoStart && p - fifoStart < fifoLength)
                for (std::int32_t c = 0; c < C; ++c)
                    padded[c][static_cast<std::size_t>(u)] = inputFifo[c][static_cast<std::size_t>(p - fifoStart)];
        }
    }

    // Windowed analysis frames and their spectra, times transformScale.
    const std::size_t frameCount = static_cast<std::size_t>(C) * static_cast<std::size_t>(nb);
    analysisFrames.resize(frameCount * static_cast<std::size_t>(N));
    analysisSpectra.resize(frameCount * static_cast<std::size_t>(F));
    for (std::int32_t c = 0; c < C; ++c)
        for (std::int32_t k = 0; k < nb; ++k) {
            float* frame = analysisFrames.data() + (static_cast<std::int64_t>(c) * nb + k) * N;
            const float* src = sources[c] + static_cast<std::int64_t>(k) * hop;
            for (std::int32_t j = 0; j < N; ++j)
                frame[j] = src[j] * window[j];
        }
    // Every transform runs on the same two buffers: FFTW picks its algorithm by alignment,
    // and a frame's bits must not depend on where in a batch it sits.
    for (std::size_t f = 0; f < frameCount; ++f) {
        std::copy_n(analysisFrames.data() + f * static_cast<std::size_t>(N), N, frameBuffer.data());
        plan->forwardBins(frameBuffer.data(), transformWork.data());
        std::complex<float>* spectrum = analysisSpectra.data() + f * static_cast<std::size_t>(F);
        for (std::int32_t b = 0; b < F; ++b)
            spectrum[b] = {transformWork[2 * static_cast<std::size_t>(b)] * transformScale,
                           transformWork[2 * static_cast<std::size_t>(b) + 1] * transformScale};
        // The first and last bins of a real signal's transform are real, so their imaginary parts
        // are set to exactly zero before the network and the filters see them.
        spectrum[0].imag(0.0f);
        spectrum[F - 1].imag(0.0f);
    }
    networkInput.resize(static_cast<std::size_t>(2 * C) * static_cast<std::size_t>(F) * static_cast<std::size_t>(nb));
    for (std::int32_t c = 0; c < C; ++c)
        for (std::int32_t k = 0; k < nb; ++k)
            for (std::int32_t b = 0; b < F; ++b) {
                const std::complex<float> v = analysisSpectra[(static_cast<std::size_t>(c) * nb + k) * F + b];
                // Here the frame index runs fastest, then the bin, then the plane (2c real, 2c + 1
                // imaginary), whereas analysisSpectra has the bin fastest.
                networkInput[((2 * static_cast<std::size_t>(c)) * F + b) * nb + k] = v.real();
                networkInput[((2 * static_cast<std::size_t>(c) + 1) * F + b) * nb + k] = v.imag();
            }

    // validateStreamSettings() does not look at maxBatchFrames, so the batch size its limits
    // assume is enforced here. framesDone and the FIFO are still unchanged, so the batch's input
    // stays due.
    if (nb > kMaxBatchFrames)
        kitsense::throwCode(kErrorBatchTooLarge);
    Engine& e = *engine;
    e.forward(networkInput.data(), nb, networkOutput);

    // Deep-filter rows: the saved history, then this batch's bins.
    const std::int32_t history = e.historyLength;
    const std::int32_t T = nb + history;
    e.filterRows.resize(static_cast<std::size_t>(C) * F * T);
    for (std::int32_t c = 0; c < C; ++c)
        for (std::int32_t b = 0; b < F; ++b) {
            std::complex<float>* row = e.filterRows.data() + (static_cast<std::size_t>(c) * F + b) * T;
            const std::complex<float>* saved = e.spectrumHistory.data() + (static_cast<std::size_t>(c) * F + b) * history;
            // Until a first batch has been saved, the past reads as silence, whatever
            // spectrumHistory holds.
            for (std::int32_t i = 0; i < history; ++i)
                row[i] = e.historyValid != 0 ? saved[i] : std::complex<float>(0.0f, 0.0f);
            for (std::int32_t k = 0; k < nb; ++k)
                row[history + k] = {networkInput[((2 * static_cast<std::size_t>(c)) * F + b) * nb + k],
                                    networkInput[((2 * static_cast<std::size_t>(c) + 1) * F + b) * nb + k]};
        }

    const float* out = networkOutput.data();
    const std::int32_t K2 = e.filterValues;
    const bool gains = e.gainValues > 0;
    if (gains) {
        e.gainOut.resize(static_cast<std::size_t>(S) * F * nb);
        // Gains follow the K2 filter planes in the network output. The sigmoid maps them into
        // 0..1, a raw 0 giving 0.5. A source's channels share one gain per bin and frame.
        for (std::size_t i = 0; i < e.gainOut.size(); ++i)
            e.gainOut[i] = 1.0f / (1.0f + std::exp(-out[static_cast<std::size_t>(K2) * F * nb + i]));
    }

    // Filtering: tap t of frame k multiplies row entry k + M - 1 - t, full complex products
    // in single precision, tap 0 first, then the gain.
    const std::int32_t M = e.tapCount;
    filteredSpectra.resize(static_cast<std::size_t>(S) * C * nb * F);
    const std::size_t plane = static_cast<std::size_t>(F) * nb;
    for (std::int32_t s = 0; s < S; ++s)
        for (std::int32_t c = 0; c < C; ++c)
            for (std::int32_t b = 0; b < F; ++b) {
                const std::complex<float>* row = e.filterRows.data() + (static_cast<std::size_t>(c) * F + b) * T;
                for (std::int32_t k = 0; k < nb; ++k) {
                    float re = 0.0f;
                    float im = 0.0f;
                    const std::size_t at = static_cast<std::size_t>(b) * nb + k;
                    for (std::int32_t t = 0; t < M; ++t) {
                        // Filters are ordered by tap, then source, then channel, each a real and
                        // an imaginary plane. With S = 7 and C = 2, tap 1 of source 2, channel 1
                        // is r = (7 + 2) * 2 + 1 = 19, planes 38 and 39.
                        const std::size_t r = (static_cast<std::size_t>(t) * S + s) * C + c;
                        const float cr = out[2 * r * plane + at];
                        const float ci = out[(2 * r + 1) * plane + at];
                        // With M = 3, frame 0 reads entries 2, 1, 0. The highest index is nb + M -
                        // 2, so history must be at least M - 1 to stay inside the T entries.
                        const std::complex<float> x = row[k + M - 1 - t];
                        re += cr * x.real() - ci * x.imag();
                        im += cr * x.imag() + ci * x.real();
                    }
                    const float g = gains ? e.gainOut[(static_cast<std::size_t>(s) * F + b) * nb + k] : 1.0f;
                    filteredSpectra[((static_cast<std::size_t>(s) * C + c) * nb + k) * F + b] = {g * re, g * im};
                }
            }
    for (std::int32_t c = 0; c < C; ++c)
        for (std::int32_t b = 0; b < F; ++b) {
            const std::complex<float>* row = e.filterRows.data() + (static_cast<std::size_t>(c) * F + b) * T;
            // Keeps the row's last history entries, even when the batch is shorter: with nb = 2
            // and history = 4, entries 2 to 5 remain, two old and two new. This overwrites the
            // history the rows were filled from, so it must come after that.
            std::copy(row + nb, row + T, e.spectrumHistory.data() + (static_cast<std::size_t>(c) * F + b) * history);
        }
    e.historyValid = 1;

    // Synthesis: inverse transform of every source, channel and frame, times the window.
    synthFrames.resize(static_cast<std::size_t>(S) * C * nb * N);
    for (std::size_t f = 0; f < static_cast<std::size_t>(S) * C * nb; ++f) {
        const std::complex<float>* spectrum = filteredSpectra.data() + f * F;
        for (std::int32_t b = 0; b < F; ++b) {
            transformWork[2 * static_cast<std::size_t>(b)] = spectrum[b].real();
            transformWork[2 * static_cast<std::size_t>(b) + 1] = spectrum[b].imag();
        }
        // The filters can give the first and last bins an imaginary part, which the spectrum of a
        // real frame cannot have; slots 1 and N + 1 hold those two.
        transformWork[1] = 0.0f;
        transformWork[static_cast<std::size_t>(N) + 1] = 0.0f;
        plan->inverseBins(transformWork.data(), frameBuffer.data(), transformScale);
        float* frame = synthFrames.data() + f * N;
        for (std::int32_t j = 0; j < N; ++j)
            frame[j] = frameBuffer[j] * window[j];
    }

    // Overlap-add, then hand out every sample no later frame can reach.
    const std::int32_t SC = S * C;
    bool added = false;
    std::int64_t last = 0;
    for (std::int32_t k = 0; k < nb; ++k) {
        // Output lags by delayFrames: with a delay of 2, frames 0 and 1 are discarded and frame 2
        // is added where frame 0 lies.
        const std::int64_t o = framesDone + k - delayFrames;
        if (o < 0)
            continue;
        added = true;
        last = o;
        const std::int64_t start = o * hop - centerOffset;
        if (start + N <= 0)
            continue;
        // Skips the part of the frame before sample 0 or before accStart. For start = -512 and
        // accStart = 0, j0 is 512, and with offset = -512 the first value lands on entry 0.
        const std::int64_t j0 = std::max<std::int64_t>(0, accStart - std::max<std::int64_t>(start, 0))
                                + std::max<std::int64_t>(0, -start);
        if (j0 >= N)
            continue;
        // Must come before the pointers below are taken, since growing can move the storage.
        growAccumulators((N - j0) + std::max(start, accStart));
        const std::int64_t offset = start - accStart;
        for (std::int32_t sc = 0; sc < SC; ++sc) {
            float* acc = accumulators[sc].data() + offset;
            const float* frame = synthFrames.data() + (static_cast<std::size_t>(sc) * nb + k) * N;
            for (std::int64_t j = j0; j < N; ++j)
                acc[j] += frame[j];
        }
        float* weights = weightSum.data() + offset;
        for (std::int64_t j = j0; j < N; ++j)
            weights[j] += normWindow[j];
    }
    if (added) {
        // This is where frame last + 1 starts, so everything before it is final. With hop 256 and
        // centerOffset 512, frames 0 and 1 give -256 and 0 and release nothing; frame 2 releases
        // 256 samples.
        const std::int64_t ready = (last + 1) * hop - centerOffset;
        if (ready > samplesOut) {
            // A hop longer than the frame leaves a gap that no frame covers; growing up to ready
            // fills it with zeros.
            growAccumulators(ready);
            for (std::int64_t t = samplesOut; t < ready; ++t) {
                const std::size_t i = static_cast<std::size_t>(t - accStart);
                const float w = weightSum[i];
                // Infinite for a zero weight, but then unused: the test below turns any weight of
                // 1e-8 or less into silence.
                const float inv = 1.0f / w;
                for (std::int32_t sc = 0; sc < SC; ++sc)
                    output.push_back(w <= 1e-8f ? 0.0f : accumulators[sc][i] * inv);
            }
            outputCount += static_cast<std::int32_t>(ready - samplesOut);
            samplesOut = ready;
            // The accumulators and weightSum drop the same count, measured from the old accStart,
            // so accStart moves only afterwards.
            for (auto& acc : accumulators)
                dropFront(acc, ready - accStart);
            dropFront(weightSum, ready - accStart);
            accStart = ready;
        }
    }

    framesDone += nb;
    // The next frame's first sample; nothing earlier is read again. After 4 frames with hop 256
    // and centerOffset 512, the samples before 512 go.
    const std::int64_t keep = std::max<std::int64_t>(0, framesDone * hop - centerOffset);
    if (keep > fifoStart) {
        for (auto& fifo : inputFifo)
            dropFront(fifo, keep - fifoStart);
        fifoStart = keep;
    }
}

}  // namespace kv6::nnrt
