// Average-linkage clustering by the nearest-neighbour chain, resumable at every unit.
#include "ui/edit/logic/HitClusterer.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit::logic {

namespace {

// A triangle over 4,096 rows holds 4096 x 4095 / 2 = 8,386,560 distances, exactly kCacheDoubles,
// so both cache kinds picked automatically stay within about 64 MiB.
constexpr std::size_t kTriangleLimit = 4096;
// Half of kCacheDoubles: the largest row count for which that many doubles still make two full
// rows, the fewest merge() can work with.
constexpr std::size_t kRowCacheLimit = 4193280;
constexpr std::size_t kCacheDoubles = 8386560;
constexpr double kScaleB = 0.2;
// Lies below the threshold of 1.0 used with block B, so one pair of rows of the same class is by
// itself close enough to join, however far apart its vectors are.
constexpr float kSameClassCap = 0.5f;

// Scales v to unit length; all zeros when its energy is 1e-30 or less.
void unitLength(double* v, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        sum += v[i] * v[i];
    // A silent row becomes all zeros instead of dividing by zero; its dot product with any row is
    // then 0 and its distance 1.
    const double k = sum > 1e-30 ? 1.0 / std::sqrt(sum) : 0.0;
    for (std::size_t i = 0; i < count; ++i)
        v[i] *= k;
}

double dot(const double* a, const double* b, std::size_t count)
{
    double s = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        s += a[i] * b[i];
    return s;
}

// K dot products of a with b[0..K-1], each summed in index order exactly as dot()
// sums it: the independent sums only keep more of the floating-point unit busy, so a
// value never depends on the batch it was worked out in.
template <std::size_t K>
void dotsShared(const double* a, const double* const* b, std::size_t count, double* out)
{
    double s[K] = {};
    for (std::size_t i = 0; i < count; ++i) {
        const double x = a[i];
#pragma GCC unroll 8
        for (std::size_t k = 0; k < K; ++k)
            s[k] += x * b[k][i];
    }
    for (std::size_t k = 0; k < K; ++k)
        out[k] = s[k];
}

// The same for K pairs (a[k], b[k]).
template <std::size_t K>
void dotsPaired(const double* const* a, const double* const* b, std::size_t count, double* out)
{
    double s[K] = {};
    for (std::size_t i = 0; i < count; ++i) {
#pragma GCC unroll 8
        for (std::size_t k = 0; k < K; ++k)
            s[k] += a[k][i] * b[k][i];
    }
    for (std::size_t k = 0; k < K; ++k)
        out[k] = s[k];
}

// count dot products of the pairs (a[k], b[k]), in batches; lanes past the end repeat
// the first pair.
template <std::size_t K>
void dotsOf(const double* const* a, const double* const* b, std::size_t pairs, std::size_t count, double* out)
{
    for (std::size_t at = 0; at < pairs; at += K) {
        const double* pa[K];
        const double* pb[K];
        bool shared = true;
        for (std::size_t k = 0; k < K; ++k) {
            // Padding with a real pair keeps the pointers valid and the batch width fixed. With K
            // = 8 and 3 pairs, lanes 3 to 7 repeat pair 0 and the copy loop below drops their
            // results.
            const std::size_t from = at + k < pairs ? at + k : at;
            pa[k] = a[from];
            pb[k] = b[from];
            shared = shared && pa[k] == pa[0];
        }
        double s[K];
        // A scan over plain vectors compares one cluster with many, so every left side is the same
        // pointer and is loaded once per index. Otherwise the batch is split into two halves,
        // which needs an even K.
        if (shared) {
            dotsShared<K>(pa[0], pb, count, s);
        } else {
            dotsPaired<K / 2>(pa, pb, count, s);
            dotsPaired<K / 2>(pa + K / 2, pb + K / 2, count, s + K / 2);
        }
        for (std::size_t k = 0; k < K && at + k < pairs; ++k)
            out[at + k] = s[k];
    }
}

}  // namespace

