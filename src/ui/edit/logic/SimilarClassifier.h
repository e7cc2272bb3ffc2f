#pragma once
// Room ui/edit/logic, the similar-hit logic: the hit clusterer and this classifier over
// it, plain computations without components. Message thread. It includes no other room
// of ui/edit; the view's similar-hit scan drives it.
//
// Decides which hits of one lane sound like a reference hit: clusters the lane's
// feature rows by spectrum, summarises and re-estimates the clusters, reviews tom-like
// clusters against snare clusters, clusters again around the reference with
// spectrum, embedding and class rules, then refines the reference's cluster by level
// and sub-group tests. Every stage is resumable in budgeted steps.
//
// Message thread only (one classifier belongs to one scan job); no locks. setUp
// copies the matrix; steps allocate as the stages build their tables. A finished
// pass's large buffers go to the next pass; the last ones stay until the classifier
// is destroyed, so that its owner chooses when that memory is released.
#include "ui/edit/logic/HitClusterer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace kv6::ui::edit::logic {

// One cluster of the first pass.
struct ClusterProfile {
    std::vector<std::uint32_t> members;  // ascending rows
    std::array<float, kProfileWidth> profile{};
    std::array<float, kEmbeddingWidth> embedding{};
    std::array<float, kClassCount> classes{};
    double nearestSnare = std::numeric_limits<double>::infinity();
    std::uint8_t tomReview = 0;
};

// The median of values (reordered): the middle one, for an even count the mean of the
// two middle ones. NaN for none. Any thread.
double meanOfMiddles(std::vector<double>& values);
// The value at index floor(count / 2) of the sorted values: the upper middle for an
// even count. NaN for none. Any thread.
double upperMiddle(std::vector<double>& values);
// Profile distance of two unit profiles: 1 - their dot product (summed in double),
// clamped to 0..2. Any thread.
double profileDistance(const std::array<float, kProfileWidth>& a, const std::array<float, kProfileWidth>& b);

class SimilarClassifier {
public:
    enum class State : std::uint8_t { idle, running, refining, done };

    // prototypes: the 7 x 96 unit class prototypes of the embedding space the records
    // use; without them set-up fails.
    explicit SimilarClassifier(const float* prototypes) : prototypes_(prototypes)
    {
        first.slicedSetUp = second.slicedSetUp = refine.slicedSetUp = true;
    }

    // False (and idle) for an empty matrix, a length not a whole number of rows, a seed
    // not below the row count, any NaN or infinite value, or no prototypes. levelWords
    // are the hits' levels as float bits, one per row (another count: no levels).
    bool setUp(std::span<const float> matrix, std::size_t seedRow, std::span<const std::uint32_t> levelWords);
    // The same, taking the matrix over instead of copying it (left as it was on failure).
    bool setUp(std::vector<float>&& matrix, std::size_t seedRow, std::span<const std::uint32_t> levelWords);
    // At most about `budget` units of work; true while work remains.
    bool step(std::uint64_t budget);

    State state() const { return state_; }
    int stage() const { return stage_; }
    // Ascending rows judged like the seed row; valid once done.
    const std::vector<std::uint32_t>& resultRows() const { return result_; }
    // 0..1 for the progress box.
    double progress() const;
    // Steps of the first and second pass plus every pass's distance evaluations.
    std::uint64_t workCount() const { return firstSteps_ + secondSteps_ + evaluations_; }

    const std::vector<ClusterProfile>& clusters() const { return clusters_; }
    const std::vector<float>& matrix() const { return matrix_; }
    const std::vector<double>& levelsDb() const { return levels_; }
    const std::vector<std::uint32_t>& secondLabels() const { return secondLabels_; }
    const std::vector<HitClusterer::Merge>& secondMerges() const { return secondMerges_; }
    // The clusterers the passes use (tests may choose their cache).
    HitClusterer first, second, refine;

private:
    void finishFirstPass();
    void summarise(ClusterProfile& c);
    void reviewStep(std::uint64_t& budget);
    void relabel(std::size_t u, std::size_t o);
    void seedCluster();
    void finish(std::vector<std::uint32_t> rows);
    std::array<float, kProfileWidth> medianProfile(const std::vector<std::uint32_t>& rows) const;
    double medianLevel(const std::vector<std::uint32_t>& rows) const;
    const float* row(std::size_t r) const { return &matrix_[r * kFeatureWidth]; }

    const float* prototypes_;
    State state_ = State::idle;
    int stage_ = 0;
    std::size_t seed_ = 0;
    std::size_t rows_ = 0;
    std::vector<double> levels_;
    std::vector<std::uint32_t> result_;
    std::vector<float> matrix_;
    // The median profile's working values, kept to spare an allocation per cluster.
    mutable std::vector<float> profileScratch_;
    std::vector<ClusterProfile> clusters_;
    std::size_t cursor_ = 0, inner_ = 0, bestCluster_ = 0;
    double bestDistance_ = std::numeric_limits<double>::infinity();
    double secondDistance_ = std::numeric_limits<double>::infinity();
    std::vector<std::uint32_t> secondLabels_;
    std::vector<HitClusterer::Merge> secondMerges_;
    std::uint64_t firstSteps_ = 0, secondSteps_ = 0, evaluations_ = 0;
};

}  // namespace kv6::ui::edit::logic
