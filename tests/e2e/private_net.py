"""A private network world for end-to-end tests of programs whose host names
are fixed when they are built.

The test re-runs itself in new Linux mount and network namespaces, where
only it and its children live: loopback is the only interface, /etc/hosts
maps the chosen host names to 127.0.0.1, and the system's CA bundle holds a
throw-away CA made for this run alone. A small HTTPS server then answers for
those hosts on 127.0.0.1:443. The real program sees its real host names over
real TLS, and nothing outside the namespaces changes.

    if not private_net.inside():
        sys.exit(private_net.rerun_inside())   # SKIP_CODE when refused
    private_net.bring_up_loopback()
    ca, cert, key = private_net.make_certificates(folder, hosts)
    private_net.map_hosts(folder, hosts)
    private_net.trust_only(ca)
    with private_net.HttpsSite(cert, key, handler) as site: ...
"""
import http.server
import os
import ssl
import subprocess
import sys
import threading

# ctest's SKIP_RETURN_CODE for tests that cannot run on this machine.
SKIP_CODE = 77

# The bundle GnuTLS (and so glib-networking and WebKit) reads on Debian.
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
HOSTS_FILE = "/etc/hosts"
_MARKER = "ZORVANE_PRIVATE_NET"
# The tests' own session bus, on which no installed service is started.
BUS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                          "test-session-bus.conf")


def inside():
    return os.environ.get(_MARKER) == "1"


def _unshare():
    command = ["unshare", "--mount", "--net"]
    if os.getuid() != 0:
        command.append("--map-root-user")
    return command


def rerun_inside():
    """Runs this script again inside the namespaces, with a session bus of
    its own there (the outer one may be out of reach from a new network
    namespace, or not accept the mapped user). Answers its exit code, or
    SKIP_CODE with the reason on stderr when the namespaces are refused."""
    probe = subprocess.run(_unshare() + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        reason = probe.stderr.strip() or f"exit code {probe.returncode}"
        print(f"SKIP: private mount and network namespaces are refused here: {reason}", file=sys.stderr)
        return SKIP_CODE
    env = dict(os.environ, **{_MARKER: "1"})
    command = _unshare() + ["--", "dbus-run-session", f"--config-file={BUS_CONFIG}", "--",
                            sys.executable, *sys.argv]
    return subprocess.run(command, env=env).returncode


def _run(*command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {done.stderr.strip()}")


def bring_up_loopback():
    """A new network namespace starts with lo down. It also gets one address
    that is not loopback (from the documentation range, reachable from
    nowhere): without one, getaddrinfo's AI_ADDRCONFIG finds no IPv4 address
    at all, and GLib's IPv4 look-ups (so WebKit's) fail."""
    _run("ip", "link", "set", "lo", "up")
    _run("ip", "address", "add", "192.0.2.1/32", "dev", "lo")


def _openssl(*args):
    _run("openssl", *args)


def make_certificates(folder, hosts):
    """A CA made for this run and a server certificate it signed for every
    name of `hosts`. Answers the paths (ca, cert, key)."""
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, request, cert = (os.path.join(folder, n) for n in ("site.key", "site.csr", "site.pem"))
    curve = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes")
    _openssl("req", "-x509", *curve, "-keyout", ca_key, "-out", ca, "-days", "2",
             "-subj", "/CN=throw-away test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    names = ",".join(f"DNS:{h}" for h in hosts)
    _openssl("req", *curve, "-keyout", key, "-out", request, "-subj", f"/CN={hosts[0]}",
             "-addext", f"subjectAltName={names}",
             "-addext", "extendedKeyUsage=serverAuth")
    _openssl("x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
             "-out", cert, "-days", "2", "-copy_extensions", "copy")
    return ca, cert, key


def bind_over(source, target):
    _run("mount", "--bind", source, target)


def bind_read_only(path):
    """`path` stays where it is, but nothing in the namespaces can write
    below it, root included."""
    _run("mount", "--bind", path, path)
    _run("mount", "-o", "remount,bind,ro", path)


def map_hosts(folder, hosts):
    path = os.path.join(folder, "hosts")
    with open(path, "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost\n")
        f.write("".join(f"127.0.0.1 {h}\n" for h in hosts))
    bind_over(path, HOSTS_FILE)


def trust_only(ca):
    """The test CA becomes the only CA anything in the namespaces trusts."""
    bind_over(ca, CA_BUNDLE)


class HttpsSite:
    """HTTPS on 127.0.0.1:443 for every mapped host. `handler(method, host,
    path, body)` answers (status, content type, bytes)."""

    def __init__(self, cert, key, handler):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        answer = handler

        class Handler(http.server.BaseHTTPRequestHandler):
            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                host = (self.headers.get("Host") or "").split(":")[0]
                status, kind, data = answer(self.command, host, self.path, body)
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = _serve

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Handler)
        self.server.daemon_threads = True
        # The handshake runs in each request's own thread, so one slow
        # client cannot hold up the others.
        self.server.socket = context.wrap_socket(
            self.server.socket, server_side=True, do_handshake_on_connect=False)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        return False