void HitClusterer::clear()
{
    // Assigning a fresh object resets all fields, including any added later, so whatever must
    // outlive a pass has to be saved here and put back. The lent buffers are among them because
    // setUp() clears first and allocates afterwards.
    const CacheMode keepMode = cacheOverride;
    const std::size_t keepSlots = rowSlotsOverride;
    const bool keepSliced = slicedSetUp;
    std::vector<Buffer> keepSpare = std::move(spare_);
    *this = HitClusterer();
    cacheOverride = keepMode;
    rowSlotsOverride = keepSlots;
    slicedSetUp = keepSliced;
    spare_ = std::move(keepSpare);
}

void HitClusterer::reset()
{
    clear();
    spare_.clear();
}

void HitClusterer::passStorageTo(HitClusterer& next)
{
    // Buffers lent earlier and not used are dropped, so next holds those of one pass at most. The
    // reset at the end has to follow the moves, or it would free the memory being lent.
    next.spare_.clear();
    for (auto [data, size] : {std::pair{&vecA_, sizeA_}, std::pair{&vecB_, sizeB_}, std::pair{&triangle_, sizeTriangle_},
                              std::pair{&slotRows_, sizeSlots_}})
        if (*data != nullptr)
            next.spare_.push_back({std::move(*data), size});
    reset();
}

// The returned memory is not initialised: a new buffer holds indeterminate values and a lent one
// those of the earlier pass. Callers must write an entry, or mark it unknown, before reading it.
std::unique_ptr<double[]> HitClusterer::allocate(std::size_t need, std::size_t& size, bool* lent)
{
    // Passes over the same rows need the same sizes; a larger buffer is not taken, as it
    // would leave the one it could have served to be allocated anew.
    size = need;
    for (std::size_t i = 0; i < spare_.size(); ++i)
        if (spare_[i].size == need) {
            std::unique_ptr<double[]> data = std::move(spare_[i].data);
            spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(i));
            if (lent != nullptr)
                *lent = true;
            return data;
        }
    return std::unique_ptr<double[]>(new double[need]);
}

