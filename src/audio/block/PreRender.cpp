/*
 * Provides the sub-block planning, preparation, due check and render entry points of the
 * pre-render. Each ignores its arguments and invokes KV6_PENDING with "audio/block"; the plan
 * comes back default-constructed, the due check answers false, and the state and engine passed in
 * are not touched here.
 */
#include "audio/block/PreRender.h"

#include "runtime/Pending.h"

namespace kv6::render {

SubBlockPlan planSubBlocks(std::int64_t latency, std::int64_t warmLen, std::int64_t settleLen,
                           std::int32_t bufferLength, std::int32_t frames) noexcept
{
    juce::ignoreUnused(latency, warmLen, settleLen, bufferLength, frames);
    KV6_PENDING("audio/block");
    return {};
}

void preparePreRender(PreRenderState& state, int maximumBlock)
{
    juce::ignoreUnused(state, maximumBlock);
    KV6_PENDING("audio/block");
}

bool preRenderDue(const PreRenderConditions& c) noexcept
{
    juce::ignoreUnused(c);
    KV6_PENDING("audio/block");
    return false;
}

void preRenderSubBlocks(block::BlockEngine& e, int frames, bool fileActive, std::int64_t filePosition,
                        const juce::Optional<juce::AudioPlayHead::PositionInfo>* position) noexcept
{
    juce::ignoreUnused(e, frames, fileActive, filePosition, position);
    KV6_PENDING("audio/block");
}

}  // namespace kv6::render
