#pragma once
// A tom mic may hear only the other drums' bleed for its first seconds: the
// lane then learns its level and brightness from that bleed, and its own
// first strokes, far louder and brighter, are taken for another drum (on the
// tuning kits a fill 20 dB over a learnt bleed level lost its first strokes
// while the brightness crept toward theirs). A trigger that far over the
// level learnt is the lane's own drum: the level and brightness start again
// from it.
namespace kv6::detect {

// Whether a trigger peaking at peakDb shows that the lane's learnt level
// (hitLevelDb) came from bleed: it lies at least overDb over it. overDb 0: off.
// Any thread, wait-free, no allocation.
inline bool learntFromBleed(double peakDb, double hitLevelDb, float overDb) noexcept
{
    return overDb > 0.0f && peakDb - hitLevelDb >= static_cast<double>(overDb);
}

}  // namespace kv6::detect
