#pragma once
// The offline clone of the kit classifier that the standalone kit pass runs
// over a whole track on its own thread, and what it reads of the processor's
// classifier to make one. The clone keeps per lane a ring of the hits it found
// (32 entries) with its loss counters; the pass drains the rings.
//
// The classifier's models and their inference come with the neural inference
// work: until then no classifier is bound to a worker stream, none can be
// cloned, and a clone's analysis finds nothing.
#include "analysis/kitsense/KitClassifier.h"

#include <array>
#include <cstdint>
#include <memory>

namespace kv6::kitsense {

namespace kitmodels {
// The classifier's second model; its data come with the inference work.
struct SecondModel {};
// A classifier's model set as the kit pass's lane analyses use it: its identity and
// whether the second model came. It stands apart from the model set the readers build
// (KitModelSet) until the classifier runs real models.
struct PassModelSet {
    SecondModel second;
    std::uint8_t secondLoaded = 0;
};
}  // namespace kitmodels

// One hit the clone found: its frame on the track, three values, its level
// (negative: none given) and a flag.
struct KitHit {
    std::int64_t frame = 0;
    float value = 0.0f;
    std::array<float, 2> extra{};
    float level = 0.0f;
    std::uint8_t flag = 0;
};

// A lane's hit ring: 32 slots, read from `read` (modulo 32), `count` filled.
struct KitHitRing {
    static constexpr int kSlots = 32;
    std::array<KitHit, kSlots> slots{};
    std::int32_t read = 0;
    std::int32_t count = 0;

    // Appends a hit; false (nothing stored) when the ring is full.
    // The clone's thread; no lock, no allocation.
    bool push(const KitHit& hit) noexcept;
};

class KitClassifierClone {
public:
    KitClassifierClone() = default;
    // Stops the clone's threads and frees it. The thread that used it.
    virtual ~KitClassifierClone() = default;
    KitClassifierClone(const KitClassifierClone&) = delete;
    KitClassifierClone& operator=(const KitClassifierClone&) = delete;

    // Analyses one block: the input pair, the seven stem rows per channel,
    // the block's track position and the input `statedLatency` later. Fills
    // the hit rings. The pass's thread; may allocate.
    virtual void feedBlock(const float* inLeft, const float* inRight, const float* const* stemLeft,
                           const float* const* stemRight, std::int32_t count, std::int64_t position,
                           const float* laterLeft, const float* laterRight);
    // Mixes a block to mono into the analysis input (only in the offline kit
    // mode). The pass's thread; may allocate.
    virtual void pushInput(const float* left, const float* right, std::int32_t count);

    // ---- Read by the kit pass ----
    std::uint64_t modelSetIdentity = 0;
    std::uint8_t kindFlag = 0;
    std::int32_t value = 0;
    std::int64_t statedLatency = 0;  // set by the pass
    std::array<KitHitRing, 6> rings{};
    std::int64_t currentFrame = 0;   // F: hits before F - window are too old
    std::int64_t window = 0;
    std::int64_t latenessLimit = 0;  // a hit more than this behind the collection point is too late
    struct Losses {
        std::uint64_t tooOld = 0;
        std::uint64_t tooLate = 0;
        std::uint64_t clamped = 0;
        std::array<std::uint64_t, 4> overflow{};
    } losses;
    double baseLevel = 0.0;
    std::array<std::array<double, 2>, 6> levelOffsets{};
    std::uint8_t offlineKitMode = 1;
    // The model set the clone was made with (null: none).
    std::shared_ptr<const kitmodels::PassModelSet> modelSet;
};

// The clone's block feed and input push as the kit pass calls them.
// The pass's thread; may allocate.
void feedClassifier(KitClassifierClone& clone, const float* inLeft, const float* inRight, const float* const* stemLeft,
                    const float* const* stemRight, std::int32_t count, std::int64_t position, const float* laterLeft,
                    const float* laterRight);
void mixToMono(KitClassifierClone& clone, const float* left, const float* right, std::int32_t count);

// What the kit pass reads of the processor's classifier: the worker stream it
// is bound to (0: none), its model-set identity (0: none) and its shared model
// set. Message thread (the identity: any thread); no lock but the model set's.
std::uint64_t boundStreamSerial(const KitClassifier& classifier) noexcept;
std::uint64_t modelSetIdentity(const KitClassifier& classifier) noexcept;
std::shared_ptr<const kitmodels::PassModelSet> sharedModelSet(const KitClassifier& classifier);
// The classifier's state as a clone sees it (2 and 3: a clone made now is not usable).
// Message thread, wait-free.
std::int32_t cloneSourceState(const KitClassifier& classifier) noexcept;

// An offline copy of the classifier for a block size and rate; null when it
// has nothing to copy. Message thread; allocates; may throw.
std::unique_ptr<KitClassifierClone> cloneKitClassifier(const KitClassifier& classifier, std::int32_t block, double rate);

}  // namespace kv6::kitsense
