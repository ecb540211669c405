"""The real zorvane-kivra-viewer on its own product hosts, for the viewer's
end-to-end scripts: the hosts are served over HTTPS in the private network
world of tests/e2e/private_net.py, since the program's host names are fixed
when it is built.

    def body(opts, env, scratch, failures):
        with product_site(scratch, hosts, handler), \\
                running_viewer(opts.binary, url, env, scratch, failures):
            ...
    sys.exit(run_private("name", body))   # 77 when the namespaces are refused
"""
import contextlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
import private_net  # noqa: E402
from zorvane_webdriver import run_e2e  # noqa: E402

STOP_LIMIT_S = 10
SHOWN_BYTES = 4000


@contextlib.contextmanager
def product_site(scratch, hosts, handler):
    """`hosts` served by `handler(method, host, path, body)` on 127.0.0.1:443
    with a certificate that a CA of this run alone signed."""
    private_net.bring_up_loopback()
    ca, cert, key = private_net.make_certificates(scratch, hosts)
    private_net.map_hosts(scratch, hosts)
    private_net.trust_only(ca)
    with private_net.HttpsSite(cert, key, handler) as site:
        yield site


@contextlib.contextmanager
def running_viewer(binary, url, env, scratch, failures):
    """The viewer started on `url`, ended on the way out; when the test has
    failures by then, its output and its log are shown."""
    output = os.path.join(scratch, "viewer-output.txt")
    with open(output, "w") as out:
        viewer = subprocess.Popen([binary, url], env=env, stdout=out, stderr=subprocess.STDOUT)
        try:
            yield viewer
        finally:
            viewer.terminate()
            try:
                viewer.wait(timeout=STOP_LIMIT_S)
            except subprocess.TimeoutExpired:
                viewer.kill()
                viewer.wait()
    if failures:
        log = os.path.join(env["XDG_STATE_HOME"], "com.zorvane.kivra", "logs", "zorvane-kivra-viewer.log")
        for name, path in (("output", output), ("log", log)):
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    print(f"the viewer's {name}:\n" + f.read()[-SHOWN_BYTES:], file=sys.stderr)


def run_private(prefix, body):
    """Runs the script again inside the private namespaces, and there its
    body under run_e2e; answers the exit code."""
    if not private_net.inside():
        return private_net.rerun_inside()
    return run_e2e(prefix, body)
