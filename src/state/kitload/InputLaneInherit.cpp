#include "state/kitload/InputLaneInherit.h"

#include "analysis/map/session/MapSession.h"
#include "audio/params/ParamSlots.h"
#include "audio/params/ParamTable.h"
#include "state/kitload/ZemLoads.h"

#include <utility>
#include <vector>

namespace kv6::state {

bool storeLaneDetectionSettings(map::MapSession& s, int lane, const map::LaneDetectionSettings& settings)
{
    return s.setLaneSettings(lane, settings, 0, 0, 0);
}

void KitLoadRoad::inheritInputLaneSettings(int lane)
{
    const int input = *hooks.inputLane;
    if (!singleLaneMode() || static_cast<unsigned>(lane) > 5u || lane == input || static_cast<unsigned>(input) > 5u)
        return;
    const auto from = static_cast<std::size_t>(input);
    const auto to = static_cast<std::size_t>(lane);

    // The layers and the selected articulation; the articulation settings stay the lane's.
    layerTables[to].layers = layerTables[from].layers;
    layerTables[to].articulation = layerTables[from].articulation;
    laneSaved[to] = laneSaved[from];

    // The reverb the lane just took over from the input lane is the one to remember.
    if (hooks.reverb != nullptr) {
        const reverb::LaneReverbSlot& slot = hooks.reverb->lanes[to];
        rememberedIr[to] = IrChoice{slot.irIndex, slot.irName};
    }

    // Every value is read before any is set: a parameter listener must not see
    // half of the input lane copied while the rest is still being read.
    if (hooks.parameters != nullptr) {
        std::vector<std::pair<juce::String, float>> take;
        for (const params::ParamSpec& row : params::paramTable()) {
            if (row.slot != input)
                continue;
            const std::string_view suffix = kit::paramSuffix(row.id);
            const kit::SuffixFamily f = kit::suffixFamily(suffix);
            if (f == kit::SuffixFamily::Articulation || f == kit::SuffixFamily::Kit || f == kit::SuffixFamily::Split)
                continue;
            juce::RangedAudioParameter* p = hooks.parameters->getParameter(row.id);
            if (p == nullptr)
                continue;
            take.emplace_back(params::laneParamId(lane, suffix), p->convertFrom0to1(p->getValue()));
        }
        for (const auto& [id, value] : take)
            kit::setParameterIfChanged(*hooks.parameters, id, value, &quietScope);
    }

    if (hooks.syncLaneArticulation)
        hooks.syncLaneArticulation(0);
    if (hooks.session != nullptr && hooks.laneSettings)
        storeLaneDetectionSettings(*hooks.session, lane, hooks.laneSettings(lane));
}

}  // namespace kv6::state
