#pragma once
// A detail lane over a synthetic drum lane: 10 s at 44.1 kHz of decaying hits every
// 125 ms in 256-sample peaks, the 40 hits of the first 5 s with their trigger marks,
// and a replacement sample decoded at 48 kHz (0.3 s, decaying) behind every mark.
#include "ui/edit/lanes/DetailLane.h"
#include "ui/widgets/Theme.h"

#include <cmath>
#include <memory>
#include <vector>

namespace kv6::test {

namespace lanescene {

inline constexpr std::int64_t kTotal = 441000;
inline constexpr std::int64_t kHitStep = 5512;
inline constexpr int kHits = 40;

// Every hit's velocity: a repeating ramp.
inline float velocityOf(int i) { return 0.25f + 0.7f * static_cast<float>((i * 7) % 10) / 9.0f; }

inline std::shared_ptr<const ui::edit::EditBackend::ReplacementPeaks> replacement(std::size_t frames = 14400,
                                                                                 std::int32_t rate = 48000)
{
    auto p = std::make_shared<ui::edit::EditBackend::ReplacementPeaks>();
    p->sampleRate = rate;
    for (std::size_t i = 0; i < frames; ++i)
        p->framePeaks.push_back(0.9f * std::exp(-static_cast<float>(i) / 3000.0f));
    for (std::size_t i = 0; i < frames; i += 16)
        p->binPeaks.push_back(p->framePeaks[i]);
    return p;
}

// Fills the lane: window of `span` samples from `start`, lane index `laneIndex`.
inline void fill(ui::edit::DetailLane& lane, double span = 220500.0, double start = 0.0, int laneIndex = 1)
{
    ui::Theme::get().setColourSafe(false);
    ui::Theme::get().setThemeIndex(0);
    auto& s = lane.state;
    s.lane = laneIndex;
    s.clampWindow(kTotal, 44100);
    s.setViewWindow(span, start);
    auto& p = s.peaks;
    p.blockSize = 256;
    p.rate = 44100.0;
    const std::size_t blocks = static_cast<std::size_t>(kTotal / 256);
    p.rowA.assign(blocks, 0.0f);
    p.rowB.assign(blocks, 0.0f);
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto at = static_cast<std::int64_t>(b) * 256;
        const auto since = at % kHitStep;
        const int hit = static_cast<int>(at / kHitStep);
        p.rowA[b] = velocityOf(hit % kHits) * std::exp(-static_cast<float>(since) / 1200.0f);
        p.rowB[b] = p.rowA[b] * 0.5f;
    }
    p.updateCounter = 1;
    p.lastRebuild = 1;
    std::vector<ui::edit::LaneHit> hits;
    lane.triggerMarks.clear();
    for (int i = 0; i < kHits; ++i) {
        ui::edit::LaneHit h;
        h.key = {static_cast<std::uint8_t>(laneIndex), i * kHitStep + 40};
        h.start = h.key.frame;
        h.velocity = velocityOf(i);
        hits.push_back(h);
        ui::edit::DetailLane::LaneTriggerMark m;
        m.frame = h.start;
        m.sampleNumber = 1 + i % 2;
        m.gain = i % 2 == 0 ? 0.8f : -0.5f;
        m.key = h.key;
        m.keyValid = 1;
        lane.triggerMarks.push_back(m);
    }
    s.setHits(hits);
    lane.overlayRate = 44100;
    lane.replacementPeaks = [](int) { return replacement(); };
}

}  // namespace lanescene

}  // namespace kv6::test
