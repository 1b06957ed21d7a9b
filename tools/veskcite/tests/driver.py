"""WebDriver sessions on veskcite-automation: WebKitWebDriver starts the
program itself, and the page is then driven through W3C WebDriver requests."""
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """One WebKitWebDriver process and at most one session of the program."""

    def __init__(self, program, env=None):
        self.program = program
        self.port = free_port()
        self.process = subprocess.Popen(
            ["WebKitWebDriver", "--host=127.0.0.1", "--port=%d" % self.port],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session = None
        deadline = time.monotonic() + 20
        while True:
            try:
                self._request("GET", "/status")
                return
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.05)

    def _request(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            "http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return json.loads(answer.read() or b"null").get("value")
        except urllib.error.HTTPError as error:
            detail = json.loads(error.read() or b"{}").get("value", {})
            raise RuntimeError("%s %s: %s" % (method, path, detail.get("message", detail)))

    def start(self, args=()):
        """Starts the program; returns once its page answers WebDriver."""
        options = {"binary": self.program, "args": list(args)}
        value = self._request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": options}}})
        self.session = value["sessionId"]
        self._request("POST", self._path("/timeouts"), {"script": 60000})

    def _path(self, tail):
        return "/session/%s%s" % (self.session, tail)

    def url(self):
        return self._request("GET", self._path("/url"))

    def title(self):
        return self._request("GET", self._path("/title"))

    def run(self, script, *args):
        """The value of a script's body (a function body: `return ...`)."""
        return self._request("POST", self._path("/execute/sync"),
                             {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        """A script that ends by calling `done(value)`."""
        body = "const done = arguments[arguments.length - 1];\n" + script
        return self._request("POST", self._path("/execute/async"),
                             {"script": body, "args": list(args)})

    def invoke(self, command, args=None):
        """The page's call of a command: ["ok", value] or ["err", sentence]."""
        return self.run_async(
            "window.__VESK__.core.invoke(arguments[0], arguments[1])"
            ".then((v) => done(['ok', v]), (e) => done(['err', e]));",
            command, args or {})

    def program_pids(self):
        """The program and every process under it (WebKit's helpers)."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            parent = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(parent, []).append(int(entry))
        found, todo = [], list(children.get(self.process.pid, []))
        while todo:
            pid = todo.pop()
            found.append(pid)
            todo.extend(children.get(pid, []))
        return found

    def close(self):
        if self.session:
            try:
                self._request("DELETE", self._path(""), timeout=20)
            except (RuntimeError, OSError):
                pass
            self.session = None
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def peak_rss_kib(pids):
    """The sum of each process's peak resident set (VmHWM), in KiB."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def environment(folder):
    """The environment of a program run on its own scratch folder: every place
    the program keeps things, under `folder`."""
    env = dict(os.environ)
    for name, sub in [("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_STATE_HOME", "state"), ("LOCALAPPDATA", "local"),
                      ("VESKCITE_DATA", "libraries"), ("VESKCITE_STORE", "store")]:
        env[name] = os.path.join(folder, sub)
        os.makedirs(env[name], exist_ok=True)
    return env
