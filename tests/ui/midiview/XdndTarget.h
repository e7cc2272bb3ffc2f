#pragma once
// An XDND drop target on an X connection of its own, standing where a DAW's track would:
// a mapped window that says it is XdndAware, accepts a text/uri-list offer, asks for the
// list on the drop and answers XdndFinished, keeping the dropped paths. Include after
// the JUCE headers and BareXServer.h (X11's macros).
#include "support/MessagePump.h"
#include "support/XdndMessage.h"

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace kv6::test {

class XdndTarget {
public:
    explicit XdndTarget(juce::Rectangle<int> area)
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        for (auto* name : {"XdndAware", "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave",
                           "XdndDrop", "XdndFinished", "XdndActionCopy", "text/uri-list", "KV6_DROPPED"})
            atoms[name] = XInternAtom(display, name, False);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), area.getX(), area.getY(),
                                     static_cast<unsigned>(area.getWidth()), static_cast<unsigned>(area.getHeight()), 0, 0,
                                     0x303030);
        const long version = 5;
        XChangeProperty(display, window, atoms["XdndAware"], XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
        XSelectInput(display, window, PropertyChangeMask);
        XMapRaised(display, window);
        XSync(display, False);
    }
    ~XdndTarget()
    {
        if (display != nullptr) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }
    XdndTarget(const XdndTarget&) = delete;
    XdndTarget& operator=(const XdndTarget&) = delete;

    bool ok() const { return display != nullptr; }

    // Handles what arrived: offers get an accepting status, a drop asks for the list,
    // the list's arrival keeps the paths and finishes the drop. Message thread.
    void serve()
    {
        if (display == nullptr)
            return;
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == ClientMessage) {
                const auto type = e.xclient.message_type;
                const auto from = static_cast<::Window>(e.xclient.data.l[0]);
                if (type == atoms["XdndEnter"]) {
                    ++enters;
                    source = from;
                } else if (type == atoms["XdndPosition"]) {
                    ++positions;
                    source = from;
                    reply(atoms["XdndStatus"], 1, 0, 0, static_cast<long>(atoms["XdndActionCopy"]));
                } else if (type == atoms["XdndDrop"]) {
                    ++drops;
                    source = from;
                    XConvertSelection(display, atoms["XdndSelection"], atoms["text/uri-list"], atoms["KV6_DROPPED"], window,
                                      static_cast<Time>(e.xclient.data.l[2]));
                    XFlush(display);
                } else if (type == atoms["XdndLeave"]) {
                    ++leaves;
                }
            } else if (e.type == SelectionNotify && e.xselection.property != None) {
                Atom kind = None;
                int format = 0;
                unsigned long items = 0, left = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(display, window, e.xselection.property, 0, 1 << 20, True, AnyPropertyType, &kind,
                                       &format, &items, &left, &data)
                        == Success
                    && data != nullptr) {
                    const juce::String list(juce::CharPointer_UTF8(reinterpret_cast<const char*>(data)),
                                            static_cast<size_t>(items));
                    for (const auto& line : juce::StringArray::fromLines(list))
                        if (line.trim().isNotEmpty())
                            dropped.add(juce::URL(line.trim()).getLocalFile().getFullPathName());
                }
                if (data != nullptr)
                    XFree(data);
                reply(atoms["XdndFinished"], 1, static_cast<long>(atoms["XdndActionCopy"]), 0, 0);
            }
        }
    }

    // Presses at `from` (screen pixels), moves past the drag threshold and on to `to` in
    // steps, and releases, as a user drags: xdotool runs beside the message loop, which
    // keeps the source's side of the protocol going while this target answers. True
    // once a new dropped path arrived. Message thread.
    bool dragOnto(juce::Point<int> from, juce::Point<int> to, int ms = 10000)
    {
        const auto x = [](int v) { return juce::String(v); };
        juce::ChildProcess gesture;
        if (!gesture.start(juce::StringArray{"xdotool", "mousemove", x(from.x), x(from.y), "mousedown", "1", "sleep", "0.2",
                                             "mousemove", x(from.x + 12), x(from.y), "sleep", "0.3", "mousemove", x(to.x),
                                             x(to.y), "sleep", "0.3", "mousemove", x(to.x + 20), x(to.y + 10), "sleep", "0.3",
                                             "mousemove", x(to.x + 30), x(to.y + 15), "sleep", "0.5", "mouseup", "1"}))
            return false;
        const int before = dropped.size();
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
        while ((gesture.isRunning() || dropped.size() == before) && juce::Time::getMillisecondCounter() < end) {
            serve();
            pumpFor(10);
        }
        return dropped.size() > before;
    }
    juce::String report() const
    {
        return "enters " + juce::String(enters) + ", positions " + juce::String(positions) + ", drops " +
               juce::String(drops) + ", leaves " + juce::String(leaves);
    }

    int enters = 0, positions = 0, drops = 0, leaves = 0;
    juce::StringArray dropped;

private:
    void reply(Atom type, long l1, long l2, long l3, long l4)
    {
        if (source != 0)
            sendXdndMessage(display, source, window, type, l1, l2, l3, l4);
    }

    ::Display* display = nullptr;
    ::Window window = 0, source = 0;
    std::map<std::string, Atom> atoms;
};

}  // namespace kv6::test
