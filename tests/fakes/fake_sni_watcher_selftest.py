#!/usr/bin/python3
"""Self-test of fake_sni_watcher.py on a private session bus.

A minimal item and menu live in this process; the fake must read them the
way a notification area does and carry clicks back to them.
"""

import unittest

from gi.repository import Gio, GLib

import fake_bus

ITEM_XML = """
<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
</node>
"""

MENU_XML = """
<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/>
      <arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="in"/><arg type="u" direction="in"/>
    </method>
  </interface>
</node>
"""

# (x, y) pixels as A, R, G, B bytes: one opaque red, one half-transparent blue.
PIXMAP = (2, 1, bytes([255, 255, 0, 0, 128, 0, 0, 255]))


def node(item_id, props, children=()):
    return GLib.Variant("(ia{sv}av)", (item_id, props, [c for c in children]))


def menu_layout():
    s = lambda v: GLib.Variant("s", v)  # noqa: E731
    b = lambda v: GLib.Variant("b", v)  # noqa: E731
    i = lambda v: GLib.Variant("i", v)  # noqa: E731
    sub = node(4, {"label": s("more"), "children-display": s("submenu")},
               [node(5, {"label": s("inner")})])
    return node(0, {"children-display": s("submenu")}, [
        node(1, {"label": s("_Open"), "enabled": b(True)}),
        node(2, {"label": s("status line"), "enabled": b(False)}),
        node(3, {"type": s("separator")}),
        sub,
        node(6, {"label": s("start on login"), "toggle-type": s("checkmark"),
                 "toggle-state": i(1)}),
        node(7, {"label": s("host__name"), "visible": b(False)}),
    ])


