#pragma once
// Agglomerative clustering of hit feature rows by average linkage, with the
// nearest-neighbour chain, sliced into budgeted steps so that a lane of thousands of
// hits never stalls the message thread. The similar-hit classifier runs it over the
// spectrum alone, and around the reference hit with the embedding and class rules.
//
// Message thread only (one clusterer belongs to one classifier); no locks. setUp
// allocates; step allocates only when the row cache is first filled.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace kv6::ui::edit::logic {

// One hit feature record: spectrum 0..1024, profile 1025..1210, embedding 1211..1306,
// class probabilities 1307..1313, four alternative blocks of 103 after them.
inline constexpr std::size_t kFeatureWidth = 1726;
inline constexpr std::size_t kSpectrumWidth = 1025;
inline constexpr std::size_t kProfileColumn = 1025;
inline constexpr std::size_t kProfileWidth = 186;
inline constexpr std::size_t kEmbeddingColumn = 1211;
inline constexpr std::size_t kEmbeddingWidth = 96;
inline constexpr std::size_t kClassColumn = 1307;
inline constexpr std::size_t kClassCount = 7;
inline constexpr std::size_t kOtherColumn = 1313;
inline constexpr std::size_t kAlternateColumn = 1314;
inline constexpr std::size_t kAlternateStride = 103;

class HitClusterer {
public:
    struct Merge {
        std::uint32_t a = 0;  // merged away
        std::uint32_t b = 0;  // merged into
        double distance = 0.0;
        bool operator==(const Merge&) const = default;
    };
    enum class CacheMode : int { automatic = -1, none = 0, triangle = 1, rows = 2 };

    // The distance cache the next setUp chooses; automatic picks it by the row count.
    // rowSlots, when not 0, replaces the row cache's slot count (tests).
    CacheMode cacheOverride = CacheMode::automatic;
    std::size_t rowSlotsOverride = 0;
    // When set, setUp only records the pass and the first steps prepare the rows (a few
    // units per row), so a large lane's set-up is sliced too; the matrix (and nothing
    // else) must then stay alive and unchanged until the first steps have run.
    bool slicedSetUp = false;
    // Budget units one row's preparation costs (each of its two passes).
    static constexpr std::uint64_t kPrepareUnits = 32;

    // Resets everything and prepares a pass over matrix (rows x 1,726 floats). A block-B
    // width of 0 uses the spectrum alone; class column 0 uses no classes; a mask whose
    // length is not the row count is ignored. The seed must be below the row count.
    void setUp(std::span<const float> matrix, std::size_t seed, bool clusterAll, std::size_t blockBColumn,
               std::size_t blockBWidth, double scaleA, double crossClassFactor, std::size_t classColumn,
               const std::vector<std::uint8_t>* mask);
    // At most about `budget` units of work: one per candidate looked at, one per member
    // pair of a block-B distance not cached. Nothing once finished.
    void step(std::uint64_t budget);
    // Back to an empty clusterer, its memory released.
    void reset();
    // Resets this clusterer and lends its large buffers to next, whose next setUp uses
    // them instead of allocating: the memory is neither released nor touched afresh
    // between passes over the same rows. Whatever next does not use is released then.
    void passStorageTo(HitClusterer& next);
    // Whether buffers lent by another pass are still held.
    bool holdsLentStorage() const { return !spare_.empty(); }

    bool finished() const { return finished_; }
    // True until the rows are prepared (only with slicedSetUp, before the first steps).
    bool preparing() const { return preparing_; }
    std::size_t rows() const { return n_; }
    CacheMode cacheMode() const { return mode_; }
    std::size_t rowSlots() const { return slots_; }
    // Per row the representative of its final cluster, rows() when never finalised.
    const std::vector<std::uint32_t>& labels() const { return label_; }
    const std::vector<std::uint8_t>& inSeedCluster() const { return inSeed_; }
    const std::vector<Merge>& merges() const { return merges_; }
    std::uint64_t stepCount() const { return steps_; }
    std::uint64_t distanceCount() const { return evaluations_; }
    double threshold() const { return threshold_; }
    // The row's class (0..5, -1 none) and its normalised block-A and block-B values.
    int rowClass(std::size_t row) const { return cls_[row]; }
    std::span<const double> vectorA(std::size_t row) const { return {&vecA_[row * kSpectrumWidth], kSpectrumWidth}; }
    std::span<const double> vectorB(std::size_t row) const { return {&vecB_[row * widthB_], widthB_}; }
    // The block-B pair distance of two rows (the pass's own rule). Any time after setUp.
    float pairDistance(std::size_t p, std::size_t q) const;

