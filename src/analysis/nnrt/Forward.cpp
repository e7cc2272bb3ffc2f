// The forward pass: band input, the layers' band and time sub-blocks, the filter head.
#include "analysis/nnrt/Engine.h"
#include "analysis/nnrt/Kernels.h"

#include <algorithm>
#include <cstring>

namespace kv6::nnrt {

namespace {

// Rotary tables stay small: the position is pulled back before it would pass this.
constexpr std::int64_t kRebaseAbove = 4094;
// The per-participant scratch holds this many frames.
constexpr std::int32_t kScratchFrames = 32;

// Values [0, count) of the rows of bins [start, start + width) of frame t (rows `count`
// floats apart) to out[((first + v) F + f) n + t]. In blocks of 16 bins, so that with one
// frame the writes are runs of 16 floats while the reads stay within 16 rows.
void scatterBins(float* out, const float* rows, std::int32_t count, std::int32_t first, std::int64_t F,
                 std::int32_t start, std::int32_t width, std::int32_t n, std::int32_t t) noexcept
{
    // The tail block is cut at width, so bins of the neighbouring band are left alone: width 37
    // runs as bins 0 to 15, 16 to 31 and 32 to 36.
    constexpr std::int32_t kBlock = 16;
    for (std::int32_t k0 = 0; k0 < width; k0 += kBlock) {
        const std::int32_t k1 = std::min(k0 + kBlock, width);
        for (std::int32_t v = 0; v < count; ++v) {
            // The output is ordered by value, then bin, then frame, with the frame running
            // fastest. With F = 100, start = 4, n = 1 and count = 2, value 1 of bin 3 is read from
            // rows[7] and lands at out[107].
            float* dst = out + ((first + v) * F + start) * n + t;
            for (std::int32_t k = k0; k < k1; ++k)
                dst[static_cast<std::int64_t>(k) * n] = rows[static_cast<std::int64_t>(k) * count + v];
        }
    }
}

}  // namespace

// ---- band input ----

void Engine::bandInput(std::int32_t band, float* gatherBuf, float* normBuf)
{
    // The frame count and the spectrum come from members that forward sets first, since a pool job
    // receives nothing but the engine pointer. The two buffers must hold n rows of the band's
    // planes times width.
    const std::int32_t n = callFrames;
    const std::int32_t w = description->bandWidths[band];
    const std::int32_t start = description->bandStarts[band];
    const std::int32_t planes = 2 * channelCount;
    const std::int32_t cols = planes * w;
    const std::int64_t F = binCount;
    // Turns the frame-fastest spectrum into one row per frame, plane after plane. With F = 10,
    // start = 4, w = 3 and n = 2, plane 1, bin 2, frame 1 moves from callSpectrum[33] to
    // gatherBuf[11].
    for (std::int32_t t = 0; t < n; ++t)
        for (std::int32_t j = 0; j < planes; ++j)
            for (std::int32_t k = 0; k < w; ++k)
                gatherBuf[static_cast<std::int64_t>(t) * cols + j * w + k] = callSpectrum[(j * F + start + k) * n + t];
    const BandWeights& weights = bands[band];
    layerNormRows(normBuf, gatherBuf, weights.inNormGamma, weights.inNormBeta, n, cols);
    // Band b owns rows b n to (b + 1) n of x, so bands can be computed at the same time without
    // sharing output. The product runs on the calling thread, which may already be a pool
    // participant.
    linearInline(kernelLevel, x.data() + static_cast<std::int64_t>(band) * n * modelDim, normBuf, weights.inWeights,
                 weights.inBias, n, cols, modelDim);
}

// The range counts bins, not bands. A band is computed whole by whoever meets the bin that names
// it in bandAtBin, so a range boundary inside a band does not split it; bins with a negative entry
// are passed over.
void bandInputJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread)
{
    auto* e = static_cast<Engine*>(context);
    for (std::int32_t bin = begin; bin < end; ++bin) {
        const std::int32_t band = e->bandAtBin[bin];
        if (band >= 0)
            e->bandInput(band, e->threadBandA[thread].data(), e->threadBandB[thread].data());
    }
}

