#pragma once
// One XDND client message from window `from` to window `to`, sent and flushed; both
// sides of the protocol in the display tests speak through it. Include after
// BareXServer.h (X11's macros).

namespace kv6::test {

inline void sendXdndMessage(::Display* display, ::Window to, ::Window from, Atom type, long l1, long l2, long l3, long l4)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = display;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(from);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(display, to, False, NoEventMask, &e);
    XFlush(display);
}

}  // namespace kv6::test
