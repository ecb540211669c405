#!/usr/bin/python3
"""The real zorvane-desktop driven through WebKitWebDriver: the page in window
"main" calls commands through the one dispatch (exact names only, arguments
decoded in order, the first failing one named), and a second start of the
program reaches the page as "zorvane://second-instance" with its argv and
working folder.

Usage: desktop_dispatch_e2e.py --binary PATH --harness DIR
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LIMIT_S = 30

# Each case: command, arguments, and either ("ok", value) or ("error", parts
# the error text must hold).
CASES = [
    ("Read_zorvane_json", {"path": "config/config.json"},
     ("error", ["command Read_zorvane_json not found"])),
    ("read_zorvane_json ", {"path": "config/config.json"},
     ("error", ["command read_zorvane_json  not found"])),
    ("service_restart", {}, ("error", ["command service_restart not found"])),
    ("", {}, ("error", ["not found"])),
    ("read_zorvane_json", {"path": "config/config.json"}, ("ok", {})),
    ("write_zorvane_json", {},
     ("error", ["`path`", "`write_zorvane_json`", "missing the required key `path`"])),
    ("write_zorvane_json", {"path": "config/written.json"},
     ("error", ["`json`", "`write_zorvane_json`", "missing the required key `json`"])),
    ("write_zorvane_json", {"path": 7, "json": {}},
     ("error", ["`path`", "`write_zorvane_json`", "expected a text"])),
    ("terminate_pid", {"pid": -1, "expectedExe": "x"},
     ("error", ["`pid`", "`terminate_pid`", "negative"])),
    ("terminate_pid", {"pid": 1.5, "expectedExe": "x"},
     ("error", ["`pid`", "`terminate_pid`", "fractional"])),
    ("terminate_pid", {"pid": 1},
     ("error", ["`expectedExe`", "`terminate_pid`", "missing"])),
    ("terminate_pid", {"pid": 1, "expectedExe": "x", "recorded": {"exe": "y"}},
     ("error", ["`recorded`", "`terminate_pid`", "createTime"])),
    ("set_sidebar_width", {"width": "300"},
     ("error", ["`width`", "`set_sidebar_width`", "expected a number"])),
    ("set_appearance_theme", {"theme": "blue"},
     ("error", ["`theme`", "`set_appearance_theme`"])),
    ("clipboard_sharing", {}, ("ok", None)),
    ("request_accessibility", {}, ("error", ["accessibility is a macos setting"])),
]

CALL = ("const [name, args, done] = arguments;"
        "const go = () => window.__ZORVANE__"
        "  ? window.__ZORVANE__.invoke(name, args).then((v) => done({ok: v}),"
        "                                               (e) => done({error: String(e)}))"
        "  : setTimeout(go, 20);"
        "go();")

LISTEN = ("const done = arguments[arguments.length - 1];"
          "window.__secondStarts = [];"
          "window.__ZORVANE__.listen('zorvane://second-instance',"
          "  (payload) => window.__secondStarts.push(payload)).then(() => done(true),"
          "  (e) => done(String(e)));")

SECOND_STARTS = "return window.__secondStarts;"


def check_case(driver, session, case, failures):
    name, args, (kind, want) = case
    answer = driver.request("POST", f"/session/{session}/execute/async",
                            {"script": CALL, "args": [name, args]})["value"]
    if kind == "ok":
        if answer != {"ok": want}:
            failures.append(f"{name!r} {args}: answered {answer!r}, expected ok {want!r}")
        return
    error = answer.get("error") if isinstance(answer, dict) else None
    if error is None:
        failures.append(f"{name!r} {args}: answered {answer!r}, expected an error")
        return
    for part in want:
        if part not in error:
            failures.append(f"{name!r} {args}: error {error!r} lacks {part!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--harness", required=True, help="folder of webdriver_e2e.py")
    opts = parser.parse_args()
    sys.path.insert(0, opts.harness)
    from webdriver_e2e import Driver, free_port, wait_ready  # noqa: E402

    scratch = tempfile.mkdtemp(prefix="zorvane-dispatch-e2e-")
    env = dict(os.environ)
    for var, sub in (("ZORVANE_DATA_ROOT", "data"), ("XDG_CONFIG_HOME", "config"),
                     ("XDG_STATE_HOME", "state"), ("XDG_DATA_HOME", "share"),
                     ("XDG_CACHE_HOME", "cache")):
        os.makedirs(os.path.join(scratch, sub), exist_ok=True)
        env[var] = os.path.join(scratch, sub)
    second_cwd = os.path.join(scratch, "second start")
    os.makedirs(second_cwd)

    port = free_port()
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   start_new_session=True)
    driver = Driver(port)
    failures = []
    checked = 0
    session = None
    try:
        wait_ready(driver, driver_proc)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": opts.binary, "args": ["--automation"]}}}}
        session = driver.request("POST", "/session", caps)["value"]["sessionId"]

        for case in CASES:
            check_case(driver, session, case, failures)
            checked += 1
        if os.path.exists(os.path.join(env["ZORVANE_DATA_ROOT"], "config", "written.json")):
            failures.append("a write whose json argument was missing still wrote the file")

        listening = driver.request("POST", f"/session/{session}/execute/async",
                                   {"script": LISTEN, "args": []})["value"]
        if listening is not True:
            failures.append(f"could not listen for second starts: {listening!r}")
        second = subprocess.run([opts.binary, "--tray", "--pair"], cwd=second_cwd, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                timeout=LIMIT_S)
        if second.returncode != 0:
            failures.append(f"the second start ended with {second.returncode}, not 0")
        deadline = time.monotonic() + LIMIT_S
        seen = []
        while time.monotonic() < deadline:
            seen = driver.request("POST", f"/session/{session}/execute/sync",
                                  {"script": SECOND_STARTS, "args": []})["value"] or []
            if seen:
                break
            time.sleep(0.05)
        want = {"argv": [opts.binary, "--tray", "--pair"], "cwd": second_cwd}
        if seen != [want]:
            failures.append(f"the page saw second starts {json.dumps(seen)}, expected [{json.dumps(want)}]")
        elif list(seen[0].keys()) != ["argv", "cwd"]:
            failures.append(f"the payload's keys are {list(seen[0].keys())}, not argv then cwd")
        checked += 1
    except Exception as err:  # every failure of the harness is a test failure
        failures.append(str(err))
    finally:
        if session:
            try:
                driver.request("DELETE", f"/session/{session}")
            except Exception as err:
                # Closing "main" only hides it, so the driver finds no window
                # closed; the driver's own end stops the program below.
                if "no such window" not in str(err):
                    failures.append(f"could not end the session: {err}")
        os.killpg(driver_proc.pid, signal.SIGTERM)
        try:
            driver_proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(driver_proc.pid, signal.SIGKILL)
            driver_proc.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    print(f"{checked - min(checked, len(failures))} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
