#pragma once
// The editor's one share layer: every community sheet and card appears in it.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace kv6::ui::community {

// A full-area layer for the community share sheets and cards: one at a time, every key
// and click swallowed while it is up. Message thread only.
class ShareLayer : public juce::Component {
public:
    ShareLayer();
    ~ShareLayer() override;
    std::function<void()> hook;
    // Runs after a deferred close has removed the sheet.
    std::function<void()> onClosed;
    std::unique_ptr<juce::Component> sheet;
    // Counts every show and close, so a close posted before either does nothing.
    std::uint64_t generation = 0;
    // Deletes the previous sheet, then shows this one with focus; null hides the layer.
    void show(std::unique_ptr<juce::Component> newSheet);
    // Closes the sheet on a later turn of the message loop, so a sheet may call it from its
    // own button handlers. A show or another close in between wins.
    void closeSoon();
    // The component the layer holds now, or null: a result counts as seen only when this
    // is that share's own sheet.
    const juce::Component* holds() const noexcept { return sheet.get(); }
    void mouseDown(const juce::MouseEvent&) override {}
    void visibilityChanged() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
};

}  // namespace kv6::ui::community
