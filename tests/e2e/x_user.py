"""What a user does on the X display around a program, from another X
client (libX11 and libXtst through ctypes): text or an image copied to the
clipboard by another application, a real pointer click and real key presses
(the XTEST extension, the same path as a physical mouse and keyboard, so the
page sees a genuine user gesture), and the colour a window's frame line
shows on screen.

    with ClipboardOwner("some text"):
        click_window_centre()
    with ClipboardOwner(image=png_bytes):
        press_keys_over_window("Control_L", "v")
    frame_line_colour()   # what the frame of the window on screen shows
"""
import ctypes
import ctypes.util
import select
import threading

from xdnd_source import SELECTION_REQUEST, Atom, Window, _area, _children, _Event, _x, selection_notify

# The clipboard is served from a thread of its own, beside the test's clicks.
_x.XInitThreads()
_xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_x.XStringToKeysym.restype = ctypes.c_ulong
_x.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x.XKeysymToKeycode.restype = ctypes.c_ubyte
_x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XConnectionNumber.argtypes = [ctypes.c_void_p]
_x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x.XGetSelectionOwner.restype = Window
_x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, Atom]


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(_WindowAttributes)]
IS_VIEWABLE = 2
XA_ATOM = 4


def _open():
    d = _x.XOpenDisplay(None)
    if not d:
        raise RuntimeError("no X display")
    return d


class ClipboardOwner:
    """Holds `text` (or the bytes of an image of the media type
    `image_type`) as the CLIPBOARD selection, as an editor or an image viewer
    does after Copy, and hands it to every program that asks, until the block
    ends. The image goes in one piece, so it must fit one X request (a few
    hundred kilobytes)."""

    def __init__(self, text=None, image=None, image_type="image/png"):
        self.data = text.encode() if text is not None else b""
        self.picture = image
        self.d = _open()
        atom = lambda name: _x.XInternAtom(self.d, name.encode(), 0)  # noqa: E731
        self.clipboard, self.targets, self.utf8 = atom("CLIPBOARD"), atom("TARGETS"), atom("UTF8_STRING")
        self.image = atom(image_type)
        self.text_targets = set()
        if text is not None:
            self.text_targets = {self.utf8, atom("STRING"), atom("TEXT"), atom("text/plain;charset=utf-8"),
                                 atom("text/plain")}
        self.window = _x.XCreateSimpleWindow(self.d, _x.XDefaultRootWindow(self.d), 0, 0, 1, 1, 0, 0, 0)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        _x.XSetSelectionOwner(self.d, self.clipboard, self.window, 0)
        _x.XSync(self.d, 0)
        if _x.XGetSelectionOwner(self.d, self.clipboard) != self.window:
            _x.XCloseDisplay(self.d)
            raise RuntimeError("could not take the clipboard")
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        _x.XDestroyWindow(self.d, self.window)
        _x.XCloseDisplay(self.d)
        return False

    def _answer(self, req):
        # Old clients name no property; the target then serves as one.
        prop = req.property or req.target
        given = None
        if req.target == self.targets:
            offered = [self.targets, *sorted(self.text_targets), *([self.image] if self.picture else [])]
            array = (ctypes.c_long * len(offered))(*offered)
            _x.XChangeProperty(self.d, req.requestor, prop, XA_ATOM, 32, 0,
                               ctypes.cast(array, ctypes.c_char_p), len(offered))
            given = prop
        elif req.target in self.text_targets:
            _x.XChangeProperty(self.d, req.requestor, prop, self.utf8, 8, 0, self.data, len(self.data))
            given = prop
        elif self.picture and req.target == self.image:
            _x.XChangeProperty(self.d, req.requestor, prop, self.image, 8, 0, self.picture, len(self.picture))
            given = prop
        selection_notify(self.d, req, given)

    def _serve(self):
        fd = _x.XConnectionNumber(self.d)
        while not self.stop.is_set():
            while _x.XPending(self.d):
                ev = _Event()
                _x.XNextEvent(self.d, ctypes.byref(ev))
                if ev.type == SELECTION_REQUEST:
                    self._answer(ev.xselectionrequest)
            select.select([fd], [], [], 0.05)


