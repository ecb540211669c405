#!/usr/bin/python3
"""A stand-in for systemd's manager, on the system bus it is started on.

Tests point DBUS_SYSTEM_BUS_ADDRESS at a private bus and start this fake
there. It claims org.freedesktop.systemd1 and answers the few calls the
program makes: Manager.LoadUnit, StartUnit, StopUnit, RestartUnit,
Subscribe and Unsubscribe, and the properties of org.freedesktop.systemd1.Unit.
As systemd does, it sends its change signals only while a client is
subscribed: a Configure that changes a unit's properties sends
PropertiesChanged on that unit's object path (once it was loaded), and one
that changes a start-up setting sends UnitFilesChanged. Its control interface
org.zorvane.test.FakeSystemd sets the units and the errors to answer with
(Configure) and lists every manager call it got (Calls).

Configure takes JSON: {"units": {name: {property: value or null}},
"errors": {method: [error name, message]}}. A property set to null is left
out of GetAll; a unit that is not listed reads as "not-found", the way
systemd answers LoadUnit for a unit it has no file of.
"""

import json
import sys

from gi.repository import Gio, GLib

import fake_bus

NAME = "org.freedesktop.systemd1"
PATH = "/org/freedesktop/systemd1"

MANAGER_XML = """
<node>
  <interface name="org.freedesktop.systemd1.Manager">
    <method name="LoadUnit">
      <arg name="name" type="s" direction="in"/><arg name="unit" type="o" direction="out"/>
    </method>
    <method name="StartUnit">
      <arg name="name" type="s" direction="in"/><arg name="mode" type="s" direction="in"/>
      <arg name="job" type="o" direction="out"/>
    </method>
    <method name="StopUnit">
      <arg name="name" type="s" direction="in"/><arg name="mode" type="s" direction="in"/>
      <arg name="job" type="o" direction="out"/>
    </method>
    <method name="RestartUnit">
      <arg name="name" type="s" direction="in"/><arg name="mode" type="s" direction="in"/>
      <arg name="job" type="o" direction="out"/>
    </method>
    <method name="Subscribe"/>
    <method name="Unsubscribe"/>
    <signal name="UnitFilesChanged"/>
  </interface>
</node>
"""

PROPERTIES_XML = """
<node>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface" type="s" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface" type="s" direction="in"/>
      <arg name="values" type="a{sv}" direction="out"/>
    </method>
  </interface>
</node>
"""

CONTROL_XML = """
<node>
  <interface name="org.zorvane.test.FakeSystemd">
    <method name="Configure"><arg name="json" type="s" direction="in"/></method>
    <method name="Calls"><arg name="json" type="s" direction="out"/></method>
  </interface>
</node>
"""

NOT_FOUND = {"LoadState": "not-found", "ActiveState": "inactive", "SubState": "dead",
             "UnitFileState": "", "FreezerState": "running"}


def escape_unit(name):
    """systemd's object-path escaping of a unit name."""
    out = []
    for i, ch in enumerate(name):
        if ch.isascii() and (ch.isalnum() and not (i == 0 and ch.isdigit())):
            out.append(ch)
        else:
            out.append("_%02x" % ord(ch))
    return "".join(out)


