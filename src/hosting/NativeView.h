#pragma once
// The native window calls the hosted editor window makes: the window that
// holds a component, whether it is shown, its parent window, making it a child
// of another (so it stays above it and hides with it) and window levels.
// On Linux (X11):
//   window         the top-level X window that holds the peer's window (XQueryTree up to the
//                  root's child): an editor embedded in a DAW's window finds the DAW's window;
//   isVisible      map state IsViewable;
//   viewHidden     !juce::Component::isShowing (the view or a parent of it is hidden);
//   parentWindow   XGetTransientForHint; addChildWindow sets WM_TRANSIENT_FOR, and
//                  removeChildWindow deletes it;
//   level          X11 has no window levels: always 0, and setting one does nothing.
// Tests of the window rules give a recording double.
//
// Threads: message thread only. Handles are native window handles, never owned.
#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace kv6::host {

class NativeView {
public:
    virtual ~NativeView() = default;
    // The native window that holds the component's peer (the peer of its first
    // parent on the desktop); null without a peer or a window. No lock.
    virtual void* window(const juce::Component& onDesktop) const = 0;
    // The window is shown. No lock.
    virtual bool isVisible(void* window) const = 0;
    // The component or one of its parents is hidden. No lock.
    virtual bool viewHidden(const juce::Component& component) const = 0;
    // The window this one is a child of; null when none. No lock.
    virtual void* parentWindow(void* window) const = 0;
    // Makes child a child window of parent, above it; or undoes that. No lock.
    virtual void addChildWindow(void* parent, void* child) = 0;
    virtual void removeChildWindow(void* parent, void* child) = 0;
    // The window's level (0: normal), and setting it. No lock.
    virtual int level(void* window) const = 0;
    virtual void setLevel(void* window, int level) = 0;
};

// The editor's visibility as the follow reads it.
enum class EditorVisibility : int { visible = 0, hidden = 1, undecided = 2 };

// Undecided without an editor or inside the out-of-process AudioUnit host;
// visible when a shown window holds the editor and nothing above it is
// hidden; hidden otherwise. Message thread;
// no lock, no allocation.
EditorVisibility editorVisibility(const NativeView& view, const juce::Component* editor, bool auHostingService);

// The first component from c up its parent chain that is on the desktop; null
// when none. Message thread; no lock.
juce::Component* desktopComponentOf(juce::Component* c) noexcept;

// The desktop's windows through X11 (see above); one connection of its own,
// opened on first use (calls do nothing without a display). Message thread.
NativeView& x11NativeView();

// Frame sizes (width, height) a track window decides its room by, through
// x11NativeView's connection: the parent window of the peer's own window (the
// native view's superview) and the top-level window that holds it; (-1, -1)
// without a display, a peer or the window. Message thread; no lock.
std::pair<int, int> x11SuperviewSize(const juce::Component& onDesktop);
std::pair<int, int> x11WindowSize(const juce::Component& onDesktop);

}  // namespace kv6::host
