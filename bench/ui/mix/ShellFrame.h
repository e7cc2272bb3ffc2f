#pragma once
// The shell around empty pages, as the shell's own frame bench paints it: the reference the
// mixer's paint figures are given against.
#include "MixFixture.h"
#include "ui/shell/Shell.h"

#include <memory>

namespace kv6::bench {

struct ShellFrame {
    kv6::test::MixProcessor processor;
    juce::PropertySet settings;
    kv6::ui::shell::ViewState viewState{&settings};
    std::unique_ptr<kv6::ui::shell::ShellEditor> shell;
    ShellFrame()
    {
        shell = std::make_unique<kv6::ui::shell::ShellEditor>(processor.state, viewState, kv6::ui::shell::standInPages());
        shell->viz.stopTimer();
        shell->setSize(1480, 920);
    }
};

}  // namespace kv6::bench
