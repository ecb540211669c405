"""Helpers shared by the bus fakes and by the Python tests that drive them.

A test process often hosts the very object the fake calls back into (a tray
item, say). A blocking call from such a process to the fake would hold its
main loop while the fake waits on it, so every call here is asynchronous and
the caller's main context keeps turning until the answer arrives.
"""

import json
import os
import signal
import subprocess
import sys

from gi.repository import Gio, GLib

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"

WATCHER_CONTROL_NAME = "org.zorvane.test.FakeWatcher"
WATCHER_CONTROL_PATH = "/org/zorvane/test/FakeWatcher"
NOTIFICATIONS_CONTROL_NAME = "org.zorvane.test.FakeNotifications"
NOTIFICATIONS_CONTROL_PATH = "/org/zorvane/test/FakeNotifications"
SCREENSAVER_CONTROL_NAME = "org.zorvane.test.FakeScreenSaver"
SCREENSAVER_CONTROL_PATH = "/org/zorvane/test/FakeScreenSaver"
SYSTEMD_CONTROL_NAME = "org.zorvane.test.FakeSystemd"
SYSTEMD_CONTROL_PATH = "/org/zorvane/test/FakeSystemd"


class CallError(Exception):
    """A D-Bus call answered with an error (or timed out)."""

    def __init__(self, error):
        super().__init__(error.message)
        self.error = error

    def matches(self, domain, code):
        return self.error.matches(domain, code)


def session_bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def iterate_until(done, timeout_ms, context=None):
    """Turns `context` until done() is true or the bound passes; returns done()."""
    context = context or GLib.MainContext.default()
    expired = [False]

    def on_timeout(*_):
        expired[0] = True
        return GLib.SOURCE_REMOVE

    source = GLib.timeout_source_new(timeout_ms)
    source.set_callback(on_timeout)
    source.attach(context)
    try:
        while not done() and not expired[0]:
            context.iteration(True)
    finally:
        source.destroy()
    return done()


def call(conn, name, path, interface, method, params=None, reply_type=None,
         timeout_ms=5000):
    """An asynchronous call awaited on the default main context; returns the
    unpacked reply tuple or raises CallError."""
    box = {}

    def finished(source, result):
        try:
            box["reply"] = source.call_finish(result)
        except GLib.Error as error:
            box["error"] = error

    conn.call(name, path, interface, method, params,
              GLib.VariantType.new(reply_type) if reply_type else None,
              Gio.DBusCallFlags.NONE, timeout_ms, None, finished)
    # The call itself gives up at timeout_ms; the extra second only covers
    # the reply's way back through the loop.
    if not iterate_until(lambda: box, timeout_ms + 1000):
        raise RuntimeError(f"{interface}.{method} got no answer")
    if "error" in box:
        raise CallError(box["error"])
    return box["reply"].unpack()


def name_has_owner(conn, name):
    (owned,) = call(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus", "NameHasOwner",
                    GLib.Variant("(s)", (name,)), "(b)")
    return owned


def wait_for_name(conn, name, timeout_ms=10000, process=None):
    """Waits until `name` has an owner; a fake process that died first is an
    error at once."""
    deadline = GLib.get_monotonic_time() + timeout_ms * 1000
    while GLib.get_monotonic_time() < deadline:
        if name_has_owner(conn, name):
            return
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"the fake for {name} exited with {process.returncode}")
        iterate_until(lambda: False, 20)
    raise RuntimeError(f"{name} did not appear on the bus")


def start_fake(script, control_name, *args):
    """Starts a fake as a child process and waits for its control name."""
    process = subprocess.Popen([PYTHON, os.path.join(HERE, script), *args])
    try:
        wait_for_name(session_bus(), control_name, process=process)
    except Exception:
        process.kill()
        process.wait()
        raise
    return process


