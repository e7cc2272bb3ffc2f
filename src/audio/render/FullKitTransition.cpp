/*
 * Defines the full-kit transition and engine fade entry points, each as a call to KV6_PENDING
 * tagged with the module name. The parameters are unnamed, so no body reads or changes the
 * transition record, gain ramp, fade or request record it is given. Functions with a result return
 * a fixed value after that call, whatever the arguments hold.
 */
#include "audio/render/FullKitTransition.h"

#include "runtime/Pending.h"

namespace kv6::render {

void setFullKitTimings(FullKitTransition&, double) noexcept { KV6_PENDING("audio/render"); }
// Returns unity gain for any offset, so input multiplied by it keeps its level.
float EngineInputFade::gainAt(std::int32_t) const noexcept { KV6_PENDING("audio/render"); return 1.0f; }
void stepFullKitTransition(FullKitTransition&, block::OutputGainRamp&, const EngineInputFade&, const FullKitStepInputs&,
                           FullKitRequests&) noexcept { KV6_PENDING("audio/render"); }
void beginFullKitWarmUp(FullKitTransition&, block::OutputGainRamp&, FullKitRequests&, bool, bool) noexcept { KV6_PENDING("audio/render"); }
void takeOfflineShortcut(FullKitTransition&, block::OutputGainRamp&, FullKitRequests&) noexcept { KV6_PENDING("audio/render"); }
void rampFullKitGain(block::OutputGainRamp&, float, std::int32_t) noexcept { KV6_PENDING("audio/render"); }
void jumpFullKitGain(block::OutputGainRamp&) noexcept { KV6_PENDING("audio/render"); }
// The empty braces value-initialize the flags, so the caller gets the type's defaults and not
// indeterminate values.
FullKitBlockFlags fullKitBlockFlags(FullKitTransition&, std::int32_t) noexcept { KV6_PENDING("audio/render"); return {}; }
void stepActiveSubState(FullKitTransition&, bool, bool, std::int32_t, FullKitRequests&) noexcept { KV6_PENDING("audio/render"); }
void checkFullKitUnderrun(FullKitTransition&, bool, bool, FullKitRequests&) noexcept { KV6_PENDING("audio/render"); }
void endFullKitBlock(FullKitTransition&, const block::OutputGainRamp&, const FullKitBlockEnd&) noexcept { KV6_PENDING("audio/render"); }
bool resetFullKitTransition(FullKitTransition&, block::OutputGainRamp&, EngineInputFade&, const FullKitResetInputs&) noexcept { KV6_PENDING("audio/render"); return false; }
// False means no mute is reported, even when the ramp or the two flags passed in change.
bool fullKitOutputMute(const FullKitTransition&, const block::OutputGainRamp&, bool, bool) noexcept { KV6_PENDING("audio/render"); return false; }
void releaseEngineFade(EngineInputFade&) noexcept { KV6_PENDING("audio/render"); }
void startEngineFade(EngineInputFade&, std::int64_t, std::int32_t) noexcept { KV6_PENDING("audio/render"); }
void advanceEngineFade(EngineInputFade&, std::int32_t) noexcept { KV6_PENDING("audio/render"); }

}  // namespace kv6::render