void Engine::runBandInput(std::int32_t n)
{
    // The pooled path uses each participant's own scratch pair, which limits it to kScratchFrames.
    // Longer calls go through the bands one by one with a single pair of buffers sized for the
    // call.
    if (pool && n <= kScratchFrames) {
        dispatch(pool.get(), true, binCount, &bandInputJob, this);
        return;
    }
    // Sized for the widest band, so one pair of buffers serves the whole loop without being
    // resized between bands.
    const std::size_t floats = static_cast<std::size_t>(2 * channelCount) * static_cast<std::size_t>(widestBand)
                               * static_cast<std::size_t>(n);
    gather.resize(floats);
    gatherNorm.resize(floats);
    for (std::int32_t b = 0; b < bandCount; ++b)
        bandInput(b, gather.data(), gatherNorm.data());
}

// ---- position rebase ----

void Engine::rebasePosition(std::int32_t n)
{
    // With a window of 101, position 4090 and n = 10, the sum 4100 passes the limit: delta is 3990
    // and position drops to 100, the length of the ring. The oldest key of a full ring then sits
    // at position 0.
    if (position + n <= kRebaseAbove)
        return;
    const std::int32_t ring = attentionWindow - 1;
    // Position cannot go below the ring length, or cached keys would get negative positions. The
    // limit is therefore soft: after a rebase a long call still needs ring + n + 1 rotary rows.
    const std::int64_t delta = position - ring;
    if (delta <= 0)
        return;
    // Rotate every cached key back by delta positions; values carry no position.
    ensureRotaryRows(delta + 1);
    // The rotation pairs element j of a head with element j + half, so only the first half of each
    // table row is read here.
    const std::int32_t half = headDim / 2;
    const float* cs = rotaryCos.data() + delta * headDim;
    const float* sn = rotarySin.data() + delta * headDim;
    for (std::int32_t l = 0; l < layerCount; ++l)
        for (std::int32_t b = 0; b < bandCount; ++b)
            for (std::int32_t i = 0; i < cacheFill[l]; ++i) {
                // Slot order starts at the head, the oldest entry once the ring has wrapped; only
                // the filled slots hold keys, so the rest are not touched.
                const std::int64_t slot = (cacheHead[l] + i) % ring;
                float* key = keyCache[l].data() + (static_cast<std::int64_t>(b) * ring + slot) * modelDim;
                for (std::int32_t h = 0; h < headCount; ++h) {
                    float* kh = key + static_cast<std::int64_t>(h) * headDim;
                    for (std::int32_t j = 0; j < half; ++j) {
                        // Both halves are read before either is written, because each result needs
                        // the two old values.
                        const float a = kh[j];
                        const float c = kh[j + half];
                        // This is the inverse rotation, with the sine's sign swapped. For a
                        // quarter turn, cos 0 and sin 1, the pair (1, 0) becomes (0, -1), which a
                        // forward quarter turn would bring back to (1, 0).
                        kh[j] = a * cs[j] + c * sn[j];
                        kh[j + half] = c * cs[j] - a * sn[j];
                    }
                }
            }
    // Keys and position have to move by the same delta. The product of a query and a key depends
    // only on the distance between their positions, so attention keeps its meaning across the
    // rebase.
    position -= delta;
}

// ---- layers ----

