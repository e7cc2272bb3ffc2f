/*
 * Holds live verdicts in a fixed-size queue, where post appends at the end and take removes from
 * the front, oldest first; step hands its block to a script when one is set.
 */
#include "analysis/map/LiveClassifier.h"

#include "runtime/Pending.h"

#include <algorithm>

namespace kv6::map {

void LiveClassifier::step(LiveClassifier& front, const float* left, const float* right, std::int32_t length,
                          std::int64_t segmentStart) noexcept {
    if (front.script != nullptr) {
        front.script(front.scriptContext, front, left, right, length, segmentStart);
        return;
    }
    // No live model yet: no verdicts, and the state is left as it is.
    KV6_PENDING("analysis");
}

bool LiveClassifier::post(const LiveVerdict& verdict) noexcept {
    // A full queue keeps its older verdicts and drops the new one.
    if (pendingCount >= kLiveVerdicts) {
        ++verdictsDropped;
        return false;
    }
    pending[static_cast<std::size_t>(pendingCount++)] = verdict;
    return true;
}

std::int32_t LiveClassifier::take(LiveVerdict* out, std::int32_t max) noexcept {
    // A negative max takes nothing.
    const std::int32_t taken = std::clamp(std::min(max, pendingCount), 0, kLiveVerdicts);
    // With a null out the verdicts are still removed, just not copied.
    if (out != nullptr) std::copy_n(pending.begin(), taken, out);
    std::copy(pending.begin() + taken, pending.begin() + pendingCount, pending.begin());
    pendingCount -= taken;
    return taken;
}

}  // namespace kv6::map
