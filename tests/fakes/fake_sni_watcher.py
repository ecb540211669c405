#!/usr/bin/python3
"""A StatusNotifierWatcher for tests, on the session bus it is started on.

It claims org.kde.StatusNotifierWatcher, records the items that register,
forgets them when their bus name goes away, and answers as if a host were
present. Its control interface (org.zorvane.test.FakeWatcher) lets a test
look at an item as a notification area would: its properties, its menu
layout, a left click on it and a click on one of its menu lines.

Item keys are "<bus name><object path>", as RegisteredStatusNotifierItems
lists them.
"""

import argparse
import base64
import json
import sys

from gi.repository import Gio, GLib

import fake_bus

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
DEFAULT_ITEM_PATH = "/StatusNotifierItem"

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""

CONTROL_XML = """
<node>
  <interface name="org.zorvane.test.FakeWatcher">
    <method name="ListItems"><arg type="as" direction="out"/></method>
    <method name="GetItem">
      <arg name="item" type="s" direction="in"/>
      <arg name="json" type="s" direction="out"/>
    </method>
    <method name="GetMenu">
      <arg name="item" type="s" direction="in"/>
      <arg name="json" type="s" direction="out"/>
    </method>
    <method name="Activate">
      <arg name="item" type="s" direction="in"/>
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="ClickMenuItem">
      <arg name="item" type="s" direction="in"/>
      <arg name="id" type="i" direction="in"/>
    </method>
  </interface>
</node>
"""

FAILED = "org.zorvane.test.Error.Failed"
UNKNOWN_ITEM = "org.zorvane.test.Error.UnknownItem"


def pixmaps_to_json(pixmaps):
    return [{"width": w, "height": h, "argb_base64": base64.b64encode(bytes(data)).decode()}
            for (w, h, data) in pixmaps]


def item_to_json(props):
    out = {}
    for key, value in props.items():
        if key in ("IconPixmap", "OverlayIconPixmap", "AttentionIconPixmap"):
            out[key] = pixmaps_to_json(value)
        elif key == "ToolTip":
            icon_name, pixmaps, title, text = value
            out[key] = {"icon_name": icon_name, "pixmaps": pixmaps_to_json(pixmaps),
                        "title": title, "text": text}
        else:
            out[key] = fake_bus.variant_to_json(value)
    return out


def shown_label(label):
    """The label as a menu shows it: "_x" marks an access key, "__" is "_"."""
    out, i = [], 0
    while i < len(label):
        if label[i] == "_" and i + 1 < len(label):
            out.append(label[i + 1])
            i += 2
        else:
            out.append(label[i])
            i += 1
    return "".join(out)


def layout_to_json(node):
    item_id, props, children = node
    props = {k: fake_bus.variant_to_json(v) for k, v in props.items()}
    label = props.get("label", "")
    return {
        "id": item_id,
        "label": label,
        "display": shown_label(label),
        "type": props.get("type", "standard"),
        "enabled": props.get("enabled", True),
        "visible": props.get("visible", True),
        "toggle-type": props.get("toggle-type", ""),
        "toggle-state": props.get("toggle-state", -1),
        "children-display": props.get("children-display", ""),
        "properties": props,
        "children": [layout_to_json(child.unpack() if isinstance(child, GLib.Variant) else child)
                     for child in children],
    }


