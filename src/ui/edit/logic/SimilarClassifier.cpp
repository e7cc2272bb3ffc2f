// The similar-hit classifier's stages, each resumable at its cursor.
#include "ui/edit/logic/SimilarClassifier.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

namespace kv6::ui::edit::logic {

namespace {

// Classifies the rows of a feature matrix against one seed row in five stages and leaves the rows
// that belong with the seed in ascending order. setUp accepts the data, then repeated step calls
// drive first, second and sometimes refine, each taking over the previous one's storage. Between
// the first two passes, summarise and reviewStep rewrite class and embedding columns inside
// matrix_, so the second pass clusters on corrected rows. cursor_, inner_ and the best distances
// hold the place within a stage between calls. seedCluster then either finishes with the seed's
// cluster, whole or trimmed, or starts refine for the last word.
constexpr int kKick = 0, kSnare = 1, kToms = 3, kOther = 6;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Scales v to length 1 so that a dot product of two such vectors is their cosine. A vector with
// almost no energy becomes all zeros instead of being divided by nearly nothing; its
// profileDistance to anything is then 1.
template <std::size_t N>
void unitLength(std::array<float, N>& v)
{
    double sum = 0.0;
    for (float x : v)
        sum += static_cast<double>(x) * static_cast<double>(x);
    const double k = sum > 1e-30 ? 1.0 / std::sqrt(sum) : 0.0;
    for (float& x : v)
        x = static_cast<float>(static_cast<double>(x) * k);
}

// The first index of the largest of the seven probabilities.
int argmaxClass(const float* p)
{
    int arg = 0;
    // The strict comparison keeps the lower index on a tie.
    for (int k = 1; k < static_cast<int>(kClassCount); ++k)
        if (p[k] > p[arg])
            arg = k;
    return arg;
}

// Puts the k-th smallest of v[0..n) at v[k], the smaller ones before it and the
// larger ones after it. Quickselect with a partition free of data-dependent branches,
// which a cluster's hundreds of similar values would mispredict; std::nth_element
// takes over where a range shrinks too slowly (many equal values).
template <typename T>
void selectNth(T* v, std::size_t n, std::size_t k)
{
    std::size_t lo = 0, hi = n;
    // Index k stays inside [lo, hi) throughout. Ranges of 16 or fewer values are left to the
    // insertion sort below.
    while (hi - lo > 16) {
        const std::size_t mid = lo + (hi - lo) / 2, last = hi - 1;
        // These three swaps order the first, middle and last value, so the middle one is their
        // median; it is then parked at the end as the pivot, out of the partition's way.
        if (v[mid] < v[lo])
            std::swap(v[mid], v[lo]);
        if (v[last] < v[mid])
            std::swap(v[last], v[mid]);
        if (v[mid] < v[lo])
            std::swap(v[mid], v[lo]);
        std::swap(v[mid], v[last]);
        const T pivot = v[last];
        std::size_t store = lo;
        // Before each turn, v[lo..store) is below the pivot and v[store..i) is not. The exchange
        // is done for every value and only the advance of store depends on the comparison, which
        // needs no branch. Values equal to the pivot land on the right.
        for (std::size_t i = lo; i < last; ++i) {
            const T x = v[i];
            v[i] = v[store];
            v[store] = x;
            store += x < pivot ? 1 : 0;
        }
        std::swap(v[store], v[last]);
        // The pivot now sits at its sorted position, so if that is k the work is done.
        if (store == k)
            return;
        const std::size_t before = hi - lo;
        if (k < store)
            hi = store;
        else
            lo = store + 1;
        // Gives up when a round removed less than a sixteenth of the range. With 64 equal values
        // store stays at lo and 63 remain: 16 * 63 = 1008 exceeds 15 * 64 = 960, so nth_element
        // finishes the job.
        if (16 * (hi - lo) > 15 * before) {
            std::nth_element(v + lo, v + k, v + hi);
            return;
        }
    }
    // Sorting the short rest puts v[k] in place too, since everything outside [lo, hi) is already
    // on its correct side.
    for (std::size_t i = lo + 1; i < hi; ++i)
        for (std::size_t j = i; j > lo && v[j] < v[j - 1]; --j)
            std::swap(v[j], v[j - 1]);
}

// The median of v[0..c), which it reorders; NaN for an empty range. Callers that still need the
// original order must pass a copy.
template <typename T>
double middlesOf(T* v, std::size_t c)
{
    if (c == 0)
        return kNaN;
    selectNth(v, c, c / 2);
    if (c % 2 == 1)
        return static_cast<double>(v[c / 2]);
    // After the selection the lower half sits before c / 2, so its maximum is the lower middle.
    // For 4, 1, 3, 2 the selected value is 3, the maximum before it 2, and the result 2.5.
    return 0.5 * (static_cast<double>(v[c / 2]) + static_cast<double>(*std::max_element(v, v + c / 2)));
}

}  // namespace

// Selection instead of a sort: a large cluster's 186 medians stay within one step.
double meanOfMiddles(std::vector<double>& values)
{
    return middlesOf(values.data(), values.size());
}

// For 1, 2, 3, 4 this gives 3 where meanOfMiddles gives 2.5. The result is always one of the
// values, so a test for "at or above it" matches at least one of them.
double upperMiddle(std::vector<double>& values)
{
    if (values.empty())
        return kNaN;
    selectNth(values.data(), values.size(), values.size() / 2);
    return values[values.size() / 2];
}

double profileDistance(const std::array<float, kProfileWidth>& a, const std::array<float, kProfileWidth>& b)
{
    double s = 0.0;
    for (std::size_t i = 0; i < kProfileWidth; ++i)
        s += static_cast<double>(a[i]) * static_cast<double>(b[i]);
    // Rounding can carry the dot product of two equal unit profiles slightly past 1; the clamp
    // keeps the distance from going negative.
    return std::clamp(1.0 - s, 0.0, 2.0);
}

namespace {

// The conditions both setUp overloads share. The pointer, emptiness and whole-row tests come
// before the scan of the values. A NaN let through would make the later comparisons, and so
// selections and minima, meaningless.
bool judgeable(const float* prototypes, std::span<const float> matrix, std::size_t seedRow)
{
    if (prototypes == nullptr || matrix.empty() || matrix.size() % kFeatureWidth != 0 ||
        seedRow >= matrix.size() / kFeatureWidth)
        return false;
    for (float v : matrix)
        if (!std::isfinite(v))
            return false;
    return true;
}

}  // namespace

bool SimilarClassifier::setUp(std::span<const float> matrix, std::size_t seedRow, std::span<const std::uint32_t> levelWords)
{
    // Judged before copying, so that a refused matrix costs no allocation. Only an idle classifier
    // is accepted, and no step leads back to idle: an object serves one successful setUp.
    if (state_ != State::idle || !judgeable(prototypes_, matrix, seedRow))
        return false;
    return setUp(std::vector<float>(matrix.begin(), matrix.end()), seedRow, levelWords);
}

bool SimilarClassifier::setUp(std::vector<float>&& matrix, std::size_t seedRow, std::span<const std::uint32_t> levelWords)
{
    if (state_ != State::idle || !judgeable(prototypes_, matrix, seedRow))
        return false;
    // The row count is taken and all checks are made before the move, which empties the caller's
    // vector.
    const std::size_t rows = matrix.size() / kFeatureWidth;
    matrix_ = std::move(matrix);
    rows_ = rows;
    seed_ = seedRow;
    // Passes 0 as embedding column and width, where the later passes name the real ones: this pass
    // groups by spectrum alone.
    first.setUp(matrix_, 0, true, 0, 0, 0.08, 1.0, 0, nullptr);
    levels_.clear();
    // With any other count levels_ stays empty, and seedCluster later returns the seed's cluster
    // without the level tests.
    if (levelWords.size() == rows) {
        levels_.resize(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            const float level = std::bit_cast<float>(levelWords[r]);
            // Amplitude to decibels: 1.0 gives 0 dB and 0.1 gives -20 dB. Zero, negative, infinite
            // and NaN levels become NaN, which the later code reads as "no level".
            levels_[r] = level > 0.0f && std::isfinite(level) ? 20.0 * std::log10(static_cast<double>(level)) : kNaN;
        }
    }
    state_ = State::running;
    stage_ = 1;
    return true;
}

// The running stages share the first 95 %: 35 parts for the first pass, 10 for the summaries, 10
// for the review and 45 for the second pass. Refining fills the last 5 %. Halfway through the
// second pass this is (0.225 + 0.55) * 0.95, about 0.74. When no refining is needed the value
// jumps to 1.
double SimilarClassifier::progress() const
{
    const double rows = static_cast<double>(rows_);
    const double clusters = static_cast<double>(clusters_.size());
    switch (state_) {
        case State::idle:
        case State::done: return 1.0;
        case State::refining: {
            const double g = refine.finished() || rows_ == 0 ? 1.0 : static_cast<double>(refine.stepCount()) / rows;
            return g * 0.05 + 0.95;
        }
        case State::running: break;
    }
    switch (stage_) {
        case 1:
            if (first.finished())
                return 0.35 * 0.95;
            return rows_ == 0 ? 0.0 : static_cast<double>(first.stepCount()) / rows * 0.35 * 0.95;
        case 2: return ((clusters > 0 ? static_cast<double>(cursor_) * 0.1 / clusters : 0.0) + 0.35) * 0.95;
        case 3:
            // cursor_ runs through five passes over the clusters here, hence the divisor of 5 *
            // clusters.
            return ((clusters > 0 ? static_cast<double>(cursor_) * 0.1 / (5.0 * clusters) : 0.0) + 0.45) * 0.95;
        case 4: {
            const double f = second.finished() ? 1.0 : rows_ == 0 ? 0.0 : static_cast<double>(second.stepCount()) / rows;
            return (f * 0.45 + 0.55) * 0.95;
        }
        default: return 0.95;
    }
}

bool SimilarClassifier::step(std::uint64_t budget)
{
    switch (state_) {
        case State::idle:
        case State::done: return false;
        case State::refining:
            refine.step(budget);
            if (refine.finished()) {
                std::vector<std::uint32_t> rows;
                // A reference into refine, so the flags are read out before its storage is handed
                // on. Walking them by index yields ascending rows.
                const auto& flags = refine.inSeedCluster();
                for (std::size_t r = 0; r < flags.size(); ++r)
                    if (flags[r] != 0)
                        rows.push_back(static_cast<std::uint32_t>(r));
                evaluations_ += refine.distanceCount();
                refine.passStorageTo(second);
                finish(std::move(rows));
            }
            return state_ != State::done;
        case State::running: break;
    }
    switch (stage_) {
        case 1:
            first.step(budget);
            if (first.finished())
                finishFirstPass();
            break;
        case 2: {
            // One cluster is charged as 1024 units, so a budget of 5000 summarises four. At least
            // one is done per call, so that a small budget still makes progress.
            const std::uint64_t count = std::max<std::uint64_t>(1, budget / 1024);
            for (std::uint64_t i = 0; i < count && cursor_ < clusters_.size(); ++i)
                summarise(clusters_[cursor_++]);
            if (cursor_ >= clusters_.size()) {
                stage_ = 3;
                cursor_ = 0;
                inner_ = 0;
                // An index equal to the cluster count stands for "no candidate yet".
                bestCluster_ = clusters_.size();
                bestDistance_ = secondDistance_ = kInf;
            }
            break;
        }
        case 3: reviewStep(budget); break;
        case 4:
            second.step(budget);
            if (second.finished()) {
                // Counts, labels and merges are taken out before the storage moves on to refine;
                // seedCluster, run in this same step, needs the labels and merges.
                secondSteps_ = second.stepCount();
                evaluations_ += second.distanceCount();
                secondLabels_ = second.takeLabels();
                secondMerges_ = second.takeMerges();
                second.passStorageTo(refine);
                stage_ = 5;
                seedCluster();
            }
            break;
        default: seedCluster(); break;
    }
    return state_ != State::done;
}

// Turns the labels into clusters numbered by first appearance, with ascending members. Labels 3,
// 1, 3 give cluster 0 with rows 0 and 2, and cluster 1 with row 1. The table has rows_ + 1 slots,
// so a label equal to rows_ still fits.
void SimilarClassifier::finishFirstPass()
{
    const auto& labels = first.labels();
    std::vector<std::int64_t> clusterOf(rows_ + 1, -1);
    clusters_.clear();
    for (std::size_t r = 0; r < rows_; ++r) {
        const std::uint32_t l = labels[r];
        if (clusterOf[l] < 0) {
            clusterOf[l] = static_cast<std::int64_t>(clusters_.size());
            clusters_.emplace_back();
        }
        clusters_[static_cast<std::size_t>(clusterOf[l])].members.push_back(static_cast<std::uint32_t>(r));
    }
    firstSteps_ = first.stepCount();
    evaluations_ += first.distanceCount();
    first.passStorageTo(second);
    stage_ = 2;
    cursor_ = 0;
}

// Takes the median of each profile column over the given rows, then scales the result to unit
// length as profileDistance expects. The shared scratch buffer is written even though the method
// is const, so two calls must not run at once.
std::array<float, kProfileWidth> SimilarClassifier::medianProfile(const std::vector<std::uint32_t>& rows) const
{
    // Floats, as recorded: their order and their middles are those of the doubles.
    const std::size_t count = rows.size();
    // The buffer only grows; its size may exceed count, so the code below goes by count.
    if (profileScratch_.size() < count)
        profileScratch_.resize(count);
    float* values = profileScratch_.data();
    std::array<float, kProfileWidth> out{};
    for (std::size_t i = 0; i < kProfileWidth; ++i) {
        // The column is copied out because the selection reorders its input, and matrix_ must keep
        // its row order.
        for (std::size_t m = 0; m < count; ++m)
            values[m] = row(rows[m])[kProfileColumn + i];
        out[i] = static_cast<float>(middlesOf(values, count));
    }
    unitLength(out);
    return out;
}

// The upper median level of those rows that have one. NaN when none has, or when no levels were
// given; any comparison with it is then false.
double SimilarClassifier::medianLevel(const std::vector<std::uint32_t>& rows) const
{
    std::vector<double> values;
    if (levels_.size() == rows_)
        for (std::uint32_t r : rows)
            if (std::isfinite(levels_[r]))
                values.push_back(levels_[r]);
    return upperMiddle(values);
}

// Fills in a cluster's median profile, mean embedding and mean class probabilities. It also
// rewrites the class columns of unsure rows in matrix_, so each cluster must pass through here
// once only; a second run could blend a row again.
void SimilarClassifier::summarise(ClusterProfile& c)
{
    c.profile = medianProfile(c.members);
    const double n = static_cast<double>(c.members.size());
    std::array<double, kEmbeddingWidth> emb{};
    std::array<double, kClassCount> cls{};
    for (std::uint32_t r : c.members) {
        float* p = &matrix_[r * kFeatureWidth];
        float* probs = p + kClassColumn;
        const float* e = p + kEmbeddingColumn;
        if (*std::max_element(probs, probs + kClassCount) < 0.8f) {
            // Unsure rows lean on the prototypes: a quarter of their own estimate stays.
            // Seven sums side by side, each in index order.
            std::array<float, kClassCount> z{};
            for (std::size_t i = 0; i < kEmbeddingWidth; ++i)
                for (std::size_t k = 0; k < kClassCount; ++k)
                    z[k] += prototypes_[k * kEmbeddingWidth + i] * e[i];
            // The factor widens the gaps between the seven similarities, so that the exponentials
            // below favour the best prototype more strongly.
            for (float& v : z)
                v *= 14.0f;
            // Subtracting the largest value makes the largest exponential exp(0) = 1, which keeps
            // the terms from overflowing without changing their ratios.
            const float top = std::max(*std::max_element(z.begin(), z.end()), -1e30f);
            float sum = 0.0f;
            for (float& v : z) {
                v = std::exp(v - top);
                sum += v;
            }
            for (std::size_t k = 0; k < kClassCount; ++k)
                probs[k] = 0.25f * probs[k] + 0.75f * (z[k] / sum);
        }
        for (std::size_t i = 0; i < kEmbeddingWidth; ++i)
            emb[i] += static_cast<double>(e[i]) / n;
        // Runs after the blend, so the cluster's mean already contains the re-estimated
        // probabilities.
        for (std::size_t k = 0; k < kClassCount; ++k)
            cls[k] += static_cast<double>(probs[k]) / n;
    }
    for (std::size_t i = 0; i < kEmbeddingWidth; ++i)
        c.embedding[i] = static_cast<float>(emb[i]);
    for (std::size_t k = 0; k < kClassCount; ++k)
        c.classes[k] = static_cast<float>(cls[k]);
    // The mean of differing unit vectors is shorter than 1, so it is scaled back up.
    unitLength(c.embedding);
}

// Gives cluster u the embedding and classes of cluster o. The member rows must change too, because
// the second pass reads matrix_ and not clusters_. The spectral profile of u stays its own, so
// distances measured later in the review are not affected.
void SimilarClassifier::relabel(std::size_t u, std::size_t o)
{
    ClusterProfile& cu = clusters_[u];
    const ClusterProfile& co = clusters_[o];
    cu.embedding = co.embedding;
    cu.classes = co.classes;
    for (std::uint32_t r : cu.members) {
        float* p = &matrix_[r * kFeatureWidth];
        std::copy(co.embedding.begin(), co.embedding.end(), p + kEmbeddingColumn);
        std::copy(co.classes.begin(), co.classes.end(), p + kClassColumn);
    }
}

// Five passes over the clusters, looking at those with a toms share above 0.5. Pass 0 finds the
// nearest snare, pass 1 confirms real toms, passes 2 and 3 relabel larger clusters and pass 4
// single-hit ones. Each pass relies on the previous one having covered every cluster.
void SimilarClassifier::reviewStep(std::uint64_t& budget)
{
    const std::size_t count = clusters_.size();
    const auto nextPair = [&] {
        ++cursor_;
        inner_ = 0;
        bestCluster_ = count;
        bestDistance_ = secondDistance_ = kInf;
    };
    while (cursor_ < 5 * count) {
        // With 10 clusters, cursor 23 means pass 2, cluster 3.
        const std::size_t pass = cursor_ / count, u = cursor_ % count;
        ClusterProfile& cu = clusters_[u];
        bool looks = cu.classes[kToms] > 0.5f;
        // Pass 3 repeats pass 2 because a cluster relabelled as snare becomes a candidate itself,
        // and may be close enough to one that was looked at before it.
        if (looks && (pass == 2 || pass == 3))
            looks = cu.tomReview == 0 && cu.members.size() >= 2;
        if (looks && pass == 4)
            looks = cu.tomReview == 0 && cu.members.size() == 1;
        if (!looks) {
            nextPair();
            continue;
        }
        while (inner_ < count) {
            // Leaves with inner_ and the best distances intact, so the next call resumes at the
            // same comparison. Each comparison costs one unit; skipped clusters cost none.
            if (budget == 0)
                return;
            --budget;
            const std::size_t o = inner_++;
            const ClusterProfile& co = clusters_[o];
            // Single hits are judged but do not serve as a yardstick for others.
            if (o == u || co.members.size() < 2)
                continue;
            const int arg = argmaxClass(co.classes.data());
            switch (pass) {
                case 0:
                    if (co.classes[kSnare] > 0.8f)
                        cu.nearestSnare = std::min(cu.nearestSnare, profileDistance(cu.profile, co.profile));
                    break;
                case 1:
                    // A cluster counts as toms when a sure toms cluster, itself clear of any
                    // snare, is nearer than the nearest snare by more than 0.01. Distances 0.05 to
                    // the toms and 0.07 to the snare pass, since 0.06 < 0.07. tomReview then bars
                    // it from passes 2 to 4.
                    if (co.classes[kToms] > 0.8f && co.nearestSnare > 0.08 &&
                        profileDistance(cu.profile, co.profile) + 0.01 < cu.nearestSnare)
                        cu.tomReview = 1;
                    break;
                case 2:
                case 3:
                    if (co.classes[kSnare] > 0.8f && arg == kSnare) {
                        const double d = profileDistance(cu.profile, co.profile);
                        if (d < bestDistance_) {
                            bestDistance_ = d;
                            bestCluster_ = o;
                        }
                    }
                    break;
                default:
                    if ((arg == kKick || arg == kSnare || arg == kToms) && co.classes[static_cast<std::size_t>(arg)] > 0.8f) {
                        const double d = profileDistance(cu.profile, co.profile);
                        if (arg == kSnare) {
                            if (d < bestDistance_) {
                                bestDistance_ = d;
                                bestCluster_ = o;
                            }
                        } else {
                            // The nearest kick or toms cluster is the rival that the snare has to
                            // beat for a single hit.
                            secondDistance_ = std::min(secondDistance_, d);
                        }
                    }
                    break;
            }
        }
        if ((pass == 2 || pass == 3) && bestCluster_ < count && bestDistance_ <= 0.08) {
            relabel(u, bestCluster_);
        } else if (pass == 4 && bestCluster_ < count) {
            // A single hit gives less evidence, so the snare must be close, closer still when the
            // toms share is 0.95 or more, and must beat an existing rival by 0.01. A snare at 0.05
            // wins against a rival at 0.07 but not against one at 0.055; without a rival nothing
            // changes.
            const double limit = cu.classes[kToms] >= 0.95f ? 0.06 : 0.08;
            if (bestDistance_ <= limit && std::isfinite(secondDistance_) && secondDistance_ >= bestDistance_ + 0.01)
                relabel(u, bestCluster_);
        }
        nextPair();
    }
    // Set up only after the last relabelling, so that this pass works on the reviewed columns.
    second.setUp(matrix_, seed_, false, kEmbeddingColumn, kEmbeddingWidth, 0.18, 1.5, kClassColumn, nullptr);
    stage_ = 4;
}

void SimilarClassifier::finish(std::vector<std::uint32_t> rows)
{
    result_ = std::move(rows);
    state_ = State::done;
}

// Decides what becomes of the seed's cluster after the second pass. Every path either calls finish
// or starts the refining pass, and it runs whole within one step, outside the budget.
void SimilarClassifier::seedCluster()
{
    // Without a full set of labels the value rows_ stands for "no cluster", and the member list
    // stays empty.
    const std::uint32_t seedLabel = secondLabels_.size() == rows_ ? secondLabels_[seed_] : static_cast<std::uint32_t>(rows_);
    std::vector<std::uint32_t> inL;
    std::vector<std::uint8_t> member(rows_, 0);
    if (seedLabel < rows_)
        for (std::size_t r = 0; r < rows_; ++r)
            if (secondLabels_[r] == seedLabel) {
                inL.push_back(static_cast<std::uint32_t>(r));
                member[r] = 1;
            }
    result_ = inL;
    const auto finite = [&](std::size_t r) { return levels_.size() == rows_ && std::isfinite(levels_[r]); };
    bool anyFinite = false, lFinite = false;
    for (std::size_t r = 0; r < rows_; ++r)
        anyFinite = anyFinite || finite(r);
    for (std::uint32_t r : inL)
        lFinite = lFinite || finite(r);
    // Without levels inside the cluster, or with a single member, there is nothing to compare, so
    // the cluster is returned as it is.
    if (rows_ == 0 || !anyFinite || inL.size() <= 1 || !lFinite)
        return finish(std::move(inL));

    // The loud hits mostly outside the reference's cluster: that cluster is not the lane's
    // main sound, so it is not split.
    std::vector<double> finiteLevels;
    for (std::size_t r = 0; r < rows_; ++r)
        if (finite(r))
            finiteLevels.push_back(levels_[r]);
    std::sort(finiteLevels.begin(), finiteLevels.end());
    // For 8 levels the index is 6, the seventh smallest, so two rows count as loud unless there
    // are ties.
    const std::size_t at = std::min(static_cast<std::size_t>(std::floor(0.75 * static_cast<double>(finiteLevels.size()))),
                                    finiteLevels.size() - 1);
    const double p75 = finiteLevels[at];
    std::size_t loud = 0, loudInL = 0;
    for (std::size_t r = 0; r < rows_; ++r)
        if (finite(r) && levels_[r] >= p75) {
            ++loud;
            loudInL += member[r];
        }
    // At least 60 % of the loud rows must be members. With 10 loud rows, 5 members end here and 6
    // go on.
    if (0.6 * static_cast<double>(loud) > static_cast<double>(loudInL))
        return finish(std::move(inL));

    // A union-find over the rows replays the second pass's merges up to distance 0.5, between
    // members only. What stays unconnected forms separate sub-groups of the cluster.
    std::vector<std::uint32_t> parent(rows_);
    std::iota(parent.begin(), parent.end(), 0u);
    const auto root = [&](std::uint32_t x) {
        std::uint32_t r = x;
        while (parent[r] != r)
            r = parent[r];
        // Points every row on the path straight at the root, which keeps later lookups short.
        while (parent[x] != r) {
            const std::uint32_t up = parent[x];
            parent[x] = r;
            x = up;
        }
        return r;
    };
    for (const auto& m : secondMerges_)
        if (m.distance <= 0.5 && m.a < rows_ && m.b < rows_ && member[m.a] != 0 && member[m.b] != 0) {
            const std::uint32_t ra = root(m.a), rb = root(m.b);
            if (ra != rb)
                parent[ra] = rb;
        }
    std::vector<std::vector<std::uint32_t>> groups;
    std::vector<std::int64_t> groupOf(rows_, -1);
    for (std::uint32_t r : inL) {
        const std::uint32_t g = root(r);
        if (groupOf[g] < 0) {
            groupOf[g] = static_cast<std::int64_t>(groups.size());
            groups.emplace_back();
        }
        groups[static_cast<std::size_t>(groupOf[g])].push_back(r);
    }
    // A cluster that hangs together as one group has nothing to split off.
    if (groups.size() < 2)
        return finish(std::move(inL));

    // The main group is the one with most rows at or above the cluster's median level, so loudness
    // decides and not size alone. On a tie the earlier group wins.
    const double m = medianLevel(inL);
    std::size_t main = 0, mainLoud = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::size_t c = 0;
        for (std::uint32_t r : groups[g])
            c += finite(r) && levels_[r] >= m ? 1 : 0;
        if (c > mainLoud) {
            mainLoud = c;
            main = g;
        }
    }
    const auto mainProfile = medianProfile(groups[main]);
    // Six slots cover the classes below kOther; the test against kOther also keeps index 6 out of
    // the array.
    std::array<std::size_t, 6> votes{};
    for (std::uint32_t r : groups[main]) {
        const float* p = row(r) + kClassColumn;
        const int arg = argmaxClass(p);
        if (p[arg] > 0.8f && arg != kOther)
            ++votes[static_cast<std::size_t>(arg)];
    }
    // Stays -1 when no row is sure of its class, which switches the level tests off below.
    int dominant = -1;
    std::size_t top = 0;
    for (std::size_t k = 0; k < votes.size(); ++k)
        if (votes[k] > top) {
            top = votes[k];
            dominant = static_cast<int>(k);
        }
    const bool testsLevel = dominant == kKick || dominant == kSnare || dominant == kToms;
    const double lm = medianLevel(groups[main]);
    std::vector<std::uint32_t> loudMain;
    for (std::uint32_t r : groups[main])
        if (finite(r) && levels_[r] >= m)
            loudMain.push_back(r);
    // The median of the main group's louder rows. The group was chosen for having such rows, so
    // the list is not empty.
    const double lh = medianLevel(loudMain);

