#!/usr/bin/python3
"""A session screen saver for tests, on the session bus it is started on.

It claims org.freedesktop.ScreenSaver and records every Inhibit and
UnInhibit. With --login1 it also claims org.freedesktop.login1 on the same
bus (a test points DBUS_SYSTEM_BUS_ADDRESS at it) and answers
Manager.Inhibit with one end of a pipe, noting when the caller lets go of
it. Its control interface is org.zorvane.test.FakeScreenSaver.
"""

import argparse
import json
import os
import sys

from gi.repository import Gio, GLib

import fake_bus

NAME = "org.freedesktop.ScreenSaver"
PATH = "/org/freedesktop/ScreenSaver"
LOGIN1_NAME = "org.freedesktop.login1"
LOGIN1_PATH = "/org/freedesktop/login1"

SCREENSAVER_XML = """
<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg name="application_name" type="s" direction="in"/>
      <arg name="reason_for_inhibit" type="s" direction="in"/>
      <arg name="cookie" type="u" direction="out"/>
    </method>
    <method name="UnInhibit">
      <arg name="cookie" type="u" direction="in"/>
    </method>
  </interface>
</node>
"""

LOGIN1_XML = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg name="what" type="s" direction="in"/>
      <arg name="who" type="s" direction="in"/>
      <arg name="why" type="s" direction="in"/>
      <arg name="mode" type="s" direction="in"/>
      <arg name="fd" type="h" direction="out"/>
    </method>
  </interface>
</node>
"""

CONTROL_XML = """
<node>
  <interface name="org.zorvane.test.FakeScreenSaver">
    <method name="State"><arg name="json" type="s" direction="out"/></method>
  </interface>
</node>
"""


class ScreenSaver:
    def __init__(self):
        self.calls = []
        self.active = {}  # cookie -> application name
        self.next_cookie = 1
        self.sleep_inhibitors = []  # {what, who, why, mode, released}

    def on_call(self, conn, sender, path, interface, method, params, invocation):
        if method == "Inhibit":
            app, reason = params.unpack()
            cookie = self.next_cookie
            self.next_cookie += 1
            self.active[cookie] = app
            self.calls.append({"call": "Inhibit", "app": app, "reason": reason, "cookie": cookie})
            invocation.return_value(GLib.Variant("(u)", (cookie,)))
        elif method == "UnInhibit":
            (cookie,) = params.unpack()
            self.calls.append({"call": "UnInhibit", "cookie": cookie})
            if cookie not in self.active:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs",
                                             f"no inhibitor with cookie {cookie}")
                return
            del self.active[cookie]
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_login1(self, conn, sender, path, interface, method, params, invocation):
        if method != "Inhibit":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
            return
        what, who, why, mode = params.unpack()
        record = {"what": what, "who": who, "why": why, "mode": mode, "released": False}
        self.sleep_inhibitors.append(record)
        read_end, write_end = os.pipe()

        def on_hangup(fd, condition):
            record["released"] = True
            os.close(fd)
            return GLib.SOURCE_REMOVE

        GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, read_end, GLib.IOCondition.HUP, on_hangup)
        fds = Gio.UnixFDList.new()
        fds.append(write_end)
        os.close(write_end)
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)

    def on_control(self, conn, sender, path, interface, method, params, invocation):
        if method == "State":
            state = {"calls": self.calls, "active": sorted(self.active),
                     "sleep_inhibitors": self.sleep_inhibitors}
            invocation.return_value(GLib.Variant("(s)", (json.dumps(state),)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--login1", action="store_true",
                        help="also stand in for logind's inhibitor on this bus")
    args = parser.parse_args()
    conn = fake_bus.session_bus()
    saver = ScreenSaver()
    fake_bus.register(conn, PATH, SCREENSAVER_XML, saver.on_call)
    fake_bus.register(conn, fake_bus.SCREENSAVER_CONTROL_PATH, CONTROL_XML, saver.on_control)
    fake_bus.claim_name(conn, "fake_screensaver", NAME)
    if args.login1:
        fake_bus.register(conn, LOGIN1_PATH, LOGIN1_XML, saver.on_login1)
        fake_bus.claim_name(conn, "fake_screensaver", LOGIN1_NAME)
    fake_bus.claim_name(conn, "fake_screensaver", fake_bus.SCREENSAVER_CONTROL_NAME)
    return fake_bus.serve_until_stopped()


if __name__ == "__main__":
    sys.exit(main())
