/*
 * Decides whether an editor component counts as visible, and answers the window questions behind
 * that with Xlib calls. Components become X window ids through their JUCE peer, and the ids travel
 * as opaque void pointers. Requests share one display connection held by a single static object;
 * when it cannot be opened, lookups that need it give null, false or (-1, -1) and changes do
 * nothing. The two size functions chain a window lookup with a measurement of what it found.
 */
#include "hosting/NativeView.h"

#include <cstdint>

// Last: X11 defines macros (None, Status, Bool, ...) that JUCE uses as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kv6::host {

juce::Component* desktopComponentOf(juce::Component* c) noexcept
{
    // c itself counts, so a component already on the desktop is returned unchanged.
    while (c != nullptr && !c->isOnDesktop())
        c = c->getParentComponent();
    return c;
}

EditorVisibility editorVisibility(const NativeView& view, const juce::Component* editor, bool auHostingService)
{
    // Tested first because editor is dereferenced below.
    if (editor == nullptr || auHostingService)
        return EditorVisibility::undecided;
    void* window = view.window(*editor);
    if (window == nullptr || !view.isVisible(window))
        return EditorVisibility::hidden;
    // Both levels must agree: a mapped window can still hold a component that is hidden inside it.
    return view.viewHidden(*editor) ? EditorVisibility::hidden : EditorVisibility::visible;
}

namespace {

::Window idOf(void* handle) noexcept { return static_cast<::Window>(reinterpret_cast<std::uintptr_t>(handle)); }
// The pointer carries the id's number, not an address, so it must not be dereferenced. Id 0 and
// null stand for each other.
void* handleOf(::Window w) noexcept { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(w)); }

class X11View final : public NativeView {
public:
    ~X11View() override
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    void* window(const juce::Component& onDesktop) const override
    {
        const juce::ComponentPeer* peer = onDesktop.getPeer();
        ::Display* d = connection();
        if (peer == nullptr || peer->getNativeHandle() == nullptr || d == nullptr)
            return nullptr;
        // Up to the root's child: the window the desktop shows, also for an editor
        // embedded in another program's window.
        ::Window w = idOf(peer->getNativeHandle());
        // With root > 10 > 20 > 30 and the peer at 30, the walk goes 30, 20, 10 and returns 10,
        // whose parent is the root. The bound ends the walk after 64 levels, with null.
        for (int depth = 0; depth < 64; ++depth) {
            ::Window root = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(d, w, &root, &parent, &children, &count) == 0)
                return nullptr;
            // Xlib allocates the child list although only the parent is wanted; it is null for a
            // window without children.
            if (children != nullptr)
                XFree(children);
            if (parent == root || parent == 0)
                return handleOf(w);
            w = parent;
        }
        return nullptr;
    }

    bool isVisible(void* window) const override
    {
        ::Display* d = connection();
        XWindowAttributes a {};
        // IsViewable also requires mapped ancestors: a mapped window inside an unmapped one
        // reports IsUnviewable and counts as not visible.
        return d != nullptr && window != nullptr && XGetWindowAttributes(d, idOf(window), &a) != 0
               && a.map_state == IsViewable;
    }

    bool viewHidden(const juce::Component& component) const override { return !component.isShowing(); }

    void* parentWindow(void* window) const override
    {
        ::Display* d = connection();
        ::Window parent = 0;
        if (d == nullptr || window == nullptr || XGetTransientForHint(d, idOf(window), &parent) == 0)
            return nullptr;
        return parent != 0 ? handleOf(parent) : nullptr;
    }

    void addChildWindow(void* parent, void* child) override
    {
        if (::Display* d = connection(); d != nullptr && parent != nullptr && child != nullptr) {
            XSetTransientForHint(d, idOf(child), idOf(parent));
            XSync(d, False);  // done when it returns: a flush alone can lose the race to another client's read
        }
    }

    void removeChildWindow(void*, void* child) override
    {
        if (::Display* d = connection(); d != nullptr && child != nullptr) {
            // Only the child holds the link, so the parent argument is not needed.
            XDeleteProperty(d, idOf(child), XA_WM_TRANSIENT_FOR);
            XSync(d, False);
        }
    }

    int level(void*) const override { return 0; }
    void setLevel(void*, int) override {}

    std::pair<int, int> frameSize(void* window) const
    {
        ::Display* d = connection();
        XWindowAttributes a {};
        // A null window is accepted, so a failed lookup can be passed straight in. X windows are
        // at least 1 by 1, so (-1, -1) cannot be a real size.
        if (d == nullptr || window == nullptr || XGetWindowAttributes(d, idOf(window), &a) == 0)
            return {-1, -1};
        return {a.width, a.height};
    }

    // The parent of the peer's own window, unless that is the root.
    void* superview(const juce::Component& onDesktop) const
    {
        const juce::ComponentPeer* peer = onDesktop.getPeer();
        ::Display* d = connection();
        if (peer == nullptr || peer->getNativeHandle() == nullptr || d == nullptr)
            return nullptr;
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, idOf(peer->getNativeHandle()), &root, &parent, &children, &count) == 0)
            return nullptr;
        if (children != nullptr)
            XFree(children);
        // One step up only: with root > 10 > 20 > 30 and the peer at 30 this gives 20, where
        // window() gives 10.
        return parent != 0 && parent != root ? handleOf(parent) : nullptr;
    }

private:
    // A connection of its own: JUCE keeps its display to itself. Requests on it are
    // flushed at once, so JUCE's connection sees their results.
    ::Display* connection() const
    {
        if (display == nullptr && !tried) {
            // Set before the attempt, so a failed open is not repeated on each later call.
            tried = true;
            display = XOpenDisplay(nullptr);
        }
        return display;
    }

    // Mutable because const queries may be the first to open the connection.
    mutable ::Display* display = nullptr;
    mutable bool tried = false;
};

}  // namespace

NativeView& x11NativeView()
{
    static X11View view;
    return view;
}

std::pair<int, int> x11SuperviewSize(const juce::Component& onDesktop)
{
    // The cast holds because x11NativeView returns no other type; it is needed since the size
    // methods are not part of NativeView.
    const auto& view = static_cast<const X11View&>(x11NativeView());
    return view.frameSize(view.superview(onDesktop));
}

std::pair<int, int> x11WindowSize(const juce::Component& onDesktop)
{
    const auto& view = static_cast<const X11View&>(x11NativeView());
    return view.frameSize(view.window(onDesktop));
}

}  // namespace kv6::host
