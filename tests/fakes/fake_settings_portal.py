#!/usr/bin/python3
"""A stand-in for the desktop's settings portal on a private session bus.

Answers Read for org.freedesktop.appearance color-scheme with the value given
on the command line (wrapped twice, as older portals do with --nested), and
announces a new value whenever a line with a number arrives on stdin.
"""
import sys

from gi.repository import GLib

import fake_bus

XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>
"""

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"

value = int(sys.argv[1])
nested = "--nested" in sys.argv
loop = GLib.MainLoop()
connection = fake_bus.session_bus()


def on_call(conn, sender, path, iface, method, params, invocation):
    ns, key = params.unpack()
    if ns == "org.freedesktop.appearance" and key == "color-scheme":
        inner = GLib.Variant("u", value)
        if nested:
            inner = GLib.Variant("v", inner)
        invocation.return_value(GLib.Variant("(v)", (inner,)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")


def on_stdin(channel, condition):
    global value
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    value = int(line.strip())
    connection.emit_signal(None, PATH, SETTINGS, "SettingChanged",
                           GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                  GLib.Variant("u", value))))
    return True


fake_bus.register(connection, PATH, XML, on_call)
fake_bus.claim_name(connection, "fake_settings_portal", NAME)
print("ready", flush=True)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_stdin)
loop.run()
