// The attention steps: general masked attention on BLAS, rotary positions, and the cached
// sliding-window time attention (one frame, a block of frames) that reads each band's
// key and value ring in place.
#include "analysis/nnrt/Engine.h"
#include "analysis/nnrt/Kernels.h"

#include "analysis/dsp/BlasLock.h"

#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace kv6::nnrt {

// Works head by head on interleaved rows: each row of q, k, v and out holds all heads side by
// side, so head h starts at column h x headDim and the strides step from row to row. For each head
// the a x b score matrix is scale x Q x K transposed, masked, put through softmax by row and
// multiplied by V. One scores buffer serves the heads in turn, so after the call it holds the last
// head's weights.
void attention(float* out, const float* q, const float* k, const float* v, std::int32_t a, std::int32_t b,
               float scale, std::int32_t heads, std::int32_t headDim, const std::uint8_t* mask,
               std::vector<float>& scores, std::int32_t qStride, std::int32_t kStride, std::int32_t vStride,
               std::int32_t outStride)
{
    // An empty problem returns with out untouched, so the caller must not count on zeros there.
    if (a <= 0 || b <= 0 || heads <= 0 || headDim <= 0)
        return;
    const std::size_t count = static_cast<std::size_t>(a) * static_cast<std::size_t>(b);
    // The buffer only grows, so repeated calls of the same or a smaller size allocate nothing; it
    // may stay larger than a x b.
    if (scores.size() < count)
        scores.resize(count);
    float* s = scores.data();
    // Held across all heads, so concurrent callers take turns for the whole call. The cached
    // kernels further down compute their products through KeyOps and do not take this lock.
    const std::lock_guard<std::mutex> blas(dsp::blasMutex());
    for (std::int32_t h = 0; h < heads; ++h) {
        const std::int64_t column = static_cast<std::int64_t>(h) * headDim;
        // The final zero factor makes BLAS overwrite s, so the weights left by the previous head
        // do not leak into this one.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, a, b, headDim, scale, q + column, qStride, k + column,
                    kStride, 0.0f, s, b);
        // The mask is one a x b table shared by all heads, and a zero bars that key for that
        // query. It has to be applied before the softmax, so that the remaining keys' weights are
        // normalised without the barred ones.
        if (mask != nullptr)
            for (std::size_t i = 0; i < count; ++i)
                if (mask[i] == 0)
                    s[i] = kAttentionMask;
        softmaxRows(s, a, b);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, a, headDim, b, 1.0f, s, b, v + column, vStride, 0.0f,
                    out + column, outStride);
    }
}

// Applies the rotary position p to one row of headCount x headDim floats, using the same table row
// for each head. Element j is paired with the one half a head away: with headDim 4, out[0] = x[0]
// cos[0] - x[2] sin[0] and out[2] = x[2] cos[2] + x[0] sin[2]. out must not overlap x, because the
// upper half reads lower elements that would already have been overwritten.
void Engine::rotate(const float* x, std::int64_t p, float* out) const
{
    // The tables hold headDim floats per position, so p has to lie within the positions they were
    // built for; nothing here checks it.
    const std::size_t row = static_cast<std::size_t>(static_cast<std::uint32_t>(p)) * static_cast<std::size_t>(headDim);
    const float* cs = rotaryCos.data() + row;
    const float* sn = rotarySin.data() + row;
    const std::int32_t half = headDim / 2;
    for (std::int32_t h = 0; h < headCount; ++h) {
        const float* xh = x + static_cast<std::int64_t>(h) * headDim;
        float* oh = out + static_cast<std::int64_t>(h) * headDim;
        for (std::int32_t j = 0; j < headDim; ++j) {
            const float y = j < half ? -xh[j + half] : xh[j - half];
            oh[j] = xh[j] * cs[j] + y * sn[j];
        }
    }
}

