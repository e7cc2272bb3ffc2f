#pragma once
// A message manager, a clean event log and processors made for a chosen wrapper type.
#include "processor/Kolvaren6AudioProcessor.h"
#include "runtime/DiagLog.h"

#include <gtest/gtest.h>

#include "support/ProcessorAccess.h"

#include <memory>

using Access = kv6::test::ProcessorAccess;

namespace kv6::test {

class ProcessorFixture : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;

    void SetUp() override { kv6::diag::testhooks::reset(); }

    static std::unique_ptr<Kolvaren6AudioProcessor> make(
        juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_Undefined)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(type);
        auto p = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        return p;
    }

    // Sets a host parameter by its plain value, as an automation write would.
    static void setParameter(Kolvaren6AudioProcessor& p, const char* id, float value)
    {
        auto* param = Access::params(p).parameters.getParameter(id);
        ASSERT_NE(param, nullptr) << id;
        param->setValueNotifyingHost(param->convertTo0to1(value));
    }
};

}  // namespace kv6::test
