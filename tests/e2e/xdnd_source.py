"""A file drag from outside the program, as a file manager makes one: an X
client speaking the XDND protocol to the program's window over its own
display connection (libX11 through ctypes).
"""
import ctypes
import ctypes.util
import time
import urllib.parse

_x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong

_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XDefaultRootWindow.restype = Window
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XInternAtom.restype = Atom
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XCreateSimpleWindow.restype = Window
_x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                   ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
_x.XDestroyWindow.argtypes = [ctypes.c_void_p, Window]
_x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, Atom, Window, ctypes.c_ulong]
_x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XPending.argtypes = [ctypes.c_void_p]
_x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x.XChangeProperty.argtypes = [ctypes.c_void_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int,
                               ctypes.c_char_p, ctypes.c_int]
_x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                          ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x.XFree.argtypes = [ctypes.c_void_p]
_x.XGetGeometry.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(ctypes.c_int),
                            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_uint),
                            ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                            ctypes.POINTER(ctypes.c_uint)]
_x.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int,
                                  Atom, ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int),
                                  ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                  ctypes.POINTER(ctypes.c_void_p)]
_x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(Window)]

CLIENT_MESSAGE = 33
SELECTION_REQUEST = 30
SELECTION_NOTIFY = 31
PROPERTY_CHANGE_MASK = 1 << 22


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", Window), ("requestor", Window),
                ("selection", Atom), ("target", Atom), ("property", Atom), ("time", ctypes.c_ulong)]


class _Selection(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", Window), ("selection", Atom),
                ("target", Atom), ("property", Atom), ("time", ctypes.c_ulong)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _ClientMessage), ("xselectionrequest", _SelectionRequest),
                ("xselection", _Selection), ("pad", ctypes.c_long * 24)]


def selection_notify(d, req, given):
    """Tells the asker of a selection request that the data is in the
    property `given`, or (None) that it was refused."""
    reply = _Event()
    reply.xselection.type = SELECTION_NOTIFY
    reply.xselection.requestor = req.requestor
    reply.xselection.selection = req.selection
    reply.xselection.target = req.target
    reply.xselection.time = req.time
    reply.xselection.property = given or 0
    _x.XSendEvent(d, req.requestor, 0, 0, ctypes.byref(reply))
    _x.XFlush(d)


def _children(d, window):
    root, parent = Window(), Window()
    kids = ctypes.POINTER(Window)()
    n = ctypes.c_uint()
    if not _x.XQueryTree(d, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids), ctypes.byref(n)):
        return []
    found = [kids[i] for i in range(n.value)]
    if kids:
        _x.XFree(kids)
    return found


def _has_property(d, window, atom):
    kind, fmt = Atom(), ctypes.c_int()
    count, after = ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.c_void_p()
    _x.XGetWindowProperty(d, window, atom, 0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                          ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
    if data:
        _x.XFree(data)
    return kind.value != 0


def _area(d, window):
    root, x, y = Window(), ctypes.c_int(), ctypes.c_int()
    w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    if not _x.XGetGeometry(d, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y), ctypes.byref(w),
                           ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth)):
        return 0
    return w.value * h.value


def drop_files(paths, offset=(200, 200), limit_s=10):
    """Drags `paths` onto the largest window that accepts drops (the main
    window, not a menu or tooltip), at `offset` inside it, and drops them.
    Answers "" or what went wrong."""
    d = _x.XOpenDisplay(None)
    if not d:
        return "no display"
    try:
        atom = lambda name: _x.XInternAtom(d, name.encode(), 0)  # noqa: E731
        root = _x.XDefaultRootWindow(d)
        aware = atom("XdndAware")
        targets = [w for w in _children(d, root) if _has_property(d, w, aware)]
        if not targets:
            return "no window accepts drops"
        target = max(targets, key=lambda w: _area(d, w))
        x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
        _x.XTranslateCoordinates(d, target, root, offset[0], offset[1], ctypes.byref(x), ctypes.byref(y),
                                 ctypes.byref(child))
        uri_list = "".join("file://" + urllib.parse.quote(p) + "\r\n" for p in paths).encode()
        source = _x.XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0)
        selection, uri_type, copy = atom("XdndSelection"), atom("text/uri-list"), atom("XdndActionCopy")
        _x.XSetSelectionOwner(d, selection, source, 0)

        def send(kind, *data):
            ev = _Event()
            ev.xclient.type = CLIENT_MESSAGE
            ev.xclient.window = target
            ev.xclient.message_type = atom(kind)
            ev.xclient.format = 32
            ev.xclient.l[0] = source
            for i, v in enumerate(data):
                ev.xclient.l[i + 1] = v
            _x.XSendEvent(d, target, 0, 0, ctypes.byref(ev))
            _x.XFlush(d)

        def wait_for(kind):
            wanted = atom(kind)
            deadline = time.monotonic() + limit_s
            while time.monotonic() < deadline:
                while _x.XPending(d):
                    ev = _Event()
                    _x.XNextEvent(d, ctypes.byref(ev))
                    if ev.type == CLIENT_MESSAGE and ev.xclient.message_type == wanted:
                        return True
                    if ev.type == SELECTION_REQUEST:
                        req = ev.xselectionrequest
                        given = None
                        if req.target == uri_type:
                            _x.XChangeProperty(d, req.requestor, req.property, uri_type, 8, 0, uri_list, len(uri_list))
                            given = req.property
                        selection_notify(d, req, given)
                time.sleep(0.005)
            return False

        send("XdndEnter", 5 << 24, uri_type, 0, 0)
        send("XdndPosition", 0, (x.value << 16) | y.value, 0, copy)
        if not wait_for("XdndStatus"):
            return "no status after the first position"
        send("XdndPosition", 0, ((x.value + 10) << 16) | (y.value + 5), 0, copy)
        if not wait_for("XdndStatus"):
            return "no status after the second position"
        send("XdndDrop", 0, 0, 0, 0)
        if not wait_for("XdndFinished"):
            return "the drop was never finished"
        _x.XDestroyWindow(d, source)
        return ""
    finally:
        _x.XCloseDisplay(d)
