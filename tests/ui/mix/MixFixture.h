/*
 * Builds a stub processor whose parameter tree can lack chosen rows, and hooks one shared listener
 * to its parameters. A test resets the counts, drives the code under test, then reads how many
 * writes and gesture starts reached the host side.
 */
#pragma once
// The mixer tests' processors: the real parameter table, optionally without some
// ids (values then live in the backend), and a counter of host gestures.
#include "audio/params/ParamLayout.h"
#include "support/StubProcessor.h"

#include <set>
#include <string>

namespace kv6::test {

inline juce::AudioProcessorValueTreeState::ParameterLayout layoutWithout(const std::set<std::string>& dropped)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& row : params::paramTable())
        if (row.id != nullptr && *row.id != 0 && dropped.count(row.id) == 0)
            layout.add(params::detail::makeParameter(row));
    return layout;
}

class MixProcessor : public StubProcessor<> {
public:
    // The tree in the initialiser list registers the parameters with the processor, so the loop
    // below finds them.
    explicit MixProcessor(const std::set<std::string>& dropped = {})
        : state(*this, nullptr, params::kParamTreeType, layoutWithout(dropped))
    {
        for (auto* p : getParameters())
            p->addListener(&counter);
    }
    // The parameters belong to the base class and outlive the counter, so it must be unhooked
    // here.
    ~MixProcessor() override
    {
        for (auto* p : getParameters())
            p->removeListener(&counter);
    }
    struct Counter : juce::AudioProcessorParameter::Listener {
        int writes = 0, gestures = 0;
        void parameterValueChanged(int, float) override { ++writes; }
        void parameterGestureChanged(int, bool starting) override { gestures += starting ? 1 : 0; }
    } counter;
    juce::AudioProcessorValueTreeState state;

    // Gives the value in the parameter's own units, or -999 for an id the tree lacks.
    float raw(const std::string& id)
    {
        auto* p = state.getParameter(juce::String(id));
        return p != nullptr ? p->convertFrom0to1(p->getValue()) : -999.0f;
    }
    // The id must be one the tree holds.
    void setRaw(const std::string& id, float v)
    {
        auto* p = state.getParameter(juce::String(id));
        p->setValueNotifyingHost(p->convertTo0to1(v));
    }
    void resetCounts() { counter.writes = counter.gestures = 0; }
};

}  // namespace kv6::test
