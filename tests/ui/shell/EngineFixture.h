#pragma once
// A shell over the processor's real host parameters (the 42 per-lane engine parameters,
// "input.mode" and the globals the settings page writes), with fake pages.
#include "RecordingContext.h"
#include "WidgetTest.h"
#include "support/FakePages.h"
#include "support/StubProcessor.h"

#include "audio/params/ParamLayout.h"
#include "ui/shell/Shell.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace kv6::test {

// Runs the message loop for `ms`, then on until nothing posted is left (a loaded machine
// can hold the thread past the time while messages wait).
inline void settle(int ms)
{
    pumpMessages(ms);
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {
    }
}

// Runs the message loop until `done` or about ten seconds; no timing is asserted.
inline bool settleUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 500 && !done(); ++i)
        settle(20);
    return done();
}

class FullParamProcessor : public StubProcessor<> {
public:
    FullParamProcessor() : state(*this, nullptr, kv6::params::kParamTreeType, kv6::params::makeParameterLayout()) {}
    juce::AudioProcessorValueTreeState state;

    float raw(const juce::String& id) { return state.getRawParameterValue(id)->load(); }
    void setRaw(const juce::String& id, float plain)
    {
        auto* p = state.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(plain));
    }
};

class EngineShellTest : public WidgetTest {
protected:
    FullParamProcessor processor;
    juce::PropertySet settings;
    ui::shell::ViewState viewState{&settings};
    FakePages fakes;
    std::unique_ptr<ui::shell::ShellEditor> shell;
    std::vector<std::string> log;

    void SetUp() override
    {
        WidgetTest::SetUp();
        shell = std::make_unique<ui::shell::ShellEditor>(processor.state, viewState, fakes.factory());
        shell->logLine = [this](const juce::String& line) { log.push_back(line.toStdString()); };
    }
    void TearDown() override
    {
        shell.reset();
        pumpMessages(20);
        WidgetTest::TearDown();
    }
    ui::edit::EditViewModel& model() { return fakes.edit->viewModel; }
};

}  // namespace kv6::test
