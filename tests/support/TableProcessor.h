#pragma once
// A do-nothing processor holding the real parameter table (every lane's and every
// global parameter), for tests and benches that need the product's parameters.
#include "audio/params/ParamLayout.h"
#include "support/StubProcessor.h"

namespace kv6::test {

class TableProcessor : public StubProcessor<> {
public:
    TableProcessor() : state(*this, nullptr, params::kParamTreeType, params::makeParameterLayout()) {}
    juce::AudioProcessorValueTreeState state;
};

}  // namespace kv6::test
