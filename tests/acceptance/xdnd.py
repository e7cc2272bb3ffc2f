#!/usr/bin/env python3
"""What a drag in progress on the display offers a drop target (XDND, through libX11).

  xdnd.py uri     the text/uri-list of the drag's source (the owner of XdndSelection),
                  one URI a line; exit status 1 when no drag is in progress or its source
                  offers no list

A drop target asks the same way: it converts XdndSelection to the type it takes and reads
the property the source wrote. The display is $DISPLAY's.
"""
import ctypes
import ctypes.util
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XGetSelectionOwner.restype = ctypes.c_ulong
x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x11.XConvertSelection.argtypes = [ctypes.c_void_p] + [ctypes.c_ulong] * 5
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                   ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

SELECTION_NOTIFY = 31


class SelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("selection", SelectionEvent), ("pad", ctypes.c_long * 24)]


def uri_list(limit=2.0):
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("xdnd: no display")
    try:
        selection = x11.XInternAtom(display, b"XdndSelection", 0)
        if x11.XGetSelectionOwner(display, selection) == 0:
            return None
        target = x11.XInternAtom(display, b"text/uri-list", 0)
        into = x11.XInternAtom(display, b"KV6_XDND_TEST", 0)
        window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
        x11.XConvertSelection(display, selection, target, into, window, 0)  # CurrentTime
        x11.XFlush(display)
        deadline = time.monotonic() + limit
        event = Event()
        while time.monotonic() < deadline:
            if not x11.XPending(display):
                time.sleep(0.02)
                continue
            x11.XNextEvent(display, ctypes.byref(event))
            if event.type != SELECTION_NOTIFY:
                continue
            if event.selection.property == 0:
                return None  # the owner offers no such list
            kind, fmt = ctypes.c_ulong(), ctypes.c_int()
            count, left, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            if x11.XGetWindowProperty(display, window, into, 0, 1 << 20, 1, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                      ctypes.byref(count), ctypes.byref(left), ctypes.byref(data)) != 0 or not data:
                return None
            text = ctypes.string_at(data, count.value).decode("utf-8", "replace")
            x11.XFree(data)
            return text
        return None
    finally:
        x11.XCloseDisplay(display)


def main():
    if sys.argv[1:] != ["uri"]:
        sys.exit(__doc__)
    text = uri_list()
    if not text:
        return 1
    for line in text.replace("\r\n", "\n").split("\n"):
        if line:
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