void Engine::bandSubBlocks(std::int32_t layer, std::int32_t n, bool singleFrame)
{
    // x is stored band by band, each with its n frames. With one frame that order equals the
    // frame-major one, so the single-frame path works on x directly and saves both copies.
    const BlockWeights& w = layers[layer].band;
    const std::int32_t D = modelDim;
    const std::int32_t rows = bandCount * n;
    const std::size_t floats = static_cast<std::size_t>(rows) * static_cast<std::size_t>(D);
    float* tokens = x.data();
    if (!singleFrame) {
        // Frame-major: the B tokens of a frame are one attention sequence.
        xT.resize(floats);
        // With 3 bands and 2 frames, the token of band 1, frame 0 moves from row 2 to row 1, next
        // to band 0 of the same frame.
        for (std::int32_t b = 0; b < bandCount; ++b)
            for (std::int32_t t = 0; t < n; ++t)
                std::memcpy(xT.data() + (static_cast<std::int64_t>(t) * bandCount + b) * D,
                            x.data() + (static_cast<std::int64_t>(b) * n + t) * D, sizeof(float) * D);
        tokens = xT.data();
    }
    // timeSubBlocks uses these same buffers without sizing them, so it has to follow this method
    // with the same n.
    normOut.resize(floats);
    qkvOut.resize(3 * floats);
    attnOut.resize(floats);
    projOut.resize(floats);
    ffOut.resize(floats);

    layerNorm(pool.get(), normOut.data(), tokens, w.normGamma, w.normBeta, rows, D);
    // One product yields query, key and value side by side in a row of 3 D floats, which is why
    // the attention calls below start at q, q + D and q + 2 D and step by 3 D.
    linear(qkvOut.data(), normOut.data(), qkvWeightsBand[layer].data(), qkvBiasBand[layer].data(), rows, D, 3 * D);
    const std::int32_t stride = 3 * D;
    // Each frame gets a separate attention call over its own bands, so nothing passes between
    // frames here; that is left to timeSubBlocks.
    for (std::int32_t t = 0; t < n; ++t) {
        const float* q = qkvOut.data() + static_cast<std::int64_t>(t) * bandCount * stride;
        float* out = attnOut.data() + static_cast<std::int64_t>(t) * bandCount * D;
        // The fixed-size routine accepts exactly 64 bands. Other counts take the packed one, and
        // the BLAS level takes the general one, which also needs bandScores as working space.
        if (bandCount == 64 && kernelLevel != kLevelBlas)
            attention64(out, q, q + D, q + 2 * D, stride, attentionScale, stride, stride, D);
        else if (kernelLevel != kLevelBlas)
            attentionPacked(out, q, q + D, q + 2 * D, bandCount, stride, attentionScale, stride, stride, D);
        else
            attention(out, q, q + D, q + 2 * D, bandCount, bandCount, attentionScale, headCount, headDim, nullptr,
                      bandScores, stride, stride, stride, D);
    }
    // The residual adds run inside the products' jobs, on the rows or tiles each
    // participant has just written.
    linearAdd(tokens, projOut.data(), attnOut.data(), w.outWeights, w.outBias, rows, D, D);
    // Has to follow linearAdd, as it normalises the tokens with the attention residual already in
    // them. normOut can be overwritten because the query, key and value product has finished with
    // it.
    layerNorm(pool.get(), normOut.data(), tokens, w.ffnNormGamma, w.ffnNormBeta, rows, D);
    feedForward(ffOut.data(), normOut.data(), rows, w.ffn1Weights, w.ffn1Bias, w.ffn2Weights, w.ffn2Bias, tokens);

    // Restores the band-major order, which timeSubBlocks and the next layer expect in x.
    if (!singleFrame)
        for (std::int32_t b = 0; b < bandCount; ++b)
            for (std::int32_t t = 0; t < n; ++t)
                std::memcpy(x.data() + (static_cast<std::int64_t>(b) * n + t) * D,
                            xT.data() + (static_cast<std::int64_t>(t) * bandCount + b) * D, sizeof(float) * D);
}

