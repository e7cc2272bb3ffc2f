#include "audio/pass/KitClassifierLink.h"

#include "analysis/kitsense/KitClassifier.h"

#include <algorithm>

namespace kv6::render {

bool KitVerdictRing::post(const detect::CandidateHeader& verdict) noexcept {
    if (count.load(std::memory_order_acquire) >= kKitVerdicts) {
        refused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    records[static_cast<std::size_t>(writeIndex)] = verdict;
    writeIndex = (writeIndex + 1) % kKitVerdicts;
    count.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

std::int32_t KitVerdictRing::take(detect::CandidateHeader* out, std::int32_t max) noexcept {
    // The count is read once: records published after it wait for the next segment.
    const std::int32_t waiting = std::min(count.load(std::memory_order_acquire), kKitVerdicts);
    const std::int32_t taken = std::clamp(max, 0, waiting);
    for (std::int32_t i = 0; i < taken; ++i) {
        out[i] = records[static_cast<std::size_t>(readIndex)];
        readIndex = (readIndex + 1) % kKitVerdicts;
    }
    if (taken > 0) count.fetch_sub(taken, std::memory_order_acq_rel);
    return taken;
}

bool KitHitSlot::post(const detect::HitEntry& hit) noexcept {
    if (mark.load(std::memory_order_acquire) != 0) return false;
    entry = hit;
    mark.store(1, std::memory_order_release);
    return true;
}

bool KitHitSlot::take(detect::HitEntry& out) noexcept {
    if (mark.load(std::memory_order_acquire) == 0) return false;
    out = entry;
    mark.store(0, std::memory_order_release);
    return true;
}

std::uint64_t kitModelKey(std::string_view name) noexcept {
    if (name.empty()) return 0;
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h != 0 ? h : 1;
}

const ModelOutputRows* KitClassifierLink::acquireRows() noexcept {
    // Count first: a publisher that sees no users after its exchange knows no
    // reader still holds the block it took back.
    rowUsers.fetch_add(1);
    const ModelOutputRows* held = rows.load();
    if (held == nullptr) rowUsers.fetch_sub(1);
    return held;
}

void KitClassifierLink::releaseRows(const ModelOutputRows* held) noexcept {
    if (held != nullptr) rowUsers.fetch_sub(1);
}

const ModelOutputRows* KitClassifierLink::exchangeRows(const ModelOutputRows* next) noexcept {
    return rows.exchange(next);
}

double KitClassifierLink::laneThreshold(std::int32_t lane) const noexcept {
    if (lane < 0 || lane >= kPassLanes) return 0.999;
    const auto i = static_cast<std::size_t>(lane);
    const double c = lane == 3 ? 0.25 : 0.0;  // the toms lane asks for more
    const double t = baseThreshold[i].load(std::memory_order_relaxed) + c +
                     globalOffset.load(std::memory_order_relaxed) + laneOffset[i].load(std::memory_order_relaxed);
    // A NaN setting gives the strictest threshold rather than passing everything.
    return t == t ? std::clamp(t, 0.05, 0.999) : 0.999;
}

void ClassifierFeedOf::feed(const KitFeedBlock& block) noexcept {
    kitsense::feedClassifier(classifier_, block.kitLeft, block.kitRight, block.stemLeft.data(), block.stemRight.data(),
                             block.length, block.segmentStart, block.monoLeft, block.monoRight);
}

void ClassifierFeedOf::mixToMono(const float* left, const float* right, std::int32_t length) noexcept {
    kitsense::mixToMono(classifier_, left, right, length);
}

}  // namespace kv6::render