void HitClusterer::setUp(std::span<const float> matrix, std::size_t seed, bool clusterAll, std::size_t blockBColumn,
                         std::size_t blockBWidth, double scaleA, double crossClassFactor, std::size_t classColumn,
                         const std::vector<std::uint8_t>* mask)
{
    clear();
    n_ = matrix.size() / kFeatureWidth;
    seed_ = seed;
    clusterAll_ = clusterAll;
    // A block that would run past the end of a row is switched off, and the pass falls back to the
    // spectrum alone.
    widthB_ = blockBColumn + blockBWidth <= kFeatureWidth ? blockBWidth : 0;
    scaleA_ = scaleA;
    crossFactor_ = crossClassFactor;
    // With block B, pairRule() has already divided each distance by its scale, so 1.0 is the
    // limit. Without it the raw cosine distance is compared, and scaleA itself is the limit.
    threshold_ = widthB_ > 0 ? 1.0 : scaleA;
    // An empty matrix or a seed out of range leaves a finished pass with empty labels, and step()
    // then does nothing.
    finished_ = n_ == 0 || seed_ >= n_;
    if (finished_) {
        spare_.clear();
        return;
    }
    // Only a view is kept; prepare() reads the rows through it and lets go of it when done.
    source_ = matrix;
    columnB_ = blockBColumn;
    classColumn_ = classColumn > 0 && classColumn + kClassCount <= kFeatureWidth ? classColumn : 0;
    if (mask != nullptr && mask->size() == n_)
        mask_ = *mask;
    cls_.assign(n_, -1);
    vecA_ = allocate(n_ * kSpectrumWidth, sizeA_);
    // At least one double, so that taking the address of row 0 stays valid when block B is off.
    vecB_ = allocate(std::max<std::size_t>(1, n_ * widthB_), sizeB_);
    const std::size_t n = n_;
    mode_ = cacheOverride != CacheMode::automatic ? cacheOverride
            : n < 2                               ? CacheMode::none
            : n <= kTriangleLimit                 ? CacheMode::triangle
            : n <= kRowCacheLimit                 ? CacheMode::rows
                                                  : CacheMode::none;
    // Applies to an override too: one row has no pairs, and the slot clamp below needs an upper
    // bound of at least 2.
    if (n < 2)
        mode_ = CacheMode::none;
    if (mode_ == CacheMode::triangle) {
        const std::size_t pairs = n * (n - 1) / 2;
        bool lent = false;
        triangle_ = allocate(pairs, sizeTriangle_, &lent);
        // A lent triangle is in memory already; a new one is touched page by page as
        // the rows are prepared, so that the first scans do not stall on its pages.
        touched_ = lent ? pairs : 0;
        // One bit per pair, all clear, which is what hides the stale values of a lent triangle.
        triangleKnown_.assign(pairs / 64 + 1, 0);
    } else if (mode_ == CacheMode::rows) {
        slots_ = rowSlotsOverride > 0 ? rowSlotsOverride : kCacheDoubles / n;
        // merge() needs the rows of both clusters at once, hence the minimum of 2; more than n
        // slots could never be filled. With 10,000 rows the automatic count is 8,386,560 / 10,000
        // = 838.
        slots_ = std::clamp<std::size_t>(slots_, 2, n);
        slotRows_ = allocate(slots_ * n, sizeSlots_);
        slotOf_.assign(n, -1);
        clusterOf_.assign(slots_, -1);
        stamp_.assign(slots_, 0);
    }
    mean_.assign(kSpectrumWidth, 0.0);
    preparing_ = true;
    if (!slicedSetUp) {
        std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
        prepare(all);
    }
}

// Must be finished before the first store(), since it writes zeros over entries. prepare() sees to
// that by completing it before the chain starts; the zeros are never taken for distances because
// their known bits are still clear.
void HitClusterer::touchTriangle(std::size_t upTo)
{
    if (mode_ != CacheMode::triangle)
        return;
    // One write per page is enough for the system to map it.
    constexpr std::size_t kPageDoubles = 4096 / sizeof(double);
    for (upTo = std::min(upTo, sizeTriangle_); touched_ < upTo; touched_ += kPageDoubles)
        triangle_[touched_] = 0.0;
}

void HitClusterer::prepareRow(std::size_t r)
{
    const float* row = &source_[r * kFeatureWidth];
    if (classColumn_ > 0) {
        const float* p = row + classColumn_;
        std::size_t arg = 0;
        for (std::size_t k = 1; k < kClassCount; ++k)
            if (p[k] > p[arg])
                arg = k;
        // Needs a clear winner: a top probability of 0.85 at index 2 gives class 2, while exactly
        // 0.8f gives -1. Index 6 takes part in the comparison but never becomes a class, so a row
        // dominated by it counts as unclassified.
        cls_[r] = p[arg] > 0.8f && arg < 6 ? static_cast<int>(arg) : -1;
    }
    double* v = &vecA_[r * kSpectrumWidth];
    for (std::size_t c = 0; c < kSpectrumWidth; ++c)
        v[c] = static_cast<double>(row[c]);
    unitLength(v, kSpectrumWidth);
    // Summed after scaling to unit length, so a loud hit does not outweigh a quiet one in the
    // column means. Negative values count as 0, which keeps the later square root defined.
    for (std::size_t c = 0; c < kSpectrumWidth; ++c)
        mean_[c] += std::max(v[c], 0.0);
    if (widthB_ > 0) {
        double* b = &vecB_[r * widthB_];
        for (std::size_t c = 0; c < widthB_; ++c)
            b[c] = static_cast<double>(row[columnB_ + c]);
        unitLength(b, widthB_);
    }
}

