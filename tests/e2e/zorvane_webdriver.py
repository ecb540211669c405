"""Our programs driven through WebKitWebDriver, for end-to-end tests.

    with DrivenProgram(binary, env=env) as program:
        program.invoke("hostname")            # {"ok": value} or {"error": text}
        program.script("return 1;")

starts the driver on a free loopback port, opens a session whose browser is
the binary (started with --automation plus any extra arguments), and ends
the session and the driver on the way out, also when the test fails.
"""
import base64
import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

# Upper bounds so that a broken driver or program fails the test instead of
# hanging it.
DRIVER_START_LIMIT_S = 20
REQUEST_LIMIT_S = 60

# Calls a command or shell operation once the page's bridge is there.
INVOKE = ("const [name, args, done] = arguments;"
          "const go = () => window.__ZORVANE__"
          "  ? window.__ZORVANE__.invoke(name, args).then((v) => done({ok: v}),"
          "                                               (e) => done({error: String(e)}))"
          "  : setTimeout(go, 20);"
          "go();")

# Folders a test gives the program so it touches nothing of the user's.
SCRATCH_FOLDERS = (("ZORVANE_DATA_ROOT", "data"), ("XDG_CONFIG_HOME", "config"),
                   ("XDG_STATE_HOME", "state"), ("XDG_DATA_HOME", "share"),
                   ("XDG_CACHE_HOME", "cache"))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scratch_env(scratch):
    """The environment with every folder the program writes moved into scratch."""
    env = dict(os.environ)
    for name, sub in SCRATCH_FOLDERS:
        path = os.path.join(scratch, sub)
        os.makedirs(path, exist_ok=True)
        env[name] = path
    return env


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


class DrivenProgram:
    def __init__(self, binary, args=(), env=None):
        self.binary = binary
        self.args = list(args)
        self.env = env if env is not None else dict(os.environ)
        self.session = None
        self.driver_proc = None
        self.driver = None
        # Problems met while ending the session; the test decides what counts.
        self.shutdown_errors = []

    def __enter__(self):
        port = free_port()
        self.driver_proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"], env=self.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        self.driver = Driver(port)
        try:
            wait_ready(self.driver, self.driver_proc)
            caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
                "binary": self.binary, "args": ["--automation", *self.args]}}}}
            self.session = self.driver.request("POST", "/session", caps)["value"]["sessionId"]
        except Exception:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.session:
            try:
                self.driver.request("DELETE", f"/session/{self.session}")
            except Exception as err:
                # Closing "main" only hides it, so the driver finds no window
                # closed; stopping the driver below ends the program.
                if "no such window" not in str(err):
                    self.shutdown_errors.append(f"could not end the session: {err}")
            self.session = None
        if self.driver_proc:
            os.killpg(self.driver_proc.pid, signal.SIGTERM)
            try:
                self.driver_proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.driver_proc.pid, signal.SIGKILL)
                self.driver_proc.wait()
        return False

    def driver_log(self):
        if self.driver_proc and self.driver_proc.stderr:
            return self.driver_proc.stderr.read().decode(errors="replace")
        return ""

    def get(self, path):
        return self.driver.request("GET", f"/session/{self.session}{path}")["value"]

    def post(self, path, body):
        return self.driver.request("POST", f"/session/{self.session}{path}", body)["value"]

    def script(self, source, *args):
        """Runs a synchronous script in the page and answers its return value."""
        return self.post("/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        """Runs a script that answers by calling its last argument."""
        return self.post("/execute/async", {"script": source, "args": list(args)})

    def invoke(self, name, args=None):
        """{"ok": answer} or {"error": sentence} of a command or shell operation."""
        return self.async_script(INVOKE, name, args if args is not None else {})

    def wait_for(self, source, limit_s=30, *args):
        """Polls a synchronous script until it answers something truthy."""
        deadline = time.monotonic() + limit_s
        value = None
        while time.monotonic() < deadline:
            value = self.script(source, *args)
            if value:
                return value
            time.sleep(0.05)
        return value


def write_json(path, value):
    """Written as another program would: a whole new file moved into place."""
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=4)
    os.replace(tmp, path)


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def find(program, selector):
    found = program.post("/element", {"using": "css selector", "value": selector})
    return next(iter(found.values()))


def click(program, selector):
    program.post(f"/element/{find(program, selector)}/click", {})


def shoot(program, folder, name):
    time.sleep(0.5)  # past the opening animations
    png = base64.b64decode(program.get("/screenshot"))
    with open(os.path.join(folder, f"{name}.png"), "wb") as f:
        f.write(png)


def each_look(program, failures, sizes=((1060, 640), (780, 540))):
    """Yields (theme, width) with the window switched to each palette and
    size in turn; a palette the host refuses ends it with a failure."""
    for theme in ("dark", "light"):
        answer = program.invoke("set_appearance_theme", {"theme": theme})
        if answer != {"ok": theme}:
            failures.append(f"set_appearance_theme {theme} answered {answer!r}")
            return
        want = "true" if theme == "dark" else "false"
        program.wait_for(f"return document.documentElement.classList.contains('dark') === {want};")
        for width, height in sizes:
            program.post("/window/rect", {"width": width, "height": height})
            program.wait_for(f"return window.innerWidth === {width};", 5)
            yield theme, width


def open_from_menu(program, item, dialog):
    """Opens the app menu and picks an item; a press the menu missed while it
    was still opening is tried again."""
    for _ in range(3):
        click(program, '[data-testid="app-menu-trigger"]')
        if program.wait_for(f"return !!document.querySelector('[data-testid=\"{item}\"]');", 5):
            click(program, f'[data-testid="{item}"]')
            if program.wait_for(f"return !!document.querySelector('[data-testid=\"{dialog}\"]');", 5):
                return True
        program.script("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
    return False


def install_agent_helper(data, source_text):
    """A stand-in for the agent installation in a data folder: its interpreter
    (the system's python3) and configure_site.py with the given text."""
    interpreter = os.path.join(data, "python", "bin", "python3")
    os.makedirs(os.path.dirname(interpreter))
    os.symlink("/usr/bin/python3", interpreter)
    source = os.path.join(data, "agent", "src")
    os.makedirs(source)
    with open(os.path.join(source, "configure_site.py"), "w") as f:
        f.write(source_text)


def process_gone(pid, limit_s):
    """True once `pid` has ended (a zombie counts) within limit_s."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False


def summary(checked, failures):
    """The closing line test runners read."""
    return f"{checked - min(checked, len(failures))} passed, {len(failures)} failed"


def run_e2e(prefix, body, extra_args=()):
    """The frame of an end-to-end script: parses --binary (and extra_args, a
    list of (flag, kwargs) for argparse), gives the program scratch folders,
    runs body(opts, env, scratch, failures) -> number of checks, reports every
    failure and the closing line, and answers the exit code."""
    import argparse
    import shutil
    import sys
    import tempfile

    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    for flag, kwargs in extra_args:
        parser.add_argument(flag, **kwargs)
    opts = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix=f"zorvane-{prefix}-")
    env = scratch_env(scratch)
    failures = []
    checked = 0
    try:
        checked = body(opts, env, scratch, failures)
    except Exception as err:  # every failure of the harness is a test failure
        failures.append(str(err))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    print(summary(max(checked, 1), failures))
    return 1 if failures else 0