class Manager:
    def __init__(self, conn):
        self.conn = conn
        self.units = {}
        self.errors = {}
        self.calls = []
        self.jobs = 0
        self.paths = {}  # object path -> unit name
        self.registered = set()
        self.subscribers = set()

    def unit_path(self, name):
        path = PATH + "/unit/" + escape_unit(name)
        self.paths[path] = name
        if path not in self.registered:
            self.registered.add(path)
            fake_bus.register(self.conn, path, PROPERTIES_XML, self.on_properties)
        return path

    def properties(self, name):
        props = self.units.get(name, NOT_FOUND)
        return {k: GLib.Variant("s", v) for k, v in props.items() if v is not None}

    def answer_error(self, method, invocation):
        if method in self.errors:
            error_name, message = self.errors[method]
            invocation.return_dbus_error(error_name, message)
            return True
        return False

    def record(self, method, args, invocation):
        flags = invocation.get_message().get_flags()
        interactive = bool(flags & Gio.DBusMessageFlags.ALLOW_INTERACTIVE_AUTHORIZATION)
        self.calls.append({"method": method, "args": list(args), "interactive": interactive})

    def on_manager(self, conn, sender, path, interface, method, params, invocation):
        args = params.unpack()
        self.record(method, args, invocation)
        if self.answer_error(method, invocation):
            return
        if method == "LoadUnit":
            invocation.return_value(GLib.Variant("(o)", (self.unit_path(args[0]),)))
        elif method in ("StartUnit", "StopUnit", "RestartUnit"):
            if args[0] not in self.units:
                invocation.return_dbus_error("org.freedesktop.systemd1.NoSuchUnit",
                                             f"Unit {args[0]} not found.")
                return
            self.jobs += 1
            invocation.return_value(GLib.Variant("(o)", (f"{PATH}/job/{self.jobs}",)))
        elif method == "Subscribe":
            if sender in self.subscribers:
                invocation.return_dbus_error("org.freedesktop.systemd1.AlreadySubscribed",
                                             "Client is already subscribed.")
                return
            self.subscribers.add(sender)
            invocation.return_value(None)
        elif method == "Unsubscribe":
            if sender not in self.subscribers:
                invocation.return_dbus_error("org.freedesktop.systemd1.NotSubscribed",
                                             "Client is not subscribed.")
                return
            self.subscribers.discard(sender)
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_properties(self, conn, sender, path, interface, method, params, invocation):
        args = params.unpack()
        self.record(method, args, invocation)
        if self.answer_error(method, invocation):
            return
        props = self.properties(self.paths.get(path, ""))
        if args[0] != "org.freedesktop.systemd1.Unit":
            props = {}
        if method == "GetAll":
            invocation.return_value(GLib.Variant("(a{sv})", (props,)))
        elif method == "Get":
            if args[1] not in props:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownProperty", args[1])
                return
            invocation.return_value(GLib.Variant("(v)", (props[args[1]],)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_control(self, conn, sender, path, interface, method, params, invocation):
        if method == "Configure":
            config = json.loads(params.unpack()[0])
            before = self.units
            self.units = config.get("units", {})
            self.errors = config.get("errors", {})
            invocation.return_value(None)
            self.announce(before)
        elif method == "Calls":
            invocation.return_value(GLib.Variant("(s)", (json.dumps(self.calls),)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


    def announce(self, before):
        """The change signals for what a Configure changed, as systemd sends
        them: only while someone is subscribed."""
        if not self.subscribers:
            return
        for path, name in sorted(self.paths.items()):
            old = before.get(name, NOT_FOUND)
            new = self.units.get(name, NOT_FOUND)
            changed = {k: GLib.Variant("s", v) for k, v in new.items()
                       if v is not None and k != "UnitFileState" and old.get(k) != v}
            if changed:
                self.conn.emit_signal(None, path, "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged",
                                      GLib.Variant("(sa{sv}as)",
                                                   ("org.freedesktop.systemd1.Unit", changed, [])))
        files = lambda units: {n: p.get("UnitFileState") for n, p in units.items()}
        if files(before) != files(self.units):
            self.conn.emit_signal(None, PATH, "org.freedesktop.systemd1.Manager",
                                  "UnitFilesChanged", None)


def main():
    conn = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
    manager = Manager(conn)
    fake_bus.register(conn, PATH, MANAGER_XML, manager.on_manager)
    fake_bus.register(conn, fake_bus.SYSTEMD_CONTROL_PATH, CONTROL_XML, manager.on_control)
    fake_bus.claim_name(conn, "fake_systemd", NAME)
    fake_bus.claim_name(conn, "fake_systemd", fake_bus.SYSTEMD_CONTROL_NAME)
    return fake_bus.serve_until_stopped()


if __name__ == "__main__":
    sys.exit(main())