// Two passes over the rows, resumable between any two of them through prepPhase_ and prepRow_. The
// second cannot start early, since the column weights depend on the sums of all rows. The budget
// is taken by reference, so step() goes on clustering with what is left.
void HitClusterer::prepare(std::uint64_t& budget)
{
    const std::size_t n = n_;
    // Rows first: classes, unit vectors and the column sums of the whitening.
    while (prepPhase_ == 0) {
        if (prepRow_ == n) {
            // A column that is loud on average weighs no more than a quiet one, but no
            // column is lifted by more than the floor allows.
            double largest = 0.0;
            for (double& m : mean_) {
                m /= static_cast<double>(n);
                largest = std::max(largest, m);
            }
            // With a largest mean of 0.04 the floor is 0.002, so weights run from 1 / sqrt(0.04) =
            // 5 to about 22.4. The 1e-20 keeps them finite when every row is silent.
            const double floor = std::max(1e-20, 0.05 * largest);
            for (double& m : mean_)
                m = 1.0 / std::sqrt(std::max(floor, m));
            prepPhase_ = 1;
            prepRow_ = 0;
            break;
        }
        if (budget == 0)
            return;
        // The cost is capped at what is left, so the unsigned budget cannot wrap; a row is
        // prepared whole even if only one unit remains.
        budget -= std::min(budget, kPrepareUnits);
        prepareRow(prepRow_++);
        // Spreads the page mapping evenly over both passes: with 4,096 rows that is 8,386,560 /
        // 8,192 = 1,023 doubles per row, about two pages. The rounding remainder is mapped after
        // the second pass.
        touchTriangle(sizeTriangle_ / (2 * n) * prepRow_);
    }
    while (prepRow_ < n) {
        if (budget == 0)
            return;
        budget -= std::min(budget, kPrepareUnits);
        double* v = &vecA_[prepRow_ * kSpectrumWidth];
        for (std::size_t c = 0; c < kSpectrumWidth; ++c)
            v[c] *= mean_[c];
        // Weighting changed the lengths, and the distance 1 - dot is a cosine distance only
        // between unit vectors.
        unitLength(v, kSpectrumWidth);
        ++prepRow_;
        touchTriangle(sizeTriangle_ / (2 * n) * (n + prepRow_));
    }

    // Every row starts as a cluster of its own. A cluster is named by its first member; next_
    // links its members, with n as the end mark, and last_ holds its tail. A size of 0 means the
    // cluster no longer takes part.
    size_.assign(n, 1);
    next_.assign(n, static_cast<std::uint32_t>(n));
    last_.resize(n);
    for (std::size_t r = 0; r < n; ++r)
        last_[r] = static_cast<std::uint32_t>(r);
    seedFlag_.assign(n, 0);
    seedFlag_[seed_] = 1;
    label_.assign(n, static_cast<std::uint32_t>(n));
    inSeed_.assign(n, 0);

    touchTriangle(sizeTriangle_);
    // Masked rows are retired before the start: scans skip them and their label stays n. The seed
    // takes part whatever its mask says.
    if (mask_.size() == n)
        for (std::size_t r = 0; r < n; ++r)
            if (r != seed_ && mask_[r] == 0) {
                size_[r] = 0;
                ++steps_;
            }
    // Starting from the seed keeps its cluster at the bottom of the chain until it is finalised,
    // so a pass without clusterAll_ can stop there.
    chain_.push_back(static_cast<std::uint32_t>(seed_));
    spare_.clear();
    preparing_ = false;
    source_ = {};
    mean_ = {};
    mask_ = {};
}

std::size_t HitClusterer::triangleIndex(std::size_t p, std::size_t q) const
{
    if (p > q)
        std::swap(p, q);
    // Pairs are stored row by row without the diagonal. For n = 4, (1, 3) gives 1 x 6 / 2 + 1 = 4,
    // after (0,1), (0,2), (0,3) and (1,2). p and q must differ, or the unsigned subtraction wraps.
    return p * (2 * n_ - p - 1) / 2 + (q - p - 1);
}

