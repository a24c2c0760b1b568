"""The close request a window manager sends when the user clicks a window's
close button: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW
(ICCCM 4.2.8.1). Tests run without a window manager, so they send it
themselves, through libX11 (a dependency of GTK, so always present).

`xdotool windowclose` destroys the window instead, and `wmctrl -c` asks a
window manager to do this, which an Xvfb display does not have.
"""

import ctypes
import ctypes.util

_CLIENT_MESSAGE = 33
_NO_EVENT_MASK = 0


class _ClientMessageData(ctypes.Union):
    _fields_ = [("b", ctypes.c_char * 20), ("s", ctypes.c_short * 10), ("l", ctypes.c_long * 5)]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", _ClientMessageData)]


class _Event(ctypes.Union):
    # XEvent is padded to 24 longs.
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def _xlib():
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSendEvent.restype = ctypes.c_int
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


def send_close_request(display_name, window):
    """Asks the client owning window to close it, as a window manager does."""
    x = _xlib()
    dpy = x.XOpenDisplay(display_name.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display_name}")
    try:
        event = _Event()
        msg = event.xclient
        msg.type = _CLIENT_MESSAGE
        msg.send_event = 1
        msg.display = dpy
        msg.window = window
        msg.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        msg.format = 32
        msg.data.l[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        msg.data.l[1] = 0  # CurrentTime
        # An empty event mask delivers the event to the window's creator.
        if not x.XSendEvent(dpy, window, 0, _NO_EVENT_MASK, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        x.XSync(dpy, 0)
    finally:
        x.XCloseDisplay(dpy)
