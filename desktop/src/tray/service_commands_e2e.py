#!/usr/bin/python3
"""The service commands of the real zorvane-desktop, called by its page
through WebKitWebDriver, against the systemd stand-in on the test's private
bus, which the program finds as its system bus.

Usage: service_commands_e2e.py --binary PATH
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../tests/e2e"))
sys.path.insert(0, os.path.join(HERE, "../../../tests/fakes"))
from zorvane_webdriver import DrivenProgram, run_e2e  # noqa: E402

# Before the fakes' helpers pick a bus: the session bus stands in for the
# system bus, for the stand-in and for the program alike.
os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
import fake_bus  # noqa: E402
from gi.repository import GLib  # noqa: E402

DENIED = "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"


def control(method, params=None, reply_type=None):
    return fake_bus.call(fake_bus.session_bus(), fake_bus.SYSTEMD_CONTROL_NAME,
                         fake_bus.SYSTEMD_CONTROL_PATH, fake_bus.SYSTEMD_CONTROL_NAME, method,
                         params, reply_type)


def configure(active, errors=None):
    units = {"zorvane.service": {"LoadState": "loaded", "ActiveState": active, "SubState": "x",
                                 "UnitFileState": "enabled", "FreezerState": "running"}}
    control("Configure", GLib.Variant("(s)", (json.dumps({"units": units,
                                                           "errors": errors or {}}),)))


def requests():
    (calls,) = control("Calls", None, "(s)")
    return [c["method"] for c in json.loads(calls)
            if c["method"] in ("StartUnit", "StopUnit", "RestartUnit")]


# Each: the unit's state and errors, the command, its arguments, and either
# ("ok", answer) or ("error", parts the error holds); then the requests sent
# so far in all.
CASES = [
    ("inactive", {}, "service_start", {},
     ("error", ["`allowElevation`", "`service_start`", "missing"]), []),
    ("inactive", {"StartUnit": [DENIED, "Interactive authentication required."]},
     "service_start", {"allowElevation": False},
     ("error", ["starting zorvane.service needs administrator rights — use the start button to "
                "authorize it"]), ["StartUnit"]),
    ("inactive", {}, "service_start", {"allowElevation": False},
     ("ok", {"method": "scm", "stateBefore": "stopped"}), ["StartUnit", "StartUnit"]),
    ("inactive", {}, "service_stop", {},
     ("ok", {"method": "noop", "stateBefore": "stopped"}), ["StartUnit", "StartUnit"]),
    ("active", {}, "service_restart", {},
     ("ok", {"method": "scm", "stateBefore": "running"}),
     ["StartUnit", "StartUnit", "RestartUnit"]),
]


def check(opts, env, scratch, failures):
    fake = fake_bus.start_fake("fake_systemd.py", fake_bus.SYSTEMD_CONTROL_NAME)
    checked = 0
    try:
        os.makedirs(os.path.join(env["ZORVANE_DATA_ROOT"], "tmp"), exist_ok=True)
        with open(os.path.join(env["ZORVANE_DATA_ROOT"], "tmp", "service_status.json"), "w") as f:
            f.write("{}")
        with DrivenProgram(opts.binary, env=env) as program:
            configure("active")
            status = program.invoke("service_status")
            # The key order is the unit tests' business: the driver's own
            # JSON does not keep it.
            want = {"installed": True, "running": True, "state": "running",
                    "startType": "auto_start", "statusFile": {"exists": True, "stale": False}}
            got = status.get("ok") if isinstance(status, dict) else None
            age = got.get("statusFile", {}).pop("ageSecs", None) if isinstance(got, dict) else None
            if got != want or not isinstance(age, int) or not 0 <= age <= 30:
                failures.append(f"service_status answered {status!r}, expected {want!r}")
            checked += 1
            for active, errors, name, args, (kind, expected), sent in CASES:
                configure(active, errors)
                answer = program.invoke(name, args)
                if kind == "ok" and answer != {"ok": expected}:
                    failures.append(f"{name} {args}: answered {answer!r}, expected {expected!r}")
                if kind == "error":
                    error = answer.get("error", "") if isinstance(answer, dict) else ""
                    for part in expected:
                        if part not in error:
                            failures.append(f"{name} {args}: error {answer!r} lacks {part!r}")
                if requests() != sent:
                    failures.append(f"after {name} {args} the manager got {requests()}, "
                                    f"expected {sent}")
                checked += 1
        failures.extend(program.shutdown_errors)
    finally:
        fake_bus.stop_fake(fake, fake_bus.SYSTEMD_CONTROL_NAME)
    return checked


if __name__ == "__main__":
    sys.exit(run_e2e("service-e2e", check))
