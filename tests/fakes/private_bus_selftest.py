#!/usr/bin/python3
"""Self-test of the private session bus every integration test runs on: it
starts none of the machine's installed services, so a notification daemon
or a screen saver installed on the machine never answers in a test that
expects nobody there."""

import unittest

from gi.repository import Gio

import fake_bus

BUS = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")


class PrivateBusTest(unittest.TestCase):
    def setUp(self):
        self.conn = fake_bus.session_bus()

    def test_nothing_can_be_activated(self):
        (names,) = fake_bus.call(self.conn, *BUS, "ListActivatableNames", None, "(as)")
        self.assertEqual(names, ["org.freedesktop.DBus"])

    def test_calling_a_desktop_service_finds_nobody(self):
        for name, path in (("org.freedesktop.Notifications", "/org/freedesktop/Notifications"),
                           ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"),
                           ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")):
            with self.subTest(name=name):
                with self.assertRaises(fake_bus.CallError) as raised:
                    fake_bus.call(self.conn, name, path, "org.freedesktop.DBus.Peer", "Ping")
                self.assertTrue(raised.exception.matches(Gio.dbus_error_quark(),
                                                         Gio.DBusError.SERVICE_UNKNOWN),
                                raised.exception)


if __name__ == "__main__":
    unittest.main(verbosity=2)
