#include "audio/pass/KitClassifierLink.h"

#include "analysis/kitsense/KitClassifier.h"

namespace kv6::render {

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

void ClassifierFeedOf::feed(const KitFeedBlock& block) noexcept {
    kitsense::feedClassifier(classifier_, block.kitLeft, block.kitRight, block.stemLeft.data(), block.stemRight.data(),
                             block.length, block.segmentStart, block.monoLeft, block.monoRight, block.timeline);
}

void ClassifierFeedOf::mixToMono(const float* left, const float* right, std::int32_t length) noexcept {
    kitsense::mixToMono(classifier_, left, right, length);
}

}  // namespace kv6::render
