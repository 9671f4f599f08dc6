"""Starting real stand-in processes for the tests: free ports, private HOME and config folder,
output captured in files (so a stray child holding the pipes never blocks a test)."""

import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.environ.get("VELMORA_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
STANDIN_DIR = os.path.join(SOURCE_DIR, "tests", "fixtures", "server")
MAIN_PY = os.path.join(STANDIN_DIR, "main.py")

# The rule tests import the stand-in's modules: no __pycache__ left in the installation folder.
sys.dont_write_bytecode = True
if STANDIN_DIR not in sys.path:
    sys.path.insert(0, STANDIN_DIR)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=10.0, interval=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(interval)
    return predicate()


def request(port, method, path, headers=None, body=None):
    """(status, headers, JSON body) of one request to the stand-in."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        data = response.read()
        return response.status, response.headers, json.loads(data) if data else None
    finally:
        conn.close()


class StandIn:
    """One stand-in process in its own session, in a temporary working folder.

    Everything it leaves behind (children included) is killed by the cleanup registered on the
    test case (or test case class), and the temporary folder removed.
    """

    def __init__(self, test, args=(), env=None, dotenv=None, python=None):
        self.tmp = tempfile.mkdtemp(prefix="velmora-standin-")
        # A test case class (from setUpClass) keeps its stand-in until its last test is done.
        (test.addClassCleanup if isinstance(test, type) else test.addCleanup)(self.cleanup)
        self.cwd = os.path.join(self.tmp, "cwd")
        self.home = os.path.join(self.tmp, "home")
        self.config_home = os.path.join(self.tmp, "xdg")
        for folder in (self.cwd, self.home, self.config_home):
            os.mkdir(folder)
        if dotenv is not None:
            with open(os.path.join(self.cwd, ".env"), "w", encoding="utf-8") as f:
                f.write(dotenv)
        self.args = list(args)
        self.python = python or sys.executable
        # Unbuffered output from outside would hide a missing flush.
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("VELMORA_STANDIN_")
                    and k not in ("HF_TOKEN", "PYTHONUNBUFFERED")}
        self.env.update(HOME=self.home, XDG_CONFIG_HOME=self.config_home,
                        PYTHONIOENCODING="utf-8", PYTHONDONTWRITEBYTECODE="1")
        self.env.update(env or {})
        self.proc = None

    def path(self, name):
        return os.path.join(self.tmp, name)

    def start(self):
        self._out = open(self.path("stdout"), "wb")
        self._err = open(self.path("stderr"), "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([self.python, MAIN_PY, *self.args], cwd=self.cwd,
                                     env=self.env, stdin=subprocess.DEVNULL, stdout=self._out,
                                     stderr=self._err, start_new_session=True)
        return self

    def wait_ready(self, port, timeout=10.0):
        """Waits for /health to answer; fails with the output when the process ends first."""
        def ready():
            if self.proc.poll() is not None:
                raise AssertionError(f"stand-in exited with {self.proc.returncode}:\n"
                                     f"{self.stdout()}\n{self.stderr()}")
            try:
                return request(port, "GET", "/health")[0] == 200
            except OSError:
                return False
        if not wait_until(ready, timeout):
            raise AssertionError(f"stand-in not ready on port {port}:\n{self.stderr()}")
        return self

    def wait(self, timeout=10.0):
        return self.proc.wait(timeout)

    def stdout_bytes(self):
        with open(self.path("stdout"), "rb") as f:
            return f.read()

    def stdout(self):
        return self.stdout_bytes().decode("utf-8")

    def stderr(self):
        with open(self.path("stderr"), "rb") as f:
            return f.read().decode("utf-8")

    def cleanup(self):
        if self.proc is not None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
            self._out.close()
            self._err.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