namespace {

// The two per-key steps of the cached kernels, for all heads at once (hd a multiple of 4):
// the scaled query-key dot products into scores[h x stride], and the weighted value added
// into out. Each comes in four-float lanes and, where the CPU has them, in eight-float
// lanes with fused multiply-adds; one of the two is used for the process's lifetime.
struct KeyOps {
    // Handles one key per call and writes one score per head, stride floats apart. Callers pass
    // scores + i and the key count as stride, which builds a heads x count matrix whose rows
    // softmaxRows can take directly.
    void (*score)(const float* query, const float* key, std::int32_t heads, std::int32_t hd, float scale,
                  float* scores, std::int32_t stride) noexcept;
    // Reads its weights with the same stride layout, one per head, and adds to out, so out has to
    // be cleared before the first value.
    void (*accumulate)(float* out, const float* value, const float* weights, std::int32_t stride,
                       std::int32_t heads, std::int32_t hd) noexcept;
};

float horizontalSum(__m128 v) noexcept
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// The dot product is summed in lanes and scaled once at the end. With hd 24, one 16-float round
// runs in the block below and two 4-float rounds finish it; with hd 12 the block is skipped and
// three 4-float rounds do it all.
void scoreSse(const float* query, const float* key, std::int32_t heads, std::int32_t hd, float scale, float* scores,
              std::int32_t stride) noexcept
{
    for (std::int32_t h = 0; h < heads; ++h) {
        const float* a = query + static_cast<std::int64_t>(h) * hd;
        const float* b = key + static_cast<std::int64_t>(h) * hd;
        std::int32_t i = 0;
        __m128 acc0 = _mm_setzero_ps();
        // Four separate sums let the additions of one round proceed without waiting on each other.
        // They are folded into acc0 before the tail loop, which carries on from there.
        if (hd > 12) {
            __m128 acc1 = _mm_setzero_ps();
            __m128 acc2 = _mm_setzero_ps();
            __m128 acc3 = _mm_setzero_ps();
            for (; i + 16 <= hd; i += 16) {
                acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
                acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
                acc2 = _mm_add_ps(acc2, _mm_mul_ps(_mm_loadu_ps(a + i + 8), _mm_loadu_ps(b + i + 8)));
                acc3 = _mm_add_ps(acc3, _mm_mul_ps(_mm_loadu_ps(a + i + 12), _mm_loadu_ps(b + i + 12)));
            }
            acc0 = _mm_add_ps(_mm_add_ps(acc0, acc1), _mm_add_ps(acc2, acc3));
        }
        for (; i + 4 <= hd; i += 4)
            acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
        scores[static_cast<std::int64_t>(h) * stride] = horizontalSum(acc0) * scale;
    }
}

void accumulateSse(float* out, const float* value, const float* weights, std::int32_t stride, std::int32_t heads,
                   std::int32_t hd) noexcept
{
    for (std::int32_t h = 0; h < heads; ++h) {
        const __m128 w = _mm_set1_ps(weights[static_cast<std::int64_t>(h) * stride]);
        const float* vh = value + static_cast<std::int64_t>(h) * hd;
        float* oh = out + static_cast<std::int64_t>(h) * hd;
        // There is no scalar tail: an hd that is not a multiple of 4 would read and write past the
        // head's end.
        for (std::int32_t j = 0; j < hd; j += 4)
            _mm_storeu_ps(oh + j, _mm_add_ps(_mm_loadu_ps(oh + j), _mm_mul_ps(w, _mm_loadu_ps(vh + j))));
    }
}

// The target attribute enables these instructions for this function alone, so it may only be
// called on a CPU that has them; keyOps makes that check. Fused steps round differently from
// separate multiply and add, so scores can differ from scoreSse in the last bits.
__attribute__((target("avx2,fma"))) void scoreFma(const float* query, const float* key, std::int32_t heads,
                                                  std::int32_t hd, float scale, float* scores,
                                                  std::int32_t stride) noexcept
{
    for (std::int32_t h = 0; h < heads; ++h) {
        const float* a = query + static_cast<std::int64_t>(h) * hd;
        const float* b = key + static_cast<std::int64_t>(h) * hd;
        std::int32_t i = 0;
        __m256 acc0 = _mm256_setzero_ps();
        __m256 acc1 = _mm256_setzero_ps();
        for (; i + 16 <= hd; i += 16) {
            acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
            acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
        }
        // After the 16-float rounds 0, 4, 8 or 12 floats remain, so one 8-float step and one
        // 4-float step cover each case. With hd 28 the split is 16 + 8 + 4.
        if (i + 8 <= hd) {
            acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
            i += 8;
        }
        acc0 = _mm256_add_ps(acc0, acc1);
        // Folds the upper four lanes onto the lower four, so the last 4-float step and
        // horizontalSum can work on a single half-width register.
        __m128 sum = _mm_add_ps(_mm256_castps256_ps128(acc0), _mm256_extractf128_ps(acc0, 1));
        if (i + 4 <= hd)
            sum = _mm_fmadd_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i), sum);
        scores[static_cast<std::int64_t>(h) * stride] = horizontalSum(sum) * scale;
    }
}