class Watcher:
    def __init__(self, conn):
        self.conn = conn
        self.items = {}  # key -> (bus name, path, name watch id)

    # --- the watcher interface -------------------------------------------

    def on_watcher_call(self, conn, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            if service.startswith("/"):
                bus, item_path = sender, service
            else:
                bus, item_path = service, DEFAULT_ITEM_PATH
            key = bus + item_path
            if key not in self.items:
                watch = Gio.bus_watch_name_on_connection(
                    conn, bus, Gio.BusNameWatcherFlags.NONE, None,
                    lambda c, name, key=key: self.forget(key))
                self.items[key] = (bus, item_path, watch)
                self.emit("StatusNotifierItemRegistered", key)
            invocation.return_value(None)
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_watcher_property(self, conn, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(self.items))
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def emit(self, signal_name, key):
        self.conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME, signal_name,
                              GLib.Variant("(s)", (key,)))

    def forget(self, key):
        entry = self.items.pop(key, None)
        if entry is not None:
            Gio.bus_unwatch_name(entry[2])
            self.emit("StatusNotifierItemUnregistered", key)

    # --- the control interface -------------------------------------------

    def on_control_call(self, conn, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if method == "ListItems":
            invocation.return_value(GLib.Variant("(as)", (list(self.items),)))
            return
        entry = self.items.get(args[0])
        if entry is None:
            invocation.return_dbus_error(UNKNOWN_ITEM, f"no registered item {args[0]}")
            return
        bus, item_path, _ = entry
        if method == "GetItem":
            self.forward(invocation, bus, item_path, "org.freedesktop.DBus.Properties",
                         "GetAll", GLib.Variant("(s)", (ITEM_INTERFACE,)), "(a{sv})",
                         lambda reply: json.dumps(item_to_json(reply[0])))
        elif method == "GetMenu":
            self.get_menu(invocation, bus, item_path)
        elif method == "Activate":
            self.forward(invocation, bus, item_path, ITEM_INTERFACE, "Activate",
                         GLib.Variant("(ii)", (args[1], args[2])), None, None)
        elif method == "ClickMenuItem":
            self.menu_path(invocation, bus, item_path, lambda menu: self.forward(
                invocation, bus, menu, MENU_INTERFACE, "Event",
                GLib.Variant("(isvu)", (args[1], "clicked", GLib.Variant("i", 0), 0)),
                None, None))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def forward(self, invocation, bus, path, interface, method, params, reply_type, to_json):
        """Calls the item and answers the control call once the item answered."""

        def finished(conn, result):
            try:
                reply = conn.call_finish(result).unpack()
            except GLib.Error as error:
                invocation.return_dbus_error(FAILED, f"{interface}.{method}: {error.message}")
                return
            if to_json is None:
                invocation.return_value(None)
            else:
                invocation.return_value(GLib.Variant("(s)", (to_json(reply),)))

        self.conn.call(bus, path, interface, method, params,
                       GLib.VariantType.new(reply_type) if reply_type else None,
                       Gio.DBusCallFlags.NONE, 5000, None, finished)

    def menu_path(self, invocation, bus, item_path, then):
        def finished(conn, result):
            try:
                (value,) = conn.call_finish(result).unpack()
            except GLib.Error as error:
                invocation.return_dbus_error(FAILED, f"reading Menu: {error.message}")
                return
            then(value)

        self.conn.call(bus, item_path, "org.freedesktop.DBus.Properties", "Get",
                       GLib.Variant("(ss)", (ITEM_INTERFACE, "Menu")),
                       GLib.VariantType.new("(v)"), Gio.DBusCallFlags.NONE, 5000,
                       None, finished)

    def get_menu(self, invocation, bus, item_path):
        self.menu_path(invocation, bus, item_path, lambda menu: self.forward(
            invocation, bus, menu, MENU_INTERFACE, "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))",
            lambda reply: json.dumps({"revision": reply[0], "root": layout_to_json(reply[1])})))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.parse_args()
    conn = fake_bus.session_bus()
    watcher = Watcher(conn)
    fake_bus.register(conn, WATCHER_PATH, WATCHER_XML, watcher.on_watcher_call,
                      watcher.on_watcher_property)
    fake_bus.register(conn, fake_bus.WATCHER_CONTROL_PATH, CONTROL_XML, watcher.on_control_call)

    fake_bus.claim_name(conn, "fake_sni_watcher", WATCHER_NAME)
    conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierHostRegistered", None)
    fake_bus.claim_name(conn, "fake_sni_watcher", fake_bus.WATCHER_CONTROL_NAME)
    return fake_bus.serve_until_stopped()


if __name__ == "__main__":
    sys.exit(main())
