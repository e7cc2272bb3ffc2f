#pragma once
// The real processor (a VST3 plug-in unless asked otherwise) with the real editor over
// it: its kit road, its input mode and what a lane holds.
#include "WidgetTest.h"
#include "support/MessagePump.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "runtime/DiagLog.h"
#include "state/kitload/ZemLoads.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv6::test {

class RealEditorFixture : public WidgetTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> made;
    Kolvaren6AudioProcessorEditor* editor = nullptr;
    state::KitLoadRoad* road = nullptr;

    // The processor prepared for the rate and block (offline when asked), and its editor;
    // a plug-in unless another wrapper is named.
    void openEditor(double rate, int block, bool offline = false,
                    juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_VST3)
    {
        diag::testhooks::reset();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor->setNonRealtime(offline);
        processor->prepareToPlay(rate, block);
        made.reset(createKolvarenEditor(*processor));
        editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
        ASSERT_NE(editor, nullptr);
        road = processor->kitLoadRoad();
        ASSERT_NE(road, nullptr);
    }
    void TearDown() override
    {
        if (made != nullptr && made->isOnDesktop())
            made->removeFromDesktop();
        made.reset();
        if (processor != nullptr)
            processor->releaseResources();
        processor.reset();
        WidgetTest::TearDown();
    }
    void setInputMode(int index)
    {
        auto* mode = processor->parameterRoom().parameters.getParameter("input.mode");
        mode->setValueNotifyingHost(mode->convertTo0to1(static_cast<float>(index)));
    }
    // A user load of the kit into the lane through the kit road, waited for; it must succeed.
    void loadInto(int lane, const std::string& path)
    {
        std::optional<state::ZemLoadOutcome> outcome;
        road->loadZemAsync(lane, path, state::ZemLoadOrigin::User,
                           [&](state::ZemLoadOutcome o) { outcome = std::move(o); });
        ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
        ASSERT_TRUE(outcome->ok()) << outcome->message;
    }
    std::string lanePath(int lane) const { return road->laneKit(lane).hasPath ? road->laneKit(lane).path : ""; }
    // The next `count` blocks of a mono track into the first two inputs (from its start
    // again at its end; `played` keeps the place), as a host's audio callback renders
    // them between the editor's messages.
    void renderTrack(const std::vector<float>& track, std::size_t& played, int block, int count)
    {
        const int channels = std::max(processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, block);
        juce::MidiBuffer midi;
        const auto size = static_cast<std::size_t>(block);
        for (int b = 0; b < count; ++b) {
            if (played + size > track.size())
                played = 0;
            buffer.clear();
            for (int ch = 0; ch < std::min(channels, 2); ++ch)
                buffer.copyFrom(ch, 0, track.data() + played, block);
            const juce::ScopedLock lock(processor->getCallbackLock());
            processor->processBlock(buffer, midi);
            played += size;
        }
    }
};

}  // namespace kv6::test