__attribute__((target("avx2,fma"))) void accumulateFma(float* out, const float* value, const float* weights,
                                                       std::int32_t stride, std::int32_t heads,
                                                       std::int32_t hd) noexcept
{
    for (std::int32_t h = 0; h < heads; ++h) {
        const float weight = weights[static_cast<std::int64_t>(h) * stride];
        const __m256 w = _mm256_set1_ps(weight);
        const float* vh = value + static_cast<std::int64_t>(h) * hd;
        float* oh = out + static_cast<std::int64_t>(h) * hd;
        std::int32_t j = 0;
        for (; j + 8 <= hd; j += 8)
            _mm256_storeu_ps(oh + j, _mm256_fmadd_ps(w, _mm256_loadu_ps(vh + j), _mm256_loadu_ps(oh + j)));
        // With hd a multiple of 4, at most one group of four is left here.
        if (j < hd)
            _mm_storeu_ps(oh + j, _mm_fmadd_ps(_mm_set1_ps(weight), _mm_loadu_ps(vh + j), _mm_loadu_ps(oh + j)));
    }
}

// The choice is made on the first call; the language guarantees that concurrent first callers wait
// for that one initialisation.
const KeyOps& keyOps() noexcept
{
    static const KeyOps ops = [] {
        // Makes the feature checks valid even if the first call comes before the runtime's own
        // constructors have run.
        __builtin_cpu_init();
        // Both features are required, since the wide kernels are compiled for the two together.
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            return KeyOps{&scoreFma, &accumulateFma};
        return KeyOps{&scoreSse, &accumulateSse};
    }();
    return ops;
}

// Each pass reads every layer's key and value rings once, far more than the caches hold, and
// visits a band's rows in ring order; so the rows this many keys ahead are requested while a
// key is worked on, instead of each row's first lines waiting on memory.
constexpr std::int32_t kRowsAhead = 4;

void prefetchRow(const float* row, std::int32_t floats) noexcept
{
    // Sixteen floats are 64 bytes, one cache line, so each step requests the next line. A prefetch
    // is only a hint and does not change results.
    for (std::int32_t j = 0; j < floats; j += 16)
        _mm_prefetch(reinterpret_cast<const char*>(row + j), _MM_HINT_T0);
}

// out (D floats) = the softmax-weighted sum of `count` value rows, oldest first.
template <typename ValueAt>
void weightedValues(float* out, const float* weights, std::int32_t count, std::int32_t heads, std::int32_t hd,
                    ValueAt valueAt) noexcept
{
    // Needed because accumulate adds to what out already holds.
    std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(heads) * static_cast<std::size_t>(hd));
    const KeyOps& ops = keyOps();
    for (std::int32_t i = 0; i < count; ++i) {
        if (i + kRowsAhead < count)
            prefetchRow(valueAt(i + kRowsAhead), heads * hd);
        ops.accumulate(out, valueAt(i), weights + i, count, heads, hd);
    }
}

}  // namespace

