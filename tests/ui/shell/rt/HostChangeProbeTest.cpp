// A host parameter change on another thread costs the same allocations and locks with a
// shell listening as without one: the title bar only notes the change.
#include "../EngineFixture.h"
#include "../ShellFixture.h"
#include "WidgetTest.h"
#include "support/FakePages.h"
#include "support/RealtimeProbe.h"

#include "ui/shell/Shell.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

kv6::test::RtCounts changeOnAThread(juce::RangedAudioParameter& parameter)
{
    kv6::test::RtCounts seen;
    std::thread t([&] {
        const kv6::test::RealtimeScope scope;
        for (const float v : {0.0f, 1.0f, 0.5f})
            parameter.setValueNotifyingHost(v);
        seen = scope.counts();
    });
    t.join();
    return seen;
}

class HostChangeProbe : public kv6::test::WidgetTest {};

TEST_F(HostChangeProbe, AShellAddsNoAllocationOrLock)
{
    kv6::test::ParamProcessor bare;
    changeOnAThread(*bare.state.getParameter("input.mode"));  // first-use costs out of the way
    const auto without = changeOnAThread(*bare.state.getParameter("input.mode"));

    kv6::test::ParamProcessor watched;
    juce::PropertySet settings;
    kv6::ui::shell::ViewState viewState(&settings);
    kv6::test::FakePages fakes;
    kv6::ui::shell::ShellEditor shell(watched.state, viewState, fakes.factory());
    changeOnAThread(*watched.state.getParameter("input.mode"));
    const auto with = changeOnAThread(*watched.state.getParameter("input.mode"));

    EXPECT_EQ(with.allocations(), without.allocations()) << with.describe() << "\nwithout:\n" << without.describe();
    EXPECT_EQ(with.locks(), without.locks()) << with.describe() << "\nwithout:\n" << without.describe();
    // The selector follows on the message thread.
    kv6::test::pumpMessages(120);
    EXPECT_EQ(shell.titleBar.inputModeGroup->selected, 1);
}

}  // namespace

namespace {

// The engine mirror over the real parameters: automating all 42 engine parameters from
// another thread costs the same with a shell listening as without one.
TEST_F(HostChangeProbe, EngineAutomationAddsNoAllocationOrLock)
{
    auto automate = [](juce::AudioProcessorValueTreeState& state) {
        std::vector<juce::RangedAudioParameter*> params;
        for (const char* lane : {"kick", "snare", "hat", "toms", "ride", "crash"})
            for (const char* s : {".hand", ".rr", ".stealth", ".det.gauge", ".align.mode", ".kit.threshold", ".kit.detail"})
                params.push_back(state.getParameter(juce::String(lane) + s));
        kv6::test::RtCounts seen;
        std::thread t([&] {
            const kv6::test::RealtimeScope scope;
            for (int round = 0; round < 3; ++round)
                for (auto* p : params)
                    p->setValueNotifyingHost(static_cast<float>(round) / 2.0f);
            seen = scope.counts();
        });
        t.join();
        return seen;
    };
    kv6::test::FullParamProcessor bare;
    automate(bare.state);
    const auto without = automate(bare.state);

    kv6::test::FullParamProcessor watched;
    juce::PropertySet settings;
    kv6::ui::shell::ViewState viewState(&settings);
    kv6::test::FakePages fakes;
    kv6::ui::shell::ShellEditor shell(watched.state, viewState, fakes.factory());
    automate(watched.state);
    const auto with = automate(watched.state);
    EXPECT_EQ(with.allocations(), without.allocations()) << with.describe() << "\nwithout:\n" << without.describe();
    EXPECT_EQ(with.locks(), without.locks()) << with.describe() << "\nwithout:\n" << without.describe();
    // The cache follows on the message thread, in one sync per drain.
    fakes.edit->viewModel.queryEngineField = nullptr;
    EXPECT_TRUE(kv6::test::settleUntil(
        [&] { return fakes.edit->viewModel.engineField(kv6::ui::edit::EngineField::Stealth, 2) == 1.0f; }));
    EXPECT_LE(shell.engineMirror->syncs, 4);
}

}  // namespace
