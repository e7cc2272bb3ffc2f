/*
 * Wraps an owned kit classifier and passes calls straight on to it or to the free functions of
 * kitsense, keeping no state besides the pointer. Audio enters through pushInput and then
 * feedBlock; the remaining methods only read the classifier's fields.
 */
#include "processor/kitpass/KitPassClone.h"

#include <mutex>

namespace kv6::kitpass {

KitPassClone::KitPassClone(std::unique_ptr<kitsense::KitClassifier> c) noexcept : classifier(std::move(c)) {}

KitPassClone::~KitPassClone() = default;

void KitPassClone::feedBlock(const float* inLeft, const float* inRight, const float* const* stemLeft,
                             const float* const* stemRight, std::int32_t count, std::int64_t position,
                             const float* laterLeft, const float* laterRight)
{
    kitsense::feedClassifier(*classifier, inLeft, inRight, stemLeft, stemRight, count, position, laterLeft, laterRight);
}

void KitPassClone::pushInput(const float* left, const float* right, std::int32_t count)
{
    kitsense::mixToMono(*classifier, left, right, count);
}

std::uint64_t KitPassClone::modelSetIdentity() const noexcept { return classifier->generation.load(); }

// Only bit 0 is kept, so a stored 3 gives 1 and a stored 2 gives 0.
std::int32_t KitPassClone::kindFlag() const noexcept { return classifier->secondStageReady.load() & 1; }

std::int32_t KitPassClone::value() const noexcept { return classifier->secondStageInfo[0]; }

bool KitPassClone::lostHits() const noexcept
{
    const kitsense::KitClassifier& k = *classifier;
    return k.hitsExpired != 0 || k.hitsOverwritten != 0 || k.netHitOverflows != 0 || k.eventRingFull != 0
           || k.resultsDropped != 0;
}

// The pointer is copied while the mutex is held, and the returned share keeps the model set alive
// after the lock is released.
std::shared_ptr<const kitsense::kitmodels::KitModelSet> KitPassClone::modelSet()
{
    const std::lock_guard<std::mutex> lock(classifier->secondStageMutex);
    return classifier->modelSet;
}

}  // namespace kv6::kitpass
