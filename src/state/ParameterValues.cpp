#include "state/ParameterValues.h"

#include "audio/params/ParamTable.h"

namespace kv6::state {

void applyParameterValues(juce::AudioProcessorValueTreeState& state, const std::vector<ParameterValue>& values)
{
    // copyState() takes the tree lock and flushes the pending values into the tree.
    (void) state.copyState();
    for (const auto& [id, value] : values) {
        if (auto* p = state.getParameter(id))
            p->setValueNotifyingHost(p->convertTo0to1(value));
    }
}

void snapshotParameters(std::vector<std::pair<std::string, float>>& out, juce::AudioProcessorValueTreeState& state)
{
    const auto rows = params::paramTable();
    out.clear();
    out.reserve(rows.size());
    for (const auto& row : rows) {
        const std::atomic<float>* v = state.getRawParameterValue(row.id);
        out.emplace_back(row.id, v != nullptr ? v->load() : row.defaultValue);
    }
}

}  // namespace kv6::state