// Attends from one frame of one band to its fill cached rows plus itself, then stores its key and
// value in the ring. qkvRow holds query, key and value, D floats each; only the first two are
// rotated. Cached keys were rotated at their own position when stored, so they are used as they
// are. scores needs room for headCount x (fill + 1) floats.
void Engine::cachedAttentionStep(const float* qkvRow, std::int32_t band, std::int32_t fill, float* keyRing,
                                 float* valueRing, std::int32_t slot, float* out, float* scores) const
{
    const std::int32_t D = modelDim;
    const std::int32_t hd = headDim;
    // Each band owns attentionWindow - 1 consecutive rows: the current frame supplies the last key
    // of the window itself, so it needs no row.
    const std::int64_t base = static_cast<std::int64_t>(band) * (attentionWindow - 1) * D;
    // The stack buffers limit headCount x headDim to 1024 floats.
    float query[1024];
    float key[1024];
    rotate(qkvRow, position, query);
    rotate(qkvRow + D, position, key);
    const float* value = qkvRow + 2 * D;

    const std::int32_t count = fill + 1;
    const KeyOps& ops = keyOps();
    for (std::int32_t i = 0; i < count; ++i) {
        // The bound is fill, not count, because the last key is the local array and needs no
        // prefetch. cacheOrder gives float offsets within the band's rows, oldest first, while
        // slot is a row number and is multiplied by D.
        if (i + kRowsAhead < fill)
            prefetchRow(keyRing + base + cacheOrder[i + kRowsAhead], D);
        ops.score(query, i < fill ? keyRing + base + cacheOrder[i] : key, headCount, hd, attentionScale,
                  scores + i, count);
    }
    softmaxRows(scores, headCount, count);
    weightedValues(out, scores, count, headCount, hd,
                   [&](std::int32_t i) { return i < fill ? valueRing + base + cacheOrder[i] : value; });

    // Stored only after scores and output are done: with a full ring, slot can be the row of an
    // old key that this frame still had to read.
    std::memcpy(keyRing + base + static_cast<std::int64_t>(slot) * D, key, sizeof(float) * D);
    std::memcpy(valueRing + base + static_cast<std::int64_t>(slot) * D, value, sizeof(float) * D);
}

