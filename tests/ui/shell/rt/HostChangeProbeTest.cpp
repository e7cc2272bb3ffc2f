// A host parameter change on another thread costs the same allocations and locks with a
// shell listening as without one: the title bar only notes the change.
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
