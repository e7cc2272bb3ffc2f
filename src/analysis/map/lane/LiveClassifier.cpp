/*
 * Turns one lane's input segments into a small queue of verdicts. A step feeds the segment to the
 * onset stream, or to an installed script in its place, and posts each detection; take then
 * empties the queue from the front. Segments are expected in order, because a start that differs
 * from the last accepted end restarts a running stream.
 */
#include "analysis/map/lane/LiveClassifier.h"

#include <algorithm>

namespace kv6::map {

void LiveClassifier::step(LiveClassifier& front, const float* left, const float* right, std::int32_t length,
                          std::int64_t segmentStart) noexcept {
    if (front.script != nullptr) {
        front.script(front.scriptContext, front, left, right, length, segmentStart);
        return;
    }
    kitsense::OnsetStream& stream = front.onset;
    if (stream.ready == 0)
        return;
    if (stream.started != 0 && segmentStart != front.streamEnd)
        stream.restart();  // the lane jumped: the stream's positions start again here
    if (!stream.process(left, right, static_cast<std::uint32_t>(std::max(length, 0)), segmentStart)) {
        // streamEnd keeps its old value here, so the next segment no longer matches it and
        // restarts the stream.
        front.expectedPosition = -1;  // the stream missed this segment
        return;
    }
    front.expectedPosition = segmentStart;
    front.streamEnd = segmentStart + length;
    for (std::int32_t i = 0; i < stream.detectionCount; ++i) {
        const kitsense::OnsetDetection& d = stream.detections[static_cast<std::size_t>(i)];
        front.post({d.position, d.probability, d.threshold});
    }
    stream.detectionCount = 0;
}

bool LiveClassifier::post(const LiveVerdict& verdict) noexcept {
    if (pendingCount >= kLiveVerdicts) {
        ++verdictsDropped;
        return false;
    }
    pending[static_cast<std::size_t>(pendingCount++)] = verdict;
    return true;
}

std::int32_t LiveClassifier::take(LiveVerdict* out, std::int32_t max) noexcept {
    const std::int32_t taken = std::clamp(std::min(max, pendingCount), 0, kLiveVerdicts);
    if (out != nullptr) std::copy_n(pending.begin(), taken, out);
    // With 5 waiting and 2 taken, entries 2 to 4 move to 0 to 2.
    std::copy(pending.begin() + taken, pending.begin() + pendingCount, pending.begin());
    pendingCount -= taken;
    return taken;
}

}  // namespace kv6::map