// NaN means not known, and the caller has to compute the distance. In row mode either cluster's
// slot can answer, which relies on store() writing both.
double HitClusterer::cached(std::size_t p, std::size_t q) const
{
    if (mode_ == CacheMode::triangle) {
        const std::size_t i = triangleIndex(p, q);
        return (triangleKnown_[i / 64] >> (i % 64) & 1u) != 0 ? triangle_[i] : kNaN;
    }
    if (mode_ == CacheMode::rows) {
        if (slotOf_[p] >= 0)
            return slotRows_[static_cast<std::size_t>(slotOf_[p]) * n_ + q];
        if (slotOf_[q] >= 0)
            return slotRows_[static_cast<std::size_t>(slotOf_[q]) * n_ + p];
    }
    return kNaN;
}

// Storing NaN forgets a distance, which merge() uses when one of its inputs is unknown. In row
// mode a pair with neither cluster in a slot is not kept at all.
void HitClusterer::store(std::size_t p, std::size_t q, double d)
{
    if (mode_ == CacheMode::triangle) {
        const std::size_t i = triangleIndex(p, q);
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        if (std::isnan(d)) {
            triangleKnown_[i / 64] &= ~bit;
        } else {
            triangleKnown_[i / 64] |= bit;
            triangle_[i] = d;
        }
    } else if (mode_ == CacheMode::rows) {
        if (slotOf_[p] >= 0)
            slotRows_[static_cast<std::size_t>(slotOf_[p]) * n_ + q] = d;
        if (slotOf_[q] >= 0)
            slotRows_[static_cast<std::size_t>(slotOf_[q]) * n_ + p] = d;
    }
}

void HitClusterer::fetchCacheRow(std::size_t cluster, std::size_t keep)
{
    if (mode_ != CacheMode::rows)
        return;
    ++clock_;
    if (slotOf_[cluster] >= 0) {
        stamp_[static_cast<std::size_t>(slotOf_[cluster])] = clock_;
        return;
    }
    std::size_t slot = slots_;
    for (std::size_t s = 0; s < slots_; ++s)
        if (clusterOf_[s] < 0) {
            slot = s;
            break;
        }
    if (slot == slots_) {
        // Passing n_ as keep protects nothing. Otherwise the least recently used slot other than
        // keep's goes, and at least two slots guarantee that one is found.
        const std::int32_t keepSlot = keep < n_ ? slotOf_[keep] : -1;
        for (std::size_t s = 0; s < slots_; ++s) {
            if (static_cast<std::int32_t>(s) == keepSlot)
                continue;
            if (slot == slots_ || stamp_[s] < stamp_[slot])
                slot = s;
        }
        slotOf_[static_cast<std::size_t>(clusterOf_[slot])] = -1;
    }
    double* row = slotRows_.get() + slot * n_;
    std::fill(row, row + n_, kNaN);
    // Distances already held in other clusters' rows are copied across by symmetry. Without this
    // the new row's NaN would hide them, as cached() looks in the first cluster's row and does not
    // go on to the second.
    for (std::size_t s = 0; s < slots_; ++s)
        if (s != slot && clusterOf_[s] >= 0)
            row[static_cast<std::size_t>(clusterOf_[s])] = slotRows_[s * n_ + cluster];
    clusterOf_[slot] = static_cast<std::int32_t>(cluster);
    slotOf_[cluster] = static_cast<std::int32_t>(slot);
    stamp_[slot] = clock_;
}

void HitClusterer::releaseSlot(std::size_t cluster)
{
    if (mode_ != CacheMode::rows || slotOf_[cluster] < 0)
        return;
    clusterOf_[static_cast<std::size_t>(slotOf_[cluster])] = -1;
    slotOf_[cluster] = -1;
}

