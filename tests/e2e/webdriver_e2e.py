#!/usr/bin/python3
"""Drives a program of ours through WebKitWebDriver: starts the driver on a
free loopback port, opens a session whose browser is our binary (started
with --automation), reads a value that the host answered in the real window
"main", and ends the session and the driver."""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

# Upper bounds so that a broken driver or program fails the test instead of
# hanging it.
DRIVER_START_LIMIT_S = 20
REQUEST_LIMIT_S = 60


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=REQUEST_LIMIT_S) as resp:
                return json.loads(resp.read().decode() or "null")
        except urllib.error.HTTPError as err:
            detail = err.read().decode(errors="replace")
            raise RuntimeError(f"{method} {path}: HTTP {err.code}: {detail}") from None


def wait_ready(driver, process):
    deadline = time.monotonic() + DRIVER_START_LIMIT_S
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"WebKitWebDriver exited with {process.returncode}")
        try:
            status = driver.request("GET", "/status")
            if status.get("value", {}).get("ready", True):
                return
        except (urllib.error.URLError, ConnectionError, RuntimeError):
            pass
        time.sleep(0.1)
    raise RuntimeError("WebKitWebDriver did not become ready")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--command", default="hostname")
    parser.add_argument("--expect", default=None,
                        help="JSON of the expected answer (default: this machine's host name)")
    parser.add_argument("--data-root", action="store_true",
                        help="give the program a fresh ZORVANE_DATA_ROOT and XDG folders")
    parser.add_argument("args", nargs="*")
    opts = parser.parse_args()
    expected = json.loads(opts.expect) if opts.expect else socket.gethostname()

    scratch = tempfile.mkdtemp(prefix="zorvane-e2e-")
    env = dict(os.environ)
    if opts.data_root:
        for name, sub in (("ZORVANE_DATA_ROOT", "data"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_STATE_HOME", "state"), ("XDG_DATA_HOME", "share"),
                          ("XDG_CACHE_HOME", "cache")):
            path = os.path.join(scratch, sub)
            os.makedirs(path, exist_ok=True)
            env[name] = path
    port = free_port()
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   start_new_session=True)
    failures = []
    session = None
    driver = Driver(port)
    try:
        wait_ready(driver, driver_proc)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": opts.binary, "args": ["--automation", *opts.args]}}}}
        created = driver.request("POST", "/session", caps)
        session = created["value"]["sessionId"]
        url = driver.request("GET", f"/session/{session}/url")["value"]
        if not url.startswith("zorvane://localhost/"):
            failures.append(f"the driven window shows {url!r}, not our embedded page")
        script = ("const done = arguments[arguments.length - 1];"
                  "const name = arguments[0];"
                  "const wait = () => window.__ZORVANE__ ? window.__ZORVANE__.invoke(name)"
                  "  .then((v) => done({ok: v}), (e) => done({error: String(e)}))"
                  "  : setTimeout(wait, 20);"
                  "wait();")
        answer = driver.request("POST", f"/session/{session}/execute/async",
                                {"script": script, "args": [opts.command]})["value"]
        if answer != {"ok": expected}:
            failures.append(f"{opts.command} answered {answer!r}, expected {expected!r}")
        else:
            print(f"{opts.command} answered {answer['ok']!r} in the real window")
    except Exception as err:  # the harness reports every failure as a test failure
        failures.append(str(err))
    finally:
        if session:
            try:
                driver.request("DELETE", f"/session/{session}")
            except Exception as err:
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
    err_text = driver_proc.stderr.read().decode(errors="replace") if driver_proc.stderr else ""
    if failures and err_text:
        print(err_text[-4000:], file=sys.stderr)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
