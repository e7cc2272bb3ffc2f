/*
 * Supplies the full-kit steps of a block render as bodies that invoke KV6_PENDING and touch none
 * of their arguments, so engine, audio and room state pass through unchanged.
 */
#include "audio/render/FullKitPath.h"

#include "runtime/Pending.h"

namespace kv6::render {

// The empty braces value-initialize the decision, so it is the same for any engine, input or flag.
FullKitDecision decideFullKit(const block::BlockEngine&, const RenderInput&, bool) noexcept { KV6_PENDING("audio/render"); return {}; }
void fullKitCommonStart(block::BlockEngine&, const FullKitDecision&, const juce::AudioBuffer<float>&) noexcept { KV6_PENDING("audio/render"); }
void fullKitBeforeSegments(block::BlockEngine&, const FullKitDecision&, juce::AudioBuffer<float>&, const RenderInput&) noexcept { KV6_PENDING("audio/render"); }
void runFullKitSegments(block::BlockEngine&, juce::AudioBuffer<float>&, const RenderInput&) noexcept { KV6_PENDING("audio/render"); }
void fullKitAfterSegments(block::BlockEngine&, const FullKitDecision&, std::int32_t, const RenderInput&) noexcept { KV6_PENDING("audio/render"); }
void carryOutLaneRequests(block::BlockEngine&, FullKitRoom&) noexcept { KV6_PENDING("audio/render"); }
void applyLaneFade(GainRamp&, float*, float*, std::int32_t) noexcept { KV6_PENDING("audio/render"); }

}  // namespace kv6::render
