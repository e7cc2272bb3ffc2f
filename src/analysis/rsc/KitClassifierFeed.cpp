#include "analysis/rsc/KitClassifierFeed.h"

#include "runtime/Pending.h"

namespace kv6::kitsense {

void feedClassifier(KitClassifier& classifier, const float* inputLeft, const float* inputRight,
                    const float* const* stemsLeft, const float* const* stemsRight, std::int32_t length,
                    std::int64_t segmentStart, float* outputLeft, float* outputRight) noexcept
{
    static_cast<void>(classifier);
    static_cast<void>(inputLeft);
    static_cast<void>(inputRight);
    static_cast<void>(stemsLeft);
    static_cast<void>(stemsRight);
    static_cast<void>(length);
    static_cast<void>(segmentStart);
    static_cast<void>(outputLeft);
    static_cast<void>(outputRight);
    // The classifier's buffers and step come with its model.
    KV6_PENDING("analysis");
}

void mixToMono(KitClassifier& classifier, const float* left, const float* right, std::int32_t length) noexcept
{
    static_cast<void>(classifier);
    static_cast<void>(left);
    static_cast<void>(right);
    static_cast<void>(length);
    KV6_PENDING("analysis");
}

}  // namespace kv6::kitsense