void Engine::timeSubBlocks(std::int32_t layer, std::int32_t n, bool singleFrame)
{
    const BlockWeights& w = layers[layer].time;
    const std::int32_t D = modelDim;
    const std::int32_t rows = bandCount * n;

    layerNorm(pool.get(), normOut.data(), x.data(), w.normGamma, w.normBeta, rows, D);
    linear(qkvOut.data(), normOut.data(), qkvWeightsTime[layer].data(), qkvBiasTime[layer].data(), rows, D, 3 * D);
    // Both forms ask for position + n + 1 rows, since n is 1 for a single frame. The tables are
    // grown here, before the band jobs are dispatched.
    ensureRotaryRows(singleFrame ? position + 2 : position + n + 1);

    // Ring slots of the new frames: the ring fills up, then each frame replaces the oldest.
    const std::int32_t ring = attentionWindow - 1;
    // fill0 and head0 describe the cache as earlier calls left it. The updated values stay in
    // locals until the attention is done, so the bands all start from the same old state.
    const std::int32_t fill0 = cacheFill[layer];
    const std::int32_t head0 = cacheHead[layer];
    std::int32_t fill = fill0;
    std::int32_t head = head0;
    frameSlots.resize(static_cast<std::size_t>(n));
    // With ring 4, head 0, fill 3 and n = 3, the slots are 3, 0, 1, leaving fill 4 and head 2.
    // When n exceeds the ring, slots repeat and the later frame has to win. The ring length is a
    // modulus, so the window must be at least 2.
    for (std::int32_t t = 0; t < n; ++t) {
        if (fill < ring) {
            frameSlots[t] = (head + fill) % ring;
            ++fill;
        } else {
            frameSlots[t] = head;
            head = (head + 1) % ring;
        }
    }
    // Lists the old entries from oldest to newest as float offsets inside one band's part of the
    // cache. One list serves all bands, because they share the layer's head and fill.
    for (std::int32_t i = 0; i < fill0; ++i)
        cacheOrder[i] = static_cast<std::int64_t>((head0 + i) % ring) * D;

    // The decision also travels in the job, because an unpooled run works in the engine's shared
    // buffers, which several participants could not use at once.
    const bool pooled = pool && pool->threadCount >= 2 && n <= kScratchFrames;
    TimeAttentionJob job{this, layer, n, fill0, pooled};
    if (!pooled) {
        const std::size_t scores = static_cast<std::size_t>(headCount) * static_cast<std::size_t>(attentionWindow);
        if (stepScores.size() < scores)
            stepScores.resize(scores);
    }
    // singleFrame already implies that fastCachedAttention is set. With the flag at zero, even a
    // one-frame call goes through generalTimeAttention.
    if (singleFrame) {
        dispatch(pool.get(), pooled, bandCount, &cachedAttentionStepJob, &job);
    } else if (fastCachedAttention != 0) {
        if (!pooled) {
            newKeys.resize(static_cast<std::size_t>(n) * D);
            newValues.resize(static_cast<std::size_t>(n) * D);
        }
        dispatch(pool.get(), pooled, bandCount, &cachedAttentionBlockJob, &job);
    } else {
        generalTimeAttention(layer, n, fill0);
    }
    // Committed only now, because the attention above needs the old head and fill. Each layer
    // keeps its own pair and advances it by the same n frames.
    cacheFill[layer] = fill;
    cacheHead[layer] = head;

    linearAdd(x.data(), projOut.data(), attnOut.data(), w.outWeights, w.outBias, rows, D, D);
    layerNorm(pool.get(), normOut.data(), x.data(), w.ffnNormGamma, w.ffnNormBeta, rows, D);
    feedForward(ffOut.data(), normOut.data(), rows, w.ffn1Weights, w.ffn1Bias, w.ffn2Weights, w.ffn2Bias, x.data());
}

// ---- filter head ----

void Engine::bandOutput(std::int32_t band, std::int32_t n)
{
    const std::int32_t w = description->bandWidths[band];
    const std::int64_t start = description->bandStarts[band];
    // The band fills rows start n to (start + w) n of binHidden, w bins per frame. With start 4, w
    // 3 and n 2, frame 0 takes rows 8 to 10 and frame 1 rows 11 to 13; bandScatter relies on this
    // order.
    linearInline(kernelLevel, binHidden.data() + start * n * binHiddenWidth,
                 headAct.data() + static_cast<std::int64_t>(band) * n * modelDim, bands[band].outWeights,
                 bands[band].outBias, n, modelDim, binHiddenWidth * w);
}

namespace {

void bandOutputRange(Engine* e, std::int32_t begin, std::int32_t end, std::int32_t n)
{
    for (std::int32_t bin = begin; bin < end; ++bin) {
        const std::int32_t band = e->bandAtBin[bin];
        if (band >= 0)
            e->bandOutput(band, n);
    }
}

}  // namespace

void bandOutputStepJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t)
{
    bandOutputRange(static_cast<Engine*>(context), begin, end, 1);
}

void bandOutputBlockJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t)
{
    auto* e = static_cast<Engine*>(context);
    bandOutputRange(e, begin, end, e->callFrames);
}

