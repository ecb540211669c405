#!/usr/bin/python3
"""A desktop notification daemon for tests, on the session bus it is started on.

It claims org.freedesktop.Notifications and records every Notify it gets.
Told to never answer (--never-answer, or SetNeverAnswer over its control
interface org.zorvane.test.FakeNotifications), it still records each Notify
but leaves the call unanswered, the way a hung daemon does, so the caller's
own timeout is what ends it.
"""

import argparse
import json
import sys

from gi.repository import GLib

import fake_bus

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

DAEMON_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg name="id" type="u" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg name="capabilities" type="as" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="spec_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg name="id" type="u"/>
      <arg name="reason" type="u"/>
    </signal>
    <signal name="ActionInvoked">
      <arg name="id" type="u"/>
      <arg name="action_key" type="s"/>
    </signal>
  </interface>
</node>
"""

CONTROL_XML = """
<node>
  <interface name="org.zorvane.test.FakeNotifications">
    <method name="List"><arg name="json" type="s" direction="out"/></method>
    <method name="SetNeverAnswer"><arg name="never" type="b" direction="in"/></method>
    <method name="Pending"><arg name="count" type="u" direction="out"/></method>
    <method name="Clear"/>
  </interface>
</node>
"""

CLOSED_BY_CALL = 3


class Daemon:
    def __init__(self, conn, never_answer):
        self.conn = conn
        self.never_answer = never_answer
        self.records = []
        self.unanswered = []  # held so the calls stay open
        self.next_id = 1
        self.open_ids = set()

    def on_call(self, conn, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app_name, replaces_id, icon, summary, body, actions, hints, timeout = params.unpack()
            if replaces_id and replaces_id in self.open_ids:
                nid = replaces_id
            else:
                nid = self.next_id
                self.next_id += 1
            self.open_ids.add(nid)
            self.records.append({
                "id": nid, "app_name": app_name, "replaces_id": replaces_id,
                "app_icon": icon, "summary": summary, "body": body,
                "actions": list(actions), "hints": fake_bus.variant_to_json(hints),
                "expire_timeout": timeout, "sender": sender,
                "answered": not self.never_answer,
            })
            if self.never_answer:
                self.unanswered.append(invocation)
            else:
                invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            (nid,) = params.unpack()
            if nid in self.open_ids:
                self.open_ids.discard(nid)
                conn.emit_signal(None, PATH, NAME, "NotificationClosed",
                                 GLib.Variant("(uu)", (nid, CLOSED_BY_CALL)))
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake-notifications", "zorvane tests",
                                                            "1.0", "1.2")))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_control(self, conn, sender, path, interface, method, params, invocation):
        if method == "List":
            invocation.return_value(GLib.Variant("(s)", (json.dumps(self.records),)))
        elif method == "SetNeverAnswer":
            (self.never_answer,) = params.unpack()
            invocation.return_value(None)
        elif method == "Pending":
            invocation.return_value(GLib.Variant("(u)", (len(self.unanswered),)))
        elif method == "Clear":
            self.records.clear()
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--never-answer", action="store_true",
                        help="record Notify calls but never answer them")
    args = parser.parse_args()
    conn = fake_bus.session_bus()
    daemon = Daemon(conn, args.never_answer)
    fake_bus.register(conn, PATH, DAEMON_XML, daemon.on_call)
    fake_bus.register(conn, fake_bus.NOTIFICATIONS_CONTROL_PATH, CONTROL_XML, daemon.on_control)

    fake_bus.claim_name(conn, "fake_notifications", NAME)
    fake_bus.claim_name(conn, "fake_notifications", fake_bus.NOTIFICATIONS_CONTROL_NAME)
    return fake_bus.serve_until_stopped()


if __name__ == "__main__":
    sys.exit(main())