float HitClusterer::pairDistance(std::size_t p, std::size_t q) const
{
    return pairRule(dot(&vecA_[p * kSpectrumWidth], &vecA_[q * kSpectrumWidth], kSpectrumWidth),
                    dot(&vecB_[p * widthB_], &vecB_[q * widthB_], widthB_), p, q);
}

float HitClusterer::pairRule(double dotA, double dotB, std::size_t p, std::size_t q) const
{
    // Rounding can lift the dot product of two unit vectors slightly above 1; the clamp prevents a
    // negative distance.
    const double dA = std::clamp(1.0 - dotA, 0.0, 2.0);
    const double dB = std::clamp(1.0 - dotB, 0.0, 2.0);
    // Being close in either block is enough. With scaleA 0.08 and both dot products 0.9, the
    // spectrum gives 0.1 / 0.08 = 1.25 and block B 0.1 / 0.2 = 0.5, so the result is 0.5. Two
    // different known classes then multiply it by the cross-class factor; an unknown class on
    // either side leaves it as it is.
    float s = std::min(static_cast<float>(dA) / static_cast<float>(scaleA_), static_cast<float>(dB) / static_cast<float>(kScaleB));
    const int cp = cls_[p], cq = cls_[q];
    if (cp != -1) {
        if (cq == cp)
            s = std::min(s, kSameClassCap);
        else if (cq != -1)
            s *= static_cast<float>(crossFactor_);
    }
    return s;
}

// Follows the same order, skips and unit costs as step(), and the two should be changed together.
// A wrong forecast costs time but not correctness, because upcoming() checks the pair before using
// a value.
void HitClusterer::fillAhead(std::uint32_t p, std::uint32_t q, std::uint64_t left)
{
    // Walks the scan ahead as step() will walk it, spending the same units, and notes
    // the distances it will have to work out.
    std::size_t count = 0;
    ahead_[count++] = {p, q, 0.0};
    const std::size_t d = chain_.back();
    std::size_t j = scanNext_;
    std::uint32_t sp = p, sq = q;
    // Returns true once the candidate's member pairs are exhausted, false when the batch is full
    // or the units run out. sp and sq carry the position from call to call.
    const auto pairsOf = [&](std::size_t candidate) {
        // The member pairs after (sp, sq) of D and the candidate.
        for (;;) {
            sq = next_[sq];
            if (sq >= n_) {
                sq = static_cast<std::uint32_t>(candidate);
                sp = next_[sp];
                if (sp >= n_)
                    return true;
            }
            if (left == 0 || count == kAhead)
                return false;
            --left;
            ahead_[count++] = {sp, sq, 0.0};
        }
    };
    // With block B the scan may be part-way through candidate j, so its remaining pairs come
    // first.
    if (widthB_ == 0 || pairsOf(j))
        for (++j; j < n_ && count < kAhead && left > 0; ++j) {
            if (j == d || size_[j] == 0)
                continue;
            --left;
            if (!std::isnan(cached(d, j)))
                continue;
            if (widthB_ == 0) {
                ahead_[count++] = {static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(j), 0.0};
                continue;
            }
            if (left == 0)
                break;
            --left;
            sp = static_cast<std::uint32_t>(d);
            sq = static_cast<std::uint32_t>(j);
            ahead_[count++] = {sp, sq, 0.0};
            if (!pairsOf(j))
                break;
        }

    const double* a[kAhead] = {};
    const double* b[kAhead] = {};
    double dotA[kAhead], dotB[kAhead];
    for (std::size_t k = 0; k < count; ++k) {
        a[k] = &vecA_[ahead_[k].p * kSpectrumWidth];
        b[k] = &vecA_[ahead_[k].q * kSpectrumWidth];
    }
    dotsOf<kAhead>(a, b, count, kSpectrumWidth, dotA);
    // Without block B the value is the unscaled distance, matching the threshold of scaleA.
    if (widthB_ == 0) {
        for (std::size_t k = 0; k < count; ++k)
            ahead_[k].value = std::clamp(1.0 - dotA[k], 0.0, 2.0);
    } else {
        for (std::size_t k = 0; k < count; ++k) {
            a[k] = &vecB_[ahead_[k].p * widthB_];
            b[k] = &vecB_[ahead_[k].q * widthB_];
        }
        dotsOf<kAhead>(a, b, count, widthB_, dotB);
        for (std::size_t k = 0; k < count; ++k)
            ahead_[k].value = static_cast<double>(pairRule(dotA[k], dotB[k], ahead_[k].p, ahead_[k].q));
    }
    aheadAt_ = 0;
    aheadEnd_ = count;
}