void Engine::filterHead(std::int32_t n, std::vector<float>& out)
{
    const std::int32_t rows = bandCount * n;
    const std::size_t floats = static_cast<std::size_t>(rows) * static_cast<std::size_t>(modelDim);
    const std::int32_t binRows = binCount * n;
    headNorm.resize(floats);
    headAct.resize(floats);
    layerNorm(pool.get(), headNorm.data(), x.data(), finalNormGamma, finalNormBeta, rows, modelDim);
    gelu(pool.get(), headAct.data(), headNorm.data(), rows, modelDim);

    binHidden.resize(static_cast<std::size_t>(binRows) * static_cast<std::size_t>(binHiddenWidth));
    dispatch(pool.get(), true, binCount, n == 1 ? &bandOutputStepJob : &bandOutputBlockJob, this);
    // Runs in place over the rows of all bands at once, so it depends on the dispatch having
    // finished.
    gelu(pool.get(), binHidden.data(), binHidden.data(), binRows, binHiddenWidth);

    filterOut.resize(static_cast<std::size_t>(binRows) * static_cast<std::size_t>(filterValues));
    // The filter weights are shared by all bins, so one product covers every row whatever band it
    // belongs to.
    linear(filterOut.data(), binHidden.data(), filterWeights, filterBias, binRows, binHiddenWidth, filterValues);
    if (gainValues > 0) {
        gainOut.resize(static_cast<std::size_t>(binRows) * static_cast<std::size_t>(gainValues));
        linear(gainOut.data(), binHidden.data(), gainWeights, gainBias, binRows, binHiddenWidth, gainValues);
    }

    // Every band writes its own bins of the output, so the bands scatter on the pool.
    headOut = out.data();
    dispatch(pool.get(), true, binCount, &bandScatterJob, this);
    headOut = nullptr;
}

// Row n s_b + t w_b + k of the per-bin buffers is bin s_b + k of frame t; with one frame
// this is the plain transpose of the band's rows of the F x 2K (and F x S) buffers.
void Engine::bandScatter(std::int32_t band)
{
    const std::int32_t n = callFrames;
    const std::int32_t w = description->bandWidths[band];
    const std::int32_t start = description->bandStarts[band];
    for (std::int32_t t = 0; t < n; ++t) {
        const std::int64_t row = static_cast<std::int64_t>(n) * start + static_cast<std::int64_t>(t) * w;
        scatterBins(headOut, filterOut.data() + row * filterValues, filterValues, 0, binCount, start, w, n, t);
        // Gains follow the filter values along the output's first axis: with 4 filter values and 2
        // gains, the gains become values 4 and 5.
        if (gainValues > 0)
            scatterBins(headOut, gainOut.data() + row * gainValues, gainValues, filterValues, binCount, start, w, n,
                        t);
    }
}

void bandScatterJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t)
{
    auto* e = static_cast<Engine*>(context);
    for (std::int32_t bin = begin; bin < end; ++bin) {
        const std::int32_t band = e->bandAtBin[bin];
        if (band >= 0)
            e->bandScatter(band);
    }
}

// ---- the pass ----

void Engine::forward(const float* spectrum, std::int32_t n, std::vector<float>& out)
{
    // A count of zero or less gives an empty output and returns before the cache or position
    // changes.
    out.resize(static_cast<std::size_t>(std::max(n, 0)) * static_cast<std::size_t>(binCount)
               * static_cast<std::size_t>(filterValues + gainValues));
    if (n <= 0)
        return;
    x.resize(static_cast<std::size_t>(bandCount) * static_cast<std::size_t>(n) * static_cast<std::size_t>(modelDim));
    // The spectrum is borrowed for this call only. As the call's inputs, caches and scratch all
    // live in members, one engine can run only one pass at a time.
    callSpectrum = spectrum;
    callFrames = n;
    runBandInput(n);
    // Must come before the first layer, because it shifts the keys of all layers together with the
    // one position they share.
    rebasePosition(n);
    const bool singleFrame = n == 1 && fastCachedAttention != 0;
    for (std::int32_t l = 0; l < layerCount; ++l) {
        bandSubBlocks(l, n, singleFrame);
        timeSubBlocks(l, n, singleFrame);
    }
    // Advanced once, after the last layer, so that every layer gives these n frames the same
    // positions.
    position += n;
    filterHead(n, out);
    callSpectrum = nullptr;
}

}  // namespace kv6::nnrt