// Gives n frames of one band the windows they would get one step at a time, without touching the
// ring until the end. Keys are numbered as one sequence: entries 0 to fill - 1 are the cached rows
// in cacheOrder, and entry fill + t is new frame t, held in keys and values. Those two buffers
// need n x D floats each, and scores needs headCount x attentionWindow at most.
void Engine::cachedAttentionBlock(const float* qkvRows, std::int32_t band, std::int32_t n, std::int32_t fill,
                                  const std::int32_t* slots, float* keyRing, float* valueRing, float* keys,
                                  float* values, float* scores, float* out) const
{
    const std::int32_t D = modelDim;
    const std::int32_t hd = headDim;
    const std::int32_t ring = attentionWindow - 1;
    const std::int64_t base = static_cast<std::int64_t>(band) * ring * D;
    const std::int64_t rowStride = 3 * static_cast<std::int64_t>(D);
    // All new keys and values are prepared first, since a frame also attends to the new frames
    // before it.
    for (std::int32_t t = 0; t < n; ++t) {
        rotate(qkvRows + t * rowStride + D, position + t, keys + static_cast<std::int64_t>(t) * D);
        std::memcpy(values + static_cast<std::int64_t>(t) * D, qkvRows + t * rowStride + 2 * D, sizeof(float) * D);
    }
    float query[1024];
    for (std::int32_t t = 0; t < n; ++t) {
        rotate(qkvRows + t * rowStride, position + t, query);
        // The window ends at the frame's own entry, fill + t, and reaches back at most ring
        // entries. With attentionWindow 5 (ring 4), fill 3 and t 2: seen is 4, first is 1 and
        // count is 5, so entries 1 to 5 are used, which are cached rows 1 and 2 and new frames 0
        // to 2. Later frames of the block are never read.
        const std::int32_t seen = std::min(fill + t, ring);
        const std::int32_t first = std::max(fill + t - ring, 0);
        const std::int32_t count = seen + 1;
        auto keyAt = [&](std::int32_t e) {
            return e < fill ? keyRing + base + cacheOrder[e] : keys + static_cast<std::int64_t>(e - fill) * D;
        };
        for (std::int32_t i = 0; i < count; ++i) {
            if (i + kRowsAhead < count)
                prefetchRow(keyAt(first + i + kRowsAhead), D);
            keyOps().score(query, keyAt(first + i), headCount, hd, attentionScale, scores + i, count);
        }
        softmaxRows(scores, headCount, count);
        weightedValues(out + static_cast<std::int64_t>(t) * D, scores, count, headCount, hd, [&](std::int32_t i) {
            const std::int32_t e = first + i;
            return e < fill ? valueRing + base + cacheOrder[e] : values + static_cast<std::int64_t>(e - fill) * D;
        });
    }
    // Slots are written after every query, so a slot a new frame takes over still served
    // as an old key above.
    for (std::int32_t t = 0; t < n; ++t) {
        std::memcpy(keyRing + base + static_cast<std::int64_t>(slots[t]) * D, keys + static_cast<std::int64_t>(t) * D,
                    sizeof(float) * D);
        std::memcpy(valueRing + base + static_cast<std::int64_t>(slots[t]) * D,
                    values + static_cast<std::int64_t>(t) * D, sizeof(float) * D);
    }
}

// Runs the single-frame step for bands begin to end - 1. Bands write separate parts of the rings
// and of attnOut, so ranges can run in parallel, but scores is scratch and must not be shared:
// perThread selects a buffer by thread index. position, cacheOrder and frameSlots are read by each
// band and must stay unchanged until all ranges finish.
void cachedAttentionStepJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread)
{
    const auto* job = static_cast<const TimeAttentionJob*>(context);
    Engine& e = *job->engine;
    const std::int64_t D = e.modelDim;
    float* scores = job->perThread ? e.threadScores[thread].data() : e.stepScores.data();
    for (std::int32_t b = begin; b < end; ++b)
        e.cachedAttentionStep(e.qkvOut.data() + b * 3 * D, b, job->fill, e.keyCache[job->layer].data(),
                              e.valueCache[job->layer].data(), e.frameSlots[0], e.attnOut.data() + b * D, scores);
}

// The block counterpart of the job above, with the same rule for scratch, which here includes the
// new keys and values. qkvOut and attnOut are laid out band first, then frame, so band b starts at
// row b x n.
void cachedAttentionBlockJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread)
{
    const auto* job = static_cast<const TimeAttentionJob*>(context);
    Engine& e = *job->engine;
    const std::int64_t D = e.modelDim;
    const std::int64_t n = job->frames;
    float* scores = job->perThread ? e.threadScores[thread].data() : e.stepScores.data();
    float* keys = job->perThread ? e.threadNewKeys[thread].data() : e.newKeys.data();
    float* values = job->perThread ? e.threadNewValues[thread].data() : e.newValues.data();
    for (std::int32_t b = begin; b < end; ++b)
        e.cachedAttentionBlock(e.qkvOut.data() + b * n * 3 * D, b, job->frames, job->fill, e.frameSlots.data(),
                               e.keyCache[job->layer].data(), e.valueCache[job->layer].data(), keys, values, scores,
                               e.attnOut.data() + b * n * D);
}