double HitClusterer::upcoming(std::uint32_t p, std::uint32_t q, std::uint64_t left)
{
    if (aheadAt_ == aheadEnd_ || ahead_[aheadAt_].p != p || ahead_[aheadAt_].q != q)
        fillAhead(p, q, left);
    return ahead_[aheadAt_++].value;
}

// Called when no other cluster lies within the threshold. The members get d as their label, and
// the cluster retires with size 0. If it holds the seed and only that cluster is wanted, the pass
// ends here and rows not finalised keep the label n.
void HitClusterer::finalise(std::size_t d)
{
    ++steps_;
    const bool holdsSeed = seedFlag_[d] != 0;
    for (std::uint32_t m = static_cast<std::uint32_t>(d); m < n_; m = next_[m]) {
        label_[m] = static_cast<std::uint32_t>(d);
        if (holdsSeed)
            inSeed_[m] = 1;
    }
    if (holdsSeed && !clusterAll_) {
        finished_ = true;
        return;
    }
    size_[d] = 0;
    releaseSlot(d);
    chain_.pop_back();
}

// Merges d into e, the entry below it on the chain. The distance update has to come first: it
// needs both old sizes and, in row mode, d's slot.
void HitClusterer::merge(std::size_t d, std::size_t e, double distance)
{
    const double sd = size_[d], se = size_[e], total = sd + se;
    if (mode_ == CacheMode::rows) {
        fetchCacheRow(d, e);
        fetchCacheRow(e, d);
    }
    if (mode_ != CacheMode::none)
        for (std::size_t k = 0; k < n_; ++k) {
            if (k == d || k == e || size_[k] == 0)
                continue;
            // The average-linkage update, weighted by member counts: with sizes 1 and 3 and
            // distances 0.4 and 0.2, the new distance is (0.4 + 0.6) / 4 = 0.25, with no vectors
            // read.
            const double a = cached(k, d), b = cached(k, e);
            // A NaN operand stays NaN: that distance is computed afresh when needed.
            store(k, e, (a * sd + b * se) / total);
        }
    // For plain vectors, 1 minus the dot product of two cluster means equals the average over all
    // member pairs, so one product replaces them all. The mean must therefore not be scaled back
    // to unit length. The block-B rule takes a minimum per pair and has no such shortcut.
    if (widthB_ == 0) {
        double* ve = &vecA_[e * kSpectrumWidth];
        const double* vd = &vecA_[d * kSpectrumWidth];
        for (std::size_t c = 0; c < kSpectrumWidth; ++c)
            ve[c] = (vd[c] * sd + ve[c] * se) / total;
    }
    merges_.push_back({static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(e), distance});
    size_[e] += size_[d];
    size_[d] = 0;
    seedFlag_[e] |= seedFlag_[d];
    // Appends d's whole member list to e's tail in constant time, which works because d is the
    // head of its own list.
    next_[last_[e]] = static_cast<std::uint32_t>(d);
    last_[e] = last_[d];
    releaseSlot(d);
    ++steps_;
    // Both ends leave the chain, and the entry now on top is scanned again. If nothing is left,
    // the merged cluster starts the chain anew, so the seed's cluster keeps growing.
    chain_.pop_back();
    chain_.pop_back();
    if (chain_.empty())
        chain_.push_back(static_cast<std::uint32_t>(e));
}

