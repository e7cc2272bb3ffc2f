#pragma once
// What the kit classifier shares with the six-lane pass in kit mode: the block
// step the pass calls (the feed), the classifier whose lane hit FIFOs, markers
// and thresholds the pass reads after each feed, the model's published
// output-row block with its user count, and the reset generation.
//
// The FIFOs and markers are the audio thread's alone (the inline step or the
// feed's drain of the classifier thread's results writes them), so the pass
// reads them without atomics; the row block and the generation are atomic.
#include "analysis/kitsense/KitHits.h"
#include "audio/pass/LaneGainOps.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::kitsense {
class KitClassifier;
}

namespace kv6::render {

inline constexpr std::int32_t kKitVerdicts = kitsense::LaneHitFifo::kSlots;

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
    std::int64_t timeline = kitsense::kNoTimeline;  // the host timeline at segmentStart, if any
    const float* monoLeft = nullptr;
    const float* monoRight = nullptr;
};

// The classifier's block step as the pass calls it. Audio thread; an
// implementation allocates nothing and takes no lock.
class KitClassifierFeed {
public:
    virtual ~KitClassifierFeed() = default;
    // Collects the block and runs the classifier step on it (or hands it to
    // the classifier thread); an accepted block sets the classifier's
    // lastFedBlock and expectedNextBlock.
    virtual void feed(const KitFeedBlock& block) noexcept = 0;
    // The average of the two mono analysis channels into the analysis buffer.
    virtual void mixToMono(const float* left, const float* right, std::int32_t length) noexcept = 0;
};

struct KitClassifierLink {
    // The classifier's block step; set while the pass does not run (null:
    // nothing is fed).
    KitClassifierFeed* feed = nullptr;
    // The classifier the feed steps: its laneFifos, lastFedBlock,
    // expectedNextBlock, consumerHorizon, grace, maxHitAge, the consumer's
    // counters and effectiveThresholds. Null: no hits are taken.
    kitsense::KitClassifier* classifier = nullptr;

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
};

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