def stop_fake(process, control_name=None):
    """Ends a fake and, given its control name, waits until the bus let go of
    it, so the next fake can claim the same names."""
    if process.poll() is None:
        process.terminate()
        process.wait(timeout=10)
    if control_name is not None:
        conn = session_bus()
        deadline = GLib.get_monotonic_time() + 10 * 1000 * 1000
        while name_has_owner(conn, control_name):
            if GLib.get_monotonic_time() > deadline:
                raise RuntimeError(f"{control_name} stayed on the bus")
            iterate_until(lambda: False, 20)


class WatcherControl:
    """The control side of fake_sni_watcher.py."""

    def __init__(self, conn=None):
        self.conn = conn or session_bus()

    def _call(self, method, params=None, reply_type=None):
        return call(self.conn, WATCHER_CONTROL_NAME, WATCHER_CONTROL_PATH,
                    WATCHER_CONTROL_NAME, method, params, reply_type)

    def items(self):
        return self._call("ListItems", None, "(as)")[0]

    def item(self, key):
        return json.loads(self._call("GetItem", GLib.Variant("(s)", (key,)), "(s)")[0])

    def menu(self, key):
        return json.loads(self._call("GetMenu", GLib.Variant("(s)", (key,)), "(s)")[0])

    def activate(self, key, x, y):
        self._call("Activate", GLib.Variant("(sii)", (key, x, y)))

    def click(self, key, menu_id):
        self._call("ClickMenuItem", GLib.Variant("(si)", (key, menu_id)))

    def wait_for_items(self, count, timeout_ms=10000):
        found = []

        def enough():
            found[:] = self.items()
            return len(found) >= count

        deadline = GLib.get_monotonic_time() + timeout_ms * 1000
        while GLib.get_monotonic_time() < deadline:
            if enough():
                return list(found)
            iterate_until(lambda: False, 20)
        raise RuntimeError(f"expected {count} registered items, have {found}")


class NotificationsControl:
    """The control side of fake_notifications.py."""

    def __init__(self, conn=None):
        self.conn = conn or session_bus()

    def _call(self, method, params=None, reply_type=None):
        return call(self.conn, NOTIFICATIONS_CONTROL_NAME, NOTIFICATIONS_CONTROL_PATH,
                    NOTIFICATIONS_CONTROL_NAME, method, params, reply_type)

    def notifications(self):
        return json.loads(self._call("List", None, "(s)")[0])

    def set_never_answer(self, never):
        self._call("SetNeverAnswer", GLib.Variant("(b)", (never,)))

    def pending(self):
        return self._call("Pending", None, "(u)")[0]

    def clear(self):
        self._call("Clear")


def find_menu_item(node, label):
    """The first node of a GetMenu tree whose shown label is `label`."""
    if node.get("display") == label:
        return node
    for child in node.get("children", []):
        found = find_menu_item(child, label)
        if found is not None:
            return found
    return None


def variant_to_json(value):
    """Plain JSON for an unpacked variant value (bytes become lists of ints)."""
    if isinstance(value, GLib.Variant):
        return variant_to_json(value.unpack())
    if isinstance(value, dict):
        return {str(k): variant_to_json(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [variant_to_json(v) for v in value]
    if isinstance(value, bytes):
        return list(value)
    return value


def die(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def register(conn, path, xml, on_call, on_property=None):
    """Serves the one interface of `xml` at `path`."""
    conn.register_object(path, Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0],
                         on_call, on_property, None)


def serve_until_stopped():
    """Runs the main loop until SIGTERM or SIGINT; the fake's exit code."""
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    loop.run()
    return 0


def claim_name(conn, who, name):
    """Claims `name` outright or ends the fake: a second owner would make
    every test that uses it read the wrong process."""
    do_not_queue = 4
    (code,) = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "RequestName",
                             GLib.Variant("(su)", (name, do_not_queue)),
                             GLib.VariantType.new("(u)"), Gio.DBusCallFlags.NONE,
                             5000, None).unpack()
    if code != 1:
        die(f"{who}: could not claim {name} (answer {code})")
