#pragma once
// What the kit classifier shares with the six-lane pass in kit mode: its
// readiness and acceptance window, its thresholds, per lane a ring of verdicts
// and a slot for a hit of its own, the model's published output-row block with
// its user count, and the block step the pass calls (the feed).
//
// The classifier's threads write the verdicts and hits; the audio thread reads
// them. Every shared field is atomic; each ring and slot has one writer.
#include "audio/hits/CandidateScoring.h"
#include "audio/hits/HitRecord.h"
#include "audio/pass/LaneGainOps.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace kv6::render {

inline constexpr std::int32_t kKitVerdicts = 32;

// One lane's verdicts, oldest first. The classifier writes a record before it
// raises the count; the pass copies records before it lowers the count. The
// count is changed only by atomic read-modify-write, so neither side's change
// is lost to the other's.
struct KitVerdictRing {
    std::array<detect::CandidateHeader, kKitVerdicts> records{};
    std::int32_t readIndex = 0;   // the pass's, mod 32
    std::int32_t writeIndex = 0;  // the classifier's, mod 32
    std::atomic<std::int32_t> count{0};
    std::atomic<std::uint64_t> refused{0};  // posts that found the ring full

    // Appends a verdict; false (and counted) when 32 wait. Classifier thread
    // (one writer), wait-free.
    bool post(const detect::CandidateHeader& verdict) noexcept;
    // Moves up to `max` verdicts, oldest first, into `out` and returns how many.
    // Audio thread (one reader), wait-free.
    std::int32_t take(detect::CandidateHeader* out, std::int32_t max) noexcept;
};

// A hit handed from one writer to one reader. The mark says whose the record
// is: 0 the writer's, 1 a new hit waits for the reader. Neither side touches
// the record while it is the other's, so a hit is never torn or overwritten.
struct KitHitSlot {
    std::atomic<std::uint8_t> mark{0};
    detect::HitEntry entry{};

    // Leaves a hit for the reader; false while the previous one still waits
    // (the writer keeps its hit and tries again). Writer's thread, wait-free.
    bool post(const detect::HitEntry& hit) noexcept;
    // Takes the waiting hit; false when none. Reader's thread, wait-free.
    bool take(detect::HitEntry& out) noexcept;
};

// The real-time model's output rows as the model link publishes them; the
// pass only holds a counted reference while it runs.
struct ModelOutputRows;

// The classifier's inputs of one kit-mode segment: the whole-kit pair with the
// seven stem pairs it was split into (the six lanes' from the lane inputs or the
// block render, the seventh the worker's last row), and the mono side pair.
inline constexpr std::int32_t kKitStems = 7;
struct KitFeedBlock {
    const float* kitLeft = nullptr;
    const float* kitRight = nullptr;
    std::array<const float*, kKitStems> stemLeft{};
    std::array<const float*, kKitStems> stemRight{};
    std::int32_t length = 0;
    std::int64_t segmentStart = 0;
    const float* monoLeft = nullptr;
    const float* monoRight = nullptr;
};

// The classifier's block step as the pass calls it. Audio thread; an
// implementation allocates nothing and takes no lock.
class KitClassifierFeed {
public:
    virtual ~KitClassifierFeed() = default;
    // Collects the block, runs the real-time step and advances the expected
    // block position.
    virtual void feed(const KitFeedBlock& block) noexcept = 0;
    // The average of the two mono analysis channels into the analysis buffer.
    virtual void mixToMono(const float* left, const float* right, std::int32_t length) noexcept = 0;
};

// A model name as the pass compares it: a 64-bit key of its bytes (FNV-1a),
// 0 for none. Any thread, wait-free.
std::uint64_t kitModelKey(std::string_view name) noexcept;

struct KitClassifierLink {
    static constexpr std::int32_t kReady = 2;

    // The classifier's block step; set while the pass does not run (null:
    // nothing is fed).
    KitClassifierFeed* feed = nullptr;

    std::atomic<std::uint8_t> running{0};
    std::atomic<std::int32_t> readyState{0};
    std::atomic<std::int64_t> expectedBlock{-1};
    std::atomic<std::int64_t> expectedEnd{-1};
    std::atomic<std::int64_t> earliestAcceptable{0};
    std::atomic<std::int64_t> historyLength{0};
    std::atomic<std::int64_t> maximumLag{0};
    std::atomic<std::uint64_t> loadedModel{0};     // kitModelKey of the names
    std::atomic<std::uint64_t> requestedModel{0};

    std::array<std::atomic<double>, kPassLanes> baseThreshold{};
    std::atomic<double> globalOffset{0.0};
    std::array<std::atomic<double>, kPassLanes> laneOffset{};

    std::array<KitVerdictRing, kPassLanes> verdicts{};
    std::array<KitHitSlot, kPassLanes> hits{};  // the classifier's own hits

    // Raised by the classifier's reset: the pass then empties its kit-mode
    // rings and histories and forgets the kick pitch.
    std::atomic<std::uint64_t> resetGeneration{0};
    std::atomic<std::uint64_t> laneFeeds{0};  // block-render feeds that completed the expected block

    std::atomic<const ModelOutputRows*> rows{nullptr};
    std::atomic<std::int32_t> rowUsers{0};

    // Takes a counted reference to the published rows: the count rises first,
    // then the pointer is read, and the count falls again at once when none is
    // published. Null: none. Audio thread, wait-free.
    const ModelOutputRows* acquireRows() noexcept;
    // Gives back a reference acquireRows returned (null: nothing). Audio
    // thread, wait-free.
    void releaseRows(const ModelOutputRows* held) noexcept;
    // Publishes new rows and returns the old ones. The old block may be freed
    // once rowsInUse() is false after this call. Publisher's thread, wait-free.
    const ModelOutputRows* exchangeRows(const ModelOutputRows* next) noexcept;
    bool rowsInUse() const noexcept { return rowUsers.load() != 0; }

    // The lane's probability threshold: base + (0.25 on the toms lane) + the
    // global and lane offsets, clamped to 0.05..0.999. Any thread, wait-free.
    double laneThreshold(std::int32_t lane) const noexcept;
};

}  // namespace kv6::render

namespace kv6::kitsense {
class KitClassifier;
}

namespace kv6::render {

// The feed of the processor's own kit classifier. Audio thread for the calls;
// made on the message thread.
class ClassifierFeedOf final : public KitClassifierFeed {
public:
    explicit ClassifierFeedOf(kitsense::KitClassifier& classifier) noexcept : classifier_(classifier) {}
    void feed(const KitFeedBlock& block) noexcept override;
    void mixToMono(const float* left, const float* right, std::int32_t length) noexcept override;

private:
    kitsense::KitClassifier& classifier_;
};

}  // namespace kv6::render