def _viewable(d, window):
    attrs = _WindowAttributes()
    return _x.XGetWindowAttributes(d, window, ctypes.byref(attrs)) and attrs.map_state == IS_VIEWABLE


def _largest_window(d):
    """The largest window shown on screen (the program's, not a menu or a
    tooltip), or None."""
    shown = [w for w in _children(d, _x.XDefaultRootWindow(d)) if _viewable(d, w)]
    return max(shown, key=lambda w: _area(d, w)) if shown else None


def _pointer_to_window_centre(d):
    """Moves the pointer to the middle of the largest window on screen."""
    root = _x.XDefaultRootWindow(d)
    target = _largest_window(d)
    if target is None:
        raise RuntimeError("no window is shown")
    attrs = _WindowAttributes()
    _x.XGetWindowAttributes(d, target, ctypes.byref(attrs))
    x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
    _x.XTranslateCoordinates(d, target, root, attrs.width // 2, attrs.height // 2,
                             ctypes.byref(x), ctypes.byref(y), ctypes.byref(child))
    _xtst.XTestFakeMotionEvent(d, -1, x.value, y.value, 0)


def press_keys_over_window(*names):
    """With the pointer over the largest window (which has the keyboard
    where no window manager moves the focus), holds the keys named by their
    X keysyms in turn and lets them go in reverse order: a shortcut."""
    d = _open()
    try:
        _pointer_to_window_centre(d)
        codes = []
        for name in names:
            code = _x.XKeysymToKeycode(d, _x.XStringToKeysym(name.encode()))
            if not code:
                raise RuntimeError(f"no key for {name}")
            codes.append(code)
        for code in codes:
            _xtst.XTestFakeKeyEvent(d, code, 1, 0)
        for code in reversed(codes):
            _xtst.XTestFakeKeyEvent(d, code, 0, 0)
        _x.XSync(d, 0)
    finally:
        _x.XCloseDisplay(d)


def click_window_centre():
    """Moves the pointer to the middle of the largest window on screen and
    presses and releases the left button there."""
    d = _open()
    try:
        _pointer_to_window_centre(d)
        _xtst.XTestFakeButtonEvent(d, 1, 1, 0)
        _xtst.XTestFakeButtonEvent(d, 1, 0, 0)
        _x.XSync(d, 0)
    finally:
        _x.XCloseDisplay(d)


class _XImage(ctypes.Structure):
    # The leading fields only: the image is only ever read through Xlib.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p)]


_x.XGetImage.restype = ctypes.POINTER(_XImage)
_x.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                         ctypes.c_ulong, ctypes.c_int]
_x.XGetPixel.restype = ctypes.c_ulong
_x.XGetPixel.argtypes = [ctypes.POINTER(_XImage), ctypes.c_int, ctypes.c_int]
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


def frame_line_colour():
    """The colour (0xRRGGBB) of the first opaque pixel that a walk from the
    top edge of the largest window on screen, at its middle, meets: the
    frame line of a window that draws its own frame (a 32-bit window whose
    shadow round it is see-through). None when it has no such pixel or is
    not a 32-bit window."""
    d = _open()
    try:
        target = _largest_window(d)
        if target is None:
            return None
        attrs = _WindowAttributes()
        _x.XGetWindowAttributes(d, target, ctypes.byref(attrs))
        if attrs.depth != 32:
            return None
        x = attrs.width // 2
        image = _x.XGetImage(d, target, x, 0, 1, attrs.height // 2, ALL_PLANES, Z_PIXMAP)
        if not image:
            return None
        try:
            for y in range(attrs.height // 2):
                pixel = _x.XGetPixel(image, 0, y)
                if pixel >> 24 == 0xFF:
                    return pixel & 0xFFFFFF
            return None
        finally:
            # What XDestroyImage does for an image that XGetImage made.
            _x.XFree(image.contents.data)
            _x.XFree(image)
    finally:
        _x.XCloseDisplay(d)