    std::vector<std::uint8_t> marked(rows_, 0);
    bool anyMarked = false;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // The main group is never marked, and groups of fewer than four rows are too small to
        // judge.
        if (g == main || groups[g].size() < 4)
            continue;
        const double d = profileDistance(medianProfile(groups[g]), mainProfile);
        const double gm = medianLevel(groups[g]);
        std::size_t other = 0;
        for (std::uint32_t r : groups[g])
            other += row(r)[kOtherColumn] >= 0.5f ? 1 : 0;
        // A group is set apart if at least half its rows lean to the other class, or if it differs
        // in spectrum and is quieter. With d = 0.16, 4 dB below the main median is enough; with d
        // = 0.12 it must lie more than 20 dB below the louder rows' median. A group without levels
        // has a NaN median and fails both level tests.
        const bool mark = 2 * other >= groups[g].size() || (testsLevel && d > 0.15 && lm - gm > 3.0) ||
                          (testsLevel && d > 0.11 && lh - gm > 20.0);
        if (mark) {
            anyMarked = true;
            for (std::uint32_t r : groups[g])
                marked[r] = 1;
        }
    }
    if (!anyMarked)
        return finish(std::move(inL));
    // The seed is in an unmarked group, so the marked rows simply drop out and inL's ascending
    // order is kept.
    if (marked[seed_] == 0) {
        std::vector<std::uint32_t> kept;
        for (std::uint32_t r : inL)
            if (marked[r] == 0)
                kept.push_back(r);
        return finish(std::move(kept));
    }
    marked[seed_] = 1;
    // Here the seed itself is in a marked group, and dropping the marked rows would drop the
    // reference. A third pass around the seed receives the marks instead, and step takes the
    // result from it.
    refine.setUp(matrix_, seed_, false, kEmbeddingColumn, kEmbeddingWidth, 0.18, 1.5, kClassColumn, &marked);
    state_ = State::refining;
}

}  // namespace kv6::ui::edit::logic
