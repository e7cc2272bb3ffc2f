#pragma once
// A project made by the test and handed to the plug-in as a host restores one: the
// processor's own state model read out of (and written back into) JUCE's VST3 host state.
// Links the state format library.
#include "HostHarness.h"

#include "state/StateBlock.h"
#include "state/StateModel.h"

#include <memory>

namespace kv6::hosting {

// The edit controller's stream inside a host state.
inline juce::MemoryBlock controllerBytes(const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock bytes;
    const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (xml != nullptr)
        if (auto* c = xml->getChildByName("IEditController"))
            bytes.fromBase64Encoding(c->getAllSubText());
    return bytes;
}

// The processor's state model inside a host state; fails the test when it does not read.
inline std::unique_ptr<state::PluginStateModel> modelOf(const juce::MemoryBlock& hostState)
{
    const juce::MemoryBlock bytes = processorBytes(hostState);
    auto model = state::makeStateRecord();
    state::StateReadResult r;
    state::readStateBlock(r, static_cast<const std::uint8_t*>(bytes.getData()), bytes.getSize(), *model);
    EXPECT_EQ(r.ok, 1) << r.text;
    return model;
}

// A host state of the model, with the controller stream of `like`.
inline juce::MemoryBlock hostStateOf(const state::PluginStateModel& model, const juce::MemoryBlock& like)
{
    state::Bytes block;
    state::writeStateBlock(block, model);
    return hostStateWith(juce::MemoryBlock(block.data(), block.size()), controllerBytes(like));
}

// An instance's project as the host saves it, and the model in it.
struct BlankProject {
    juce::MemoryBlock state;
    std::unique_ptr<state::PluginStateModel> model;
};
inline BlankProject projectOf(juce::AudioPluginInstance& plugin)
{
    BlankProject b;
    plugin.getStateInformation(b.state);
    b.model = modelOf(b.state);
    return b;
}

}  // namespace kv6::hosting
