/*
 * Sends a table of key presses through the shell's routeKey and checks, for each row, the returned
 * flag and which fake recorded the key. A row first puts the shell into its page and overlay,
 * empties the recordings of the edit page, the library and the detail lane, then routes one key
 * and compares. The rows share one shell and one set of fakes, so this set-up has to come before
 * every key. The caller keeps both and gets the shell back with no overlay and on view 0.
 */
#pragma once
// The shell's key routing as one table: page x overlay x origin x modifiers x key,
// with the result and the fake that receives the key.
#include "support/FakePages.h"
#include "ui/shell/Shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv6::test {

// `laneShowing`: the shell is on screen, so the detail lane can take lane keys.
inline void runKeyRoutingTable(ui::shell::ShellEditor& shell, FakePages& fakes, bool laneShowing)
{
    using KP = juce::KeyPress;
    auto& edit = *fakes.edit;
    auto& library = *fakes.library;
    struct Case {
        int page;
        int overlay;  // 0 none, 1 docked page, 2 modal
        bool fromLane;
        juce::ModifierKeys mods;
        int key;
        juce::juce_wchar ch;
        juce::String pane;  // the sample pane's and the library's page name
        // Ignored on rows whose receiver is "lane": there the expected result is laneShowing, so
        // the same table serves a shell that is on screen and one that is not.
        bool used;
        // A key can be used and still have no receiver: up on page 3 with the name "community"
        // returns true, yet neither fake may record a call.
        const char* receiver;  // "lane", a recorded call, or "" for none
    };
    const juce::ModifierKeys none, shift(juce::ModifierKeys::shiftModifier), ctrl(juce::ModifierKeys::ctrlModifier);
    const Case cases[] = {
        {0, 0, false, none, KP::tabKey, 0, "", true, "nextHit"},
        {0, 0, false, shift, KP::tabKey, 0, "", true, "previousHit"},
        {0, 1, false, none, KP::tabKey, 0, "", false, ""},
        {0, 2, false, none, KP::tabKey, 0, "", false, ""},
        {2, 0, false, none, KP::tabKey, 0, "", false, ""},
        {0, 0, false, none, KP::leftKey, 0, "", true, "lane"},
        {0, 0, false, none, KP::rightKey, 0, "", true, "lane"},
        {0, 0, false, none, '+', '+', "", true, "lane"},
        {0, 0, false, none, '=', '=', "", true, "lane"},
        {0, 0, false, none, '-', '-', "", true, "lane"},
        {0, 0, false, shift, '_', '_', "", true, "lane"},
        {0, 0, false, none, 'A', 'a', "", true, "lane"},
        {0, 0, false, ctrl, 'A', 1, "", false, ""},
        {0, 0, false, none, '[', '[', "", true, "lane"},
        {0, 0, false, none, ']', ']', "", true, "lane"},
        {0, 0, true, none, KP::leftKey, 0, "", false, ""},
        {0, 1, false, none, '[', '[', "", false, ""},
        {1, 0, false, none, KP::leftKey, 0, "", false, ""},
        {0, 0, false, none, KP::upKey, 0, "", true, "sampleRanked -1"},
        {0, 0, false, none, KP::downKey, 0, "browser", true, "sampleBrowserKey"},
        {3, 0, false, none, KP::upKey, 0, "", true, "mapRanked -1"},
        {3, 0, false, none, KP::downKey, 0, "map", true, "mapRanked 1"},
        {3, 0, false, none, KP::downKey, 0, "browser", true, "browserKey"},
        {3, 0, false, none, KP::upKey, 0, "community", true, ""},
        {1, 0, false, none, KP::upKey, 0, "", false, ""},
        {2, 0, false, none, KP::downKey, 0, "", false, ""},
        {3, 1, false, none, KP::upKey, 0, "", false, ""},
        {3, 2, false, none, KP::upKey, 0, "", false, ""},
        {0, 0, false, none, KP::spaceKey, ' ', "", false, ""},  // file controls not armed
        {0, 0, false, none, KP::returnKey, 0, "", false, ""},
    };
    for (const auto& c : cases) {
        const std::string label = "page " + std::to_string(c.page) + " overlay " + std::to_string(c.overlay) +
                                  (c.fromLane ? " from lane" : "") + " key " + std::to_string(c.key);
        // The previous row's overlay goes first, so a row with overlay 0 cannot inherit a docked
        // page or modal.
        shell.overlayHost.dismiss();
        shell.showView(c.page);
        if (c.overlay == 1)
            shell.overlayHost.showDocked(std::make_unique<juce::Component>(), 7);
        else if (c.overlay == 2)
            shell.overlayHost.show(std::make_unique<juce::Component>(), 3);
        // Cleared only now, so that calls recorded while the page and overlay were set up do not
        // count as the key's.
        edit.calls.clear();
        library.calls.clear();
        edit.lane.keys.clear();
        edit.paneName = c.pane;
        library.name = c.pane;
        const std::string receiver = c.receiver;
        const bool toLane = receiver == "lane";
        const bool used = shell.routeKey(KP(c.key, c.mods, c.ch), c.fromLane ? &edit.lane : nullptr);
        EXPECT_EQ(used, toLane ? laneShowing : c.used) << label;
        EXPECT_EQ(edit.lane.keys.size(), toLane && laneShowing ? 1u : 0u) << label;
        // Both recordings are joined, so a key that reached the edit page and the library gives
        // two entries and fails against the single expected one.
        std::vector<std::string> calls = edit.calls;
        calls.insert(calls.end(), library.calls.begin(), library.calls.end());
        if (receiver.empty() || toLane)
            EXPECT_TRUE(calls.empty()) << label;
        else
            EXPECT_EQ(calls, std::vector<std::string>{receiver}) << label;
    }
    shell.overlayHost.dismiss();
    shell.showView(0);
}

}  // namespace kv6::test
