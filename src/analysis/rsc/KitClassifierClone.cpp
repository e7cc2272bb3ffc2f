#include "analysis/rsc/KitClassifierClone.h"

#include "runtime/Pending.h"

namespace kv6::kitsense {

bool KitHitRing::push(const KitHit& hit) noexcept
{
    if (count >= kSlots)
        return false;
    slots[static_cast<std::size_t>((read + count) % kSlots)] = hit;
    ++count;
    return true;
}

// The clone's analysis is the classifier's inference: until it exists a clone
// finds no hits.
void KitClassifierClone::feedBlock(const float*, const float*, const float* const*, const float* const*, std::int32_t,
                                   std::int64_t, const float*, const float*)
{
    KV6_PENDING("analysis");
}

void KitClassifierClone::pushInput(const float*, const float*, std::int32_t) { KV6_PENDING("analysis"); }

void feedClassifier(KitClassifierClone& clone, const float* inLeft, const float* inRight, const float* const* stemLeft,
                    const float* const* stemRight, std::int32_t count, std::int64_t position, const float* laterLeft,
                    const float* laterRight)
{
    clone.feedBlock(inLeft, inRight, stemLeft, stemRight, count, position, laterLeft, laterRight);
}

void mixToMono(KitClassifierClone& clone, const float* left, const float* right, std::int32_t count)
{
    if (clone.offlineKitMode != 0)
        clone.pushInput(left, right, count);
}

std::uint64_t boundStreamSerial(const KitClassifier&) noexcept
{
    KV6_PENDING("analysis");
    return 0;
}

std::uint64_t modelSetIdentity(const KitClassifier&) noexcept
{
    KV6_PENDING("analysis");
    return 0;
}

std::shared_ptr<const kitmodels::PassModelSet> sharedModelSet(const KitClassifier&)
{
    KV6_PENDING("analysis");
    return nullptr;
}

std::int32_t cloneSourceState(const KitClassifier&) noexcept
{
    KV6_PENDING("analysis");
    return 0;
}

std::unique_ptr<KitClassifierClone> cloneKitClassifier(const KitClassifier&, std::int32_t, double)
{
    KV6_PENDING("analysis");
    return nullptr;
}

}  // namespace kv6::kitsense
