#pragma once
// A file manager's side of an XDND drag, for the display tests. Include after
// BareXServer.h (X11's macros).
#include "support/MessagePump.h"
#include "support/XdndMessage.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <map>
#include <string>

namespace kv6::test {

// An XDND source on a connection of its own: a window that owns the XdndSelection and
// answers its conversions, and sends the target window the protocol's client messages.
// The pointer stays out of it: the messages carry the root position, as they would
// from a file manager's drag (whose pointer grab is the source's side alone).
class XdndSource {
public:
    XdndSource()
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        for (auto* name : {"XdndAware", "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave",
                           "XdndDrop", "XdndFinished", "XdndActionCopy", "text/uri-list", "KV6_WAKE"})
            atoms[name] = XInternAtom(display, name, False);
    }
    ~XdndSource()
    {
        if (display != nullptr) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }
    bool ok() const { return display != nullptr; }

    // Enters the target with the files and keeps offering positions near `root` until
    // `seen` holds: the target asks for the file list on the first position and reports
    // the drag on the next position once the list has arrived.
    template <class Seen>
    bool enter(::Window to, const juce::StringArray& paths, juce::Point<int> root, Seen seen, int ms = 5000)
    {
        target = to;
        statusSeen = accepted = finished = false;
        uriList.clear();
        for (const auto& p : paths)
            uriList << juce::URL(juce::File(p)).toString(false) << "\r\n";
        XSetSelectionOwner(display, atoms["XdndSelection"], window, CurrentTime);
        send(atoms["XdndEnter"], static_cast<long>(version()) << 24, static_cast<long>(atoms["text/uri-list"]), 0, 0);
        for (int step = 0; step < ms / 20; ++step) {
            // Each offer moves by a pixel: the target reports only a position that changed.
            const auto p = root + juce::Point<int>(step % 2, 0);
            send(atoms["XdndPosition"], 0, (static_cast<long>(p.x) << 16) | p.y, CurrentTime,
                 static_cast<long>(atoms["XdndActionCopy"]));
            serveFor(20);
            if (seen())
                return true;
        }
        return false;
    }
    // Drops where the last position was; the target asks for the list again if it has none.
    void drop() { send(atoms["XdndDrop"], 0, CurrentTime, 0, 0); }
    void leave() { send(atoms["XdndLeave"], 0, 0, 0, 0); }
    // A client message the target ignores. JUCE reads its X events when its connection's
    // socket wakes; a message Xlib already queued during another call waits for the next
    // event to arrive, which in a real drag the pointer's motion provides.
    void wake() { send(atoms["KV6_WAKE"], 0, 0, 0, 0); }
    // Answers the target for ms while the editor's message loop runs.
    void serveFor(int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
        do {
            serve();
            pumpFor(5);
        } while (juce::Time::getMillisecondCounter() < end);
    }
    bool statusSeen = false, accepted = false, finished = false;

private:
    int version()
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        int v = 5;
        if (XGetWindowProperty(display, target, atoms["XdndAware"], 0, 1, False, AnyPropertyType, &type, &format, &items,
                               &left, &data)
                == Success
            && data != nullptr && format == 32 && items == 1)
            v = std::min(5, static_cast<int>(*reinterpret_cast<long*>(data)));
        if (data != nullptr)
            XFree(data);
        return v;
    }
    void send(Atom type, long l1, long l2, long l3, long l4) { sendXdndMessage(display, target, window, type, l1, l2, l3, l4); }
    void serve()
    {
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == SelectionRequest) {
                const auto& r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.display = display;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                reply.xselection.property = None;
                if (r.target == atoms["text/uri-list"]) {
                    XChangeProperty(display, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(uriList.toRawUTF8()),
                                    static_cast<int>(uriList.getNumBytesAsUTF8()));
                    reply.xselection.property = r.property;
                }
                XSendEvent(display, r.requestor, False, NoEventMask, &reply);
                XFlush(display);
            } else if (e.type == ClientMessage && e.xclient.message_type == atoms["XdndStatus"]) {
                statusSeen = true;
                accepted = (e.xclient.data.l[1] & 1) != 0;
            } else if (e.type == ClientMessage && e.xclient.message_type == atoms["XdndFinished"]) {
                finished = true;
            }
        }
    }
    ::Display* display = nullptr;
    ::Window window = 0, target = 0;
    std::map<std::string, Atom> atoms;
    juce::String uriList;
};

}  // namespace kv6::test
