#pragma once
// The kit pass's private copy of the processor's kit classifier: offline, without a
// thread, prepared for the pass's rate and block (KitClassifier::cloneForOffline). The
// pass feeds it block by block on its own thread and takes the hits of its lane FIFOs
// as candidates; the live classifier goes on undisturbed. Tests replace the two feeds
// to post scripted hits into those FIFOs.
#include "analysis/kitsense/KitClassifier.h"

#include <cstdint>
#include <memory>

namespace kv6::kitpass {

class KitPassClone {
public:
    // Takes the cloned classifier (never null). Any thread.
    explicit KitPassClone(std::unique_ptr<kitsense::KitClassifier> classifier) noexcept;
    // Frees the classifier (a clone has no thread to join). The thread that used it.
    virtual ~KitPassClone();
    KitPassClone(const KitPassClone&) = delete;
    KitPassClone& operator=(const KitPassClone&) = delete;

    // One block at track position `position`: the input pair, the seven stem pairs and
    // the input `primeLength` samples later (model 2's mono side). The whole track is
    // ahead of the pass's consumer, so its horizon stays where the reset left it and the
    // hits keep their own positions. The pass's thread; no lock, no allocation.
    virtual void feedBlock(const float* inLeft, const float* inRight, const float* const* stemLeft,
                           const float* const* stemRight, std::int32_t count, std::int64_t position,
                           const float* laterLeft, const float* laterRight);
    // Mono input ahead of the first block (the first primeLength samples of the track).
    // The pass's thread; no lock, no allocation.
    virtual void pushInput(const float* left, const float* right, std::int32_t count);

    // The model the clone was made from: the live classifier's generation at the copy.
    std::uint64_t modelSetIdentity() const noexcept;
    // Whether its second stage is ready (bit 0 of secondStageReady) and the second
    // stage's first info value. Any thread that owns the clone.
    std::int32_t kindFlag() const noexcept;
    std::int32_t value() const noexcept;
    // Hits lost on the way: expired ones, and the four overflow counts. As above.
    bool lostHits() const noexcept;
    // Its model 2 (shared with the live classifier), under its secondStageMutex; null
    // without one. The pass's thread; locks.
    std::shared_ptr<const kitsense::kitmodels::KitModelSet> modelSet();

    const std::unique_ptr<kitsense::KitClassifier> classifier;
};

}  // namespace kv6::kitpass