class Item:
    """A minimal StatusNotifierItem with a menu, on its own connection."""

    def __init__(self, conn, path="/StatusNotifierItem", exported=True):
        self.conn = conn
        self.path = path
        self.activations = []
        self.events = []
        self.ids = [] if not exported else [
            conn.register_object(path, Gio.DBusNodeInfo.new_for_xml(ITEM_XML).interfaces[0],
                                 self.on_item_call, self.on_property, None),
            conn.register_object("/Menu", Gio.DBusNodeInfo.new_for_xml(MENU_XML).interfaces[0],
                                 self.on_menu_call, None, None),
        ]

    def on_item_call(self, conn, sender, path, interface, method, params, invocation):
        self.activations.append(params.unpack())
        invocation.return_value(None)

    def on_property(self, conn, sender, path, interface, name):
        return {
            "Id": GLib.Variant("s", "selftest"),
            "Title": GLib.Variant("s", "self test"),
            "Status": GLib.Variant("s", "Active"),
            "IconName": GLib.Variant("s", ""),
            "IconPixmap": GLib.Variant("a(iiay)", [PIXMAP]),
            "ToolTip": GLib.Variant("(sa(iiay)ss)", ("", [PIXMAP], "tip title", "line 1\nline 2")),
            "ItemIsMenu": GLib.Variant("b", False),
            "Menu": GLib.Variant("o", "/Menu"),
        }[name]

    def on_menu_call(self, conn, sender, path, interface, method, params, invocation):
        if method == "GetLayout":
            invocation.return_value(GLib.Variant.new_tuple(GLib.Variant("u", 3), menu_layout()))
        else:
            item_id, event, _data, _ts = params.unpack()
            self.events.append((item_id, event))
            invocation.return_value(None)

    def register(self, service):
        fake_bus.call(self.conn, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                      "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                      GLib.Variant("(s)", (service,)))

    def close(self):
        for reg in self.ids:
            self.conn.unregister_object(reg)


def private_connection():
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


class FakeWatcherTest(unittest.TestCase):
    def setUp(self):
        self.process = fake_bus.start_fake("fake_sni_watcher.py", fake_bus.WATCHER_CONTROL_NAME)
        self.conn = private_connection()
        self.control = fake_bus.WatcherControl()

    def tearDown(self):
        self.conn.close_sync(None)
        fake_bus.stop_fake(self.process, fake_bus.WATCHER_CONTROL_NAME)

    def registered_item(self, **kwargs):
        item = Item(self.conn, **kwargs)
        item.register(self.conn.get_unique_name())
        key = self.conn.get_unique_name() + item.path
        self.assertEqual(self.control.wait_for_items(1), [key])
        return item, key

    def watcher_property(self, name):
        (value,) = fake_bus.call(self.conn, "org.kde.StatusNotifierWatcher",
                                 "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                                 "Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                                              name)), "(v)")
        return value

    def test_watcher_properties_answer_as_with_a_host(self):
        _, key = self.registered_item()
        self.assertEqual(self.watcher_property("RegisteredStatusNotifierItems"), [key])
        self.assertIs(self.watcher_property("IsStatusNotifierHostRegistered"), True)
        self.assertEqual(self.watcher_property("ProtocolVersion"), 0)

    def test_registration_by_path_uses_the_sender(self):
        item = Item(self.conn, path="/org/example/Item")
        item.register("/org/example/Item")
        self.assertEqual(self.control.wait_for_items(1),
                         [self.conn.get_unique_name() + "/org/example/Item"])

    def test_registering_twice_keeps_one_entry(self):
        item, key = self.registered_item()
        item.register(self.conn.get_unique_name())
        self.assertEqual(self.control.items(), [key])

    def test_item_properties_are_read_back(self):
        _, key = self.registered_item()
        props = self.control.item(key)
        self.assertEqual(props["Id"], "selftest")
        self.assertEqual(props["Title"], "self test")
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["Menu"], "/Menu")
        self.assertIs(props["ItemIsMenu"], False)
        pixmap = props["IconPixmap"][0]
        self.assertEqual((pixmap["width"], pixmap["height"]), (2, 1))
        self.assertEqual(GLib.base64_decode(pixmap["argb_base64"]), PIXMAP[2])
        tip = props["ToolTip"]
        self.assertEqual((tip["title"], tip["text"]), ("tip title", "line 1\nline 2"))
        self.assertEqual(len(tip["pixmaps"]), 1)

    def test_menu_layout_is_read_back(self):
        _, key = self.registered_item()
        menu = self.control.menu(key)
        self.assertEqual(menu["revision"], 3)
        rows = [(c["id"], c["display"], c["type"], c["enabled"], c["visible"],
                 c["toggle-type"], c["toggle-state"]) for c in menu["root"]["children"]]
        self.assertEqual(rows, [
            (1, "Open", "standard", True, True, "", -1),
            (2, "status line", "standard", False, True, "", -1),
            (3, "", "separator", True, True, "", -1),
            (4, "more", "standard", True, True, "", -1),
            (6, "start on login", "standard", True, True, "checkmark", 1),
            (7, "host_name", "standard", True, False, "", -1),
        ])
        sub = menu["root"]["children"][3]
        self.assertEqual(sub["children-display"], "submenu")
        self.assertEqual([c["label"] for c in sub["children"]], ["inner"])
        self.assertEqual(menu["root"]["children"][0]["label"], "_Open")
        self.assertIs(fake_bus.find_menu_item(menu["root"], "inner")["id"], 5)

    def test_activate_reaches_the_item(self):
        item, key = self.registered_item()
        self.control.activate(key, 12, -3)
        self.assertEqual(item.activations, [(12, -3)])

    def test_menu_click_reaches_the_item(self):
        item, key = self.registered_item()
        self.control.click(key, 6)
        self.assertEqual(item.events, [(6, "clicked")])

    def test_unknown_item_is_an_error(self):
        with self.assertRaises(fake_bus.CallError) as caught:
            self.control.item(":1.999/StatusNotifierItem")
        self.assertIn("no registered item", str(caught.exception))

    def test_an_item_that_cannot_be_read_gives_an_error(self):
        _, key = self.registered_item(exported=False)
        with self.assertRaises(fake_bus.CallError) as caught:
            self.control.item(key)
        self.assertIn("GetAll", str(caught.exception))

    def test_an_item_that_leaves_the_bus_is_forgotten(self):
        gone = []
        other = fake_bus.session_bus()
        sub = other.signal_subscribe(
            "org.kde.StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "StatusNotifierItemUnregistered", "/StatusNotifierWatcher", None,
            Gio.DBusSignalFlags.NONE, lambda *a: gone.append(a[5].unpack()[0]))
        _, key = self.registered_item()
        self.conn.close_sync(None)
        self.assertTrue(fake_bus.iterate_until(lambda: gone, 10000))
        other.signal_unsubscribe(sub)
        self.assertEqual(gone, [key])
        self.assertEqual(self.control.items(), [])
        self.conn = private_connection()  # for tearDown

    def test_a_second_watcher_cannot_start(self):
        second = fake_bus.subprocess.run(
            [fake_bus.PYTHON, f"{fake_bus.HERE}/fake_sni_watcher.py"],
            capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 1)
        self.assertIn("could not claim org.kde.StatusNotifierWatcher", second.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