// Does the same windowed attention through the general kernel: each band's cached rows and new
// frames are copied into one contiguous key and value list, and a mask replaces the per-frame
// window. It keeps the ring format of the cached kernels, with rotated keys and plain values at
// the same offsets.
void Engine::generalTimeAttention(std::int32_t layer, std::int32_t n, std::int32_t fill)
{
    const std::int32_t D = modelDim;
    const std::int32_t keysTotal = fill + n;
    const std::int64_t ring = attentionWindow - 1;
    float* keyRing = keyCache[layer].data();
    float* valueRing = valueCache[layer].data();
    timeKeys.resize(static_cast<std::size_t>(keysTotal) * D);
    timeValues.resize(static_cast<std::size_t>(keysTotal) * D);
    timeQueries.resize(static_cast<std::size_t>(n) * D);
    timeMask.resize(static_cast<std::size_t>(n) * keysTotal);
    // The mask depends only on frame distance, so one table serves all bands. back counts how many
    // frames key j lies behind query t; negative means a later frame. With attentionWindow 3, fill
    // 2 and n 2, the rows are 1 1 1 0 and 0 1 1 1.
    for (std::int32_t t = 0; t < n; ++t)
        for (std::int32_t j = 0; j < keysTotal; ++j) {
            const std::int32_t back = fill + t - j;
            timeMask[static_cast<std::size_t>(t) * keysTotal + j] = (back >= 0 && back < attentionWindow) ? 1 : 0;
        }
    for (std::int32_t b = 0; b < bandCount; ++b) {
        const std::int64_t base = b * ring * D;
        const float* rows = qkvOut.data() + static_cast<std::int64_t>(b) * n * 3 * D;
        std::fill(timeKeys.begin(), timeKeys.end(), 0.0f);
        std::fill(timeValues.begin(), timeValues.end(), 0.0f);
        // Copying in cacheOrder puts the oldest row first, which the mask relies on: it treats
        // list index j as a position in time.
        for (std::int32_t i = 0; i < fill; ++i) {
            std::memcpy(timeKeys.data() + static_cast<std::int64_t>(i) * D, keyRing + base + cacheOrder[i],
                        sizeof(float) * D);
            std::memcpy(timeValues.data() + static_cast<std::int64_t>(i) * D, valueRing + base + cacheOrder[i],
                        sizeof(float) * D);
        }
        for (std::int32_t t = 0; t < n; ++t) {
            const float* row = rows + static_cast<std::int64_t>(t) * 3 * D;
            rotate(row, position + t, timeQueries.data() + static_cast<std::int64_t>(t) * D);
            rotate(row + D, position + t, timeKeys.data() + static_cast<std::int64_t>(fill + t) * D);
            std::memcpy(timeValues.data() + static_cast<std::int64_t>(fill + t) * D, row + 2 * D, sizeof(float) * D);
        }
        attention(attnOut.data() + static_cast<std::int64_t>(b) * n * D, timeQueries.data(), timeKeys.data(),
                  timeValues.data(), n, keysTotal, attentionScale, headCount, headDim, timeMask.data(), timeScores,
                  D, D, D, D);
        // The keys are taken from timeKeys, where they are already rotated, because later calls
        // read the ring without rotating again. If two frames name the same slot, the later one
        // remains.
        for (std::int32_t t = 0; t < n; ++t) {
            std::memcpy(keyRing + base + static_cast<std::int64_t>(frameSlots[t]) * D,
                        timeKeys.data() + static_cast<std::int64_t>(fill + t) * D, sizeof(float) * D);
            std::memcpy(valueRing + base + static_cast<std::int64_t>(frameSlots[t]) * D,
                        timeValues.data() + static_cast<std::int64_t>(fill + t) * D, sizeof(float) * D);
        }
    }
}

}  // namespace kv6::nnrt