void HitClusterer::step(std::uint64_t budget)
{
    if (preparing_ && !finished_) {
        prepare(budget);
        if (preparing_)
            return;
    }
    while (budget > 0 && !finished_) {
        if (chain_.empty()) {
            // Never has to move back, since a size that reached 0 stays 0.
            while (lowestActive_ < n_ && size_[lowestActive_] == 0)
                ++lowestActive_;
            if (lowestActive_ == n_) {
                finished_ = true;
                return;
            }
            chain_.push_back(static_cast<std::uint32_t>(lowestActive_));
        }
        const std::size_t d = chain_.back();
        const std::size_t below = chain_.size() >= 2 ? chain_[chain_.size() - 2] : n_;
        if (!scanning_) {
            scanning_ = true;
            scanNext_ = 0;
            // Values worked out ahead belong to one scan: a merge in between may have changed a
            // cluster's vector or member list.
            aheadAt_ = aheadEnd_ = 0;
            best_ = kInf;
            bestIndex_ = n_;
            fetchCacheRow(d, n_);
        }
        while (scanNext_ < n_) {
            const std::size_t j = scanNext_;
            if (j == d || size_[j] == 0) {
                ++scanNext_;
                continue;
            }
            double dist;
            // The candidate's own unit was paid before the interruption, and pairSum_ holds the
            // sum so far, so the scan goes straight back to the member pairs.
            if (pairActive_ && pairCandidate_ == j) {
                dist = kNaN;  // resumed below
            } else {
                // Returning here leaves scanning_, scanNext_ and the best so far in place, and the
                // next call continues with this candidate. The result does not depend on how the
                // budget is sliced.
                if (budget == 0)
                    return;
                --budget;
                dist = cached(d, j);
                if (std::isnan(dist)) {
                    if (widthB_ == 0) {
                        dist = upcoming(static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(j), budget);
                        ++evaluations_;
                        store(d, j, dist);
                    } else {
                        pairActive_ = true;
                        pairCandidate_ = j;
                        pairP_ = static_cast<std::uint32_t>(d);
                        pairQ_ = static_cast<std::uint32_t>(j);
                        pairSum_ = 0.0;
                    }
                }
            }
            if (pairActive_) {
                while (pairP_ < n_) {
                    if (budget == 0)
                        return;
                    --budget;
                    pairSum_ += upcoming(pairP_, pairQ_, budget);
                    pairQ_ = next_[pairQ_];
                    if (pairQ_ >= n_) {
                        pairQ_ = static_cast<std::uint32_t>(j);
                        pairP_ = next_[pairP_];
                    }
                }
                pairActive_ = false;
                // The mean over all member pairs, for instance 3 x 4 = 12 of them.
                dist = pairSum_ / (static_cast<double>(size_[d]) * static_cast<double>(size_[j]));
                ++evaluations_;
                store(d, j, dist);
            }
            // On a tie the cluster below wins, so two mutual neighbours merge instead of the chain
            // running round in circles among equal distances. Among other ties the lowest index
            // stays.
            if (dist < best_ || (dist == best_ && j == below)) {
                best_ = dist;
                bestIndex_ = j;
            }
            ++scanNext_;
        }
        scanning_ = false;
        // Beyond the threshold the cluster is complete. If the nearest is the entry below, the two
        // are each other's nearest and merge; otherwise the chain grows by the nearer cluster,
        // which is scanned next.
        if (bestIndex_ == n_ || best_ > threshold_)
            finalise(d);
        else if (bestIndex_ == below)
            merge(d, below, best_);
        else
            chain_.push_back(static_cast<std::uint32_t>(bestIndex_));
    }
}

}  // namespace kv6::ui::edit::logic
