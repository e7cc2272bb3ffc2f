#include "audio/lane/LaneSwitches.h"

#include "audio/engine/LaneEngine.h"
#include "audio/pass/LanePass.h"

#include <cmath>
#include <limits>

namespace kv6::render {

std::int32_t pretriggerLead(float offsetMs, double rate, bool holdMode, bool liveTiming) noexcept
{
    if (holdMode || liveTiming || !(offsetMs < 0.0f) || !(rate > 0.0))
        return 0;
    const double samples = std::round(-static_cast<double>(offsetMs) * rate / 1000.0);
    // A lead longer than the int range plays nothing early rather than wrap.
    if (!(samples < static_cast<double>(std::numeric_limits<std::int32_t>::max())))
        return 0;
    return static_cast<std::int32_t>(samples);
}

void syncLaneSwitches(EngineRecord& pass, int lane, const LaneEngine& laneEngine, bool liveTiming, double rate) noexcept
{
    if (lane < 0 || lane >= kPassLanes)
        return;
    const auto l = static_cast<std::size_t>(lane);
    pass.stacks[l].settings.liveTiming = liveTiming ? 1 : 0;
    // Every lane scores the kit classifier's verdicts; the pass's own flag keeps
    // that to kit mode with a ready model.
    pass.fronts[l].kitVerdictsOn = 1;
    pass.fronts[l].pretriggerLead = pretriggerLead(laneEngine.appliedSettings.voice.synth.offsetMs, rate,
                                                   pass.holds[l].holdMode != 0, liveTiming);
}

}  // namespace kv6::render
