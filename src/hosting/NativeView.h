#pragma once
// How the processor's own editor stands on screen, as the hosted editor
// window follows it: the native window holding the editor, whether that
// window is shown, and whether the editor or one of its parents is hidden.
// On the desktop this is the component's peer; tests give a double.
//
// Threads: message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::host {

class NativeView {
public:
    virtual ~NativeView() = default;
    // There is an editor to ask about. No lock.
    virtual bool exists() const = 0;
    // The native window that holds the editor, null when none. No lock.
    virtual void* window() const = 0;
    // That window is shown (visible and not minimised). No lock.
    virtual bool windowShown() const = 0;
    // The editor or one of its parents is hidden. No lock.
    virtual bool viewHidden() const = 0;
};

// The editor's visibility as the follow reads it.
enum class EditorVisibility : int { visible = 0, hidden = 1, undecided = 2 };

// Undecided without an editor or inside the out-of-process AudioUnit host;
// visible when a shown window holds the editor and nothing above it is hidden;
// hidden otherwise. Message thread; no lock, no allocation.
EditorVisibility editorVisibility(const NativeView& view, bool auHostingService);

// A component's view: its peer's native handle and the peer's component,
// and juce::Component::isShowing for the view itself. A null component
// does not exist. Message thread; no lock, no allocation.
class ComponentNativeView final : public NativeView {
public:
    explicit ComponentNativeView(const juce::Component* component) noexcept : c(component) {}
    bool exists() const override { return c != nullptr; }
    void* window() const override;
    bool windowShown() const override;
    bool viewHidden() const override;

private:
    const juce::Component* c;
};

}  // namespace kv6::host
