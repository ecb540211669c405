#!/usr/bin/python3
"""Self-test of fake_notifications.py on a private session bus: Notify calls
as a desktop client sends them are recorded, and a daemon told never to
answer leaves the caller to its own timeout."""

import unittest

from gi.repository import Gio, GLib

import fake_bus

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def notify(conn, summary, body="", replaces_id=0, timeout_ms=5000):
    hints = {"urgency": GLib.Variant("y", 1), "desktop-entry": GLib.Variant("s", "zorvane")}
    (nid,) = fake_bus.call(
        conn, NAME, PATH, NAME, "Notify",
        GLib.Variant("(susssasa{sv}i)", ("selftest", replaces_id, "dialog-information",
                                         summary, body, ["default", "Open"], hints, 4000)),
        "(u)", timeout_ms=timeout_ms)
    return nid


class Fixture(unittest.TestCase):
    args = ()

    def setUp(self):
        self.process = fake_bus.start_fake("fake_notifications.py",
                                           fake_bus.NOTIFICATIONS_CONTROL_NAME, *self.args)
        self.conn = fake_bus.session_bus()
        self.control = fake_bus.NotificationsControl(self.conn)

    def tearDown(self):
        fake_bus.stop_fake(self.process, fake_bus.NOTIFICATIONS_CONTROL_NAME)

    def assert_caller_times_out(self):
        with self.assertRaises(fake_bus.CallError) as caught:
            notify(self.conn, "stuck", timeout_ms=500)
        self.assertTrue(caught.exception.matches(Gio.io_error_quark(), Gio.IOErrorEnum.TIMED_OUT),
                        caught.exception)


class AnsweringDaemonTest(Fixture):
    def test_a_notification_is_recorded_with_every_field(self):
        nid = notify(self.conn, "zorvane — back online", "service running normally.")
        (record,) = self.control.notifications()
        self.assertEqual(record["id"], nid)
        self.assertEqual(record["app_name"], "selftest")
        self.assertEqual(record["app_icon"], "dialog-information")
        self.assertEqual(record["summary"], "zorvane — back online")
        self.assertEqual(record["body"], "service running normally.")
        self.assertEqual(record["actions"], ["default", "Open"])
        self.assertEqual(record["hints"], {"urgency": 1, "desktop-entry": "zorvane"})
        self.assertEqual(record["expire_timeout"], 4000)
        self.assertIs(record["answered"], True)

    def test_ids_are_new_unless_an_open_one_is_replaced(self):
        first = notify(self.conn, "one")
        second = notify(self.conn, "two")
        again = notify(self.conn, "two again", replaces_id=second)
        stale = notify(self.conn, "stale", replaces_id=999)
        self.assertNotEqual(first, second)
        self.assertEqual(again, second)
        self.assertNotIn(stale, (first, second, 999))

    def test_close_emits_notification_closed(self):
        closed = []
        sub = self.conn.signal_subscribe(NAME, NAME, "NotificationClosed", PATH, None,
                                         Gio.DBusSignalFlags.NONE,
                                         lambda *a: closed.append(a[5].unpack()))
        nid = notify(self.conn, "to close")
        fake_bus.call(self.conn, NAME, PATH, NAME, "CloseNotification",
                      GLib.Variant("(u)", (nid,)))
        self.assertTrue(fake_bus.iterate_until(lambda: closed, 5000))
        self.conn.signal_unsubscribe(sub)
        self.assertEqual(closed, [(nid, 3)])

    def test_server_describes_itself(self):
        (caps,) = fake_bus.call(self.conn, NAME, PATH, NAME, "GetCapabilities", None, "(as)")
        self.assertIn("body", caps)
        info = fake_bus.call(self.conn, NAME, PATH, NAME, "GetServerInformation", None, "(ssss)")
        self.assertEqual(info[0], "fake-notifications")

    def test_told_never_to_answer_it_records_but_leaves_the_call_open(self):
        self.control.set_never_answer(True)
        self.assert_caller_times_out()
        (record,) = self.control.notifications()
        self.assertEqual(record["summary"], "stuck")
        self.assertIs(record["answered"], False)
        self.assertEqual(self.control.pending(), 1)
        # Only Notify hangs; the rest of the daemon still answers.
        fake_bus.call(self.conn, NAME, PATH, NAME, "GetCapabilities", None, "(as)")
        self.control.set_never_answer(False)
        notify(self.conn, "answered again")

    def test_clear_forgets_the_records(self):
        notify(self.conn, "one")
        self.control.clear()
        self.assertEqual(self.control.notifications(), [])


class NeverAnswerFlagTest(Fixture):
    args = ("--never-answer",)

    def test_the_flag_starts_the_daemon_silent(self):
        self.assert_caller_times_out()
        self.assertEqual([r["summary"] for r in self.control.notifications()], ["stuck"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