    // Moves the outputs out; the clusterer is left reset.
    std::vector<std::uint32_t> takeLabels() { return std::move(label_); }
    std::vector<std::uint8_t> takeInSeedCluster() { return std::move(inSeed_); }
    std::vector<Merge> takeMerges() { return std::move(merges_); }

private:
    static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    static constexpr double kInf = std::numeric_limits<double>::infinity();

    struct Buffer {
        std::unique_ptr<double[]> data;
        std::size_t size = 0;
    };
    // An empty clusterer that keeps its settings and lent buffers.
    void clear();
    // need doubles, from a lent buffer of that size when there is one.
    std::unique_ptr<double[]> allocate(std::size_t need, std::size_t& size, bool* lent = nullptr);
    // Maps the triangle's pages below index upTo not mapped yet.
    void touchTriangle(std::size_t upTo);
    void prepare(std::uint64_t& budget);
    void prepareRow(std::size_t r);
    double cached(std::size_t p, std::size_t q) const;
    void store(std::size_t p, std::size_t q, double d);
    std::size_t triangleIndex(std::size_t p, std::size_t q) const;
    // Keeps the cluster's distance row in a slot, never evicting keep's slot.
    void fetchCacheRow(std::size_t cluster, std::size_t keep);
    void releaseSlot(std::size_t cluster);
    // The pair rule on the two blocks' dot products.
    float pairRule(double dotA, double dotB, std::size_t p, std::size_t q) const;
    // The distance value of (p, q) the scan needs next (a plain distance without block
    // B, else one member pair's), `left` units remaining after this one's. Computed in a
    // batch with the next few the scan will need within those units.
    double upcoming(std::uint32_t p, std::uint32_t q, std::uint64_t left);
    void fillAhead(std::uint32_t p, std::uint32_t q, std::uint64_t left);
    void finalise(std::size_t d);
    void merge(std::size_t d, std::size_t e, double distance);

    std::size_t n_ = 0;
    std::size_t seed_ = 0;
    bool clusterAll_ = true;
    std::size_t widthB_ = 0;
    double scaleA_ = 0.08;
    double crossFactor_ = 1.0;
    double threshold_ = 0.08;
    bool finished_ = true;
    // The preparation in progress.
    bool preparing_ = false;
    std::span<const float> source_;
    std::size_t columnB_ = 0, classColumn_ = 0;
    std::vector<std::uint8_t> mask_;
    std::vector<double> mean_;
    int prepPhase_ = 0;
    std::size_t prepRow_ = 0;

    // Written row by row as the rows are prepared (left uninitialised until then).
    std::unique_ptr<double[]> vecA_, vecB_;
    std::size_t sizeA_ = 0, sizeB_ = 0, sizeTriangle_ = 0, sizeSlots_ = 0;
    std::vector<Buffer> spare_;
    std::vector<int> cls_;
    std::vector<std::uint32_t> size_, next_, last_;
    std::vector<std::uint8_t> seedFlag_;
    std::vector<std::uint32_t> label_;
    std::vector<std::uint8_t> inSeed_;
    std::vector<Merge> merges_;
    std::uint64_t steps_ = 0, evaluations_ = 0;

    std::vector<std::uint32_t> chain_;
    std::size_t lowestActive_ = 0;
    bool scanning_ = false;
    std::size_t scanNext_ = 0;
    double best_ = kInf;
    std::size_t bestIndex_ = 0;
    // A block-B distance part-way: its candidate, the members reached and the sum.
    bool pairActive_ = false;
    std::size_t pairCandidate_ = 0;
    std::uint32_t pairP_ = 0, pairQ_ = 0;
    double pairSum_ = 0.0;

    // Distances worked out ahead of the scan, in the order it will ask for them.
    static constexpr std::size_t kAhead = 8;
    struct Ahead {
        std::uint32_t p = 0, q = 0;
        double value = 0.0;
    };
    std::array<Ahead, kAhead> ahead_{};
    std::size_t aheadAt_ = 0, aheadEnd_ = 0;

    CacheMode mode_ = CacheMode::none;
    // The caches are left uninitialised, so their pages are first touched as distances
    // arrive rather than all at set-up: the triangle's known bits say which entries hold
    // a value, and a slot row is filled when a cluster takes the slot.
    std::unique_ptr<double[]> triangle_;
    std::size_t touched_ = 0;
    std::vector<std::uint64_t> triangleKnown_;
    std::size_t slots_ = 0;
    std::unique_ptr<double[]> slotRows_;
    std::vector<std::int32_t> slotOf_;
    std::vector<std::int32_t> clusterOf_;
    std::vector<std::uint64_t> stamp_;
    std::uint64_t clock_ = 0;
};

// The row count of a feature matrix, 0 when its length is not a whole number of rows.
inline std::size_t featureRows(std::size_t length) { return length % kFeatureWidth == 0 ? length / kFeatureWidth : 0; }

}  // namespace kv6::ui::edit::logic
