"""A headless LibreOffice of the tests' own: a profile in a temporary folder,
the extension optionally installed into it, and a bridge to the office on a
loopback port. Only the office this harness started is ever stopped.

The office runs as the tests' own user, as a person's office runs as theirs:
the local service answers only programs of its own user."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import zipfile

PROGRAM = "/usr/lib/libreoffice/program"
UNOPKG = os.path.join(PROGRAM, "unopkg")
SOFFICE = os.path.join(PROGRAM, "soffice")

try:
    import uno
    from com.sun.star.beans import PropertyValue
except ImportError:
    uno = None

AVAILABLE = bool(uno) and os.path.exists(SOFFICE) and os.path.exists(UNOPKG)


def as_user(command):
    # unopkg refuses to work on a profile as root.
    if os.geteuid() == 0:
        return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
    return command


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def prop(name, value):
    value_holder = PropertyValue()
    value_holder.Name = name
    value_holder.Value = value
    return value_holder


def url(path):
    return uno.systemPathToFileUrl(path)


def bridge(process, address):
    """The component context of the office `process` that accepts on
    `address`, once it answers; within two minutes, or RuntimeError."""
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.monotonic() + 120
    while True:
        try:
            return resolver.resolve("uno:" + address)
        except Exception:
            if time.monotonic() > deadline or process.poll() is not None:
                raise RuntimeError("the office did not start")
            time.sleep(0.3)


def stop(desktop, process):
    """Asks the office to end and waits; kills it after 30 seconds."""
    try:
        desktop.terminate()
    except Exception:
        pass
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        # Only the group of the office these tests started.
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def zip_member(path, member):
    with zipfile.ZipFile(path) as archive:
        return archive.read(member).decode("utf-8")


class Office(object):
    def __init__(self, oxt=None, environment=None):
        self.folder = tempfile.mkdtemp(prefix="veskcite-office-")
        self.home = os.path.join(self.folder, "home")
        self.files = os.path.join(self.folder, "files")
        os.mkdir(self.home)
        os.mkdir(self.files)
        if os.geteuid() == 0:
            for path in (self.folder, self.home):
                shutil.chown(path, "nobody", "nogroup")
        self.environment = dict(os.environ, HOME=self.home, **(environment or {}))
        self.installation = "-env:UserInstallation=" + url(os.path.join(self.folder, "profile"))
        self.process = None
        try:
            if oxt:
                self._install(oxt)
            self._start()
        except Exception:
            self.close()
            raise

    def _install(self, oxt):
        package = os.path.join(self.folder, "veskcite-writer.oxt")
        shutil.copyfile(oxt, package)
        if os.geteuid() == 0:
            shutil.chown(package, "nobody", "nogroup")
        added = subprocess.run(
            as_user([UNOPKG, "add", "--force", "--suppress-license", package, self.installation]),
            env=self.environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            universal_newlines=True, timeout=300)
        if added.returncode != 0:
            raise RuntimeError("unopkg add failed: " + added.stdout)

    def _start(self):
        port = free_port()
        address = "socket,host=127.0.0.1,port=%d;urp;StarOffice.ComponentContext" % port
        self.process = subprocess.Popen(
            [SOFFICE, "--headless", "--invisible", "--norestore", "--nologo",
             "--nodefault", self.installation, "--accept=" + address],
            env=self.environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.context = bridge(self.process, address)
        self.manager = self.context.ServiceManager
        self.desktop = self.manager.createInstanceWithContext("com.sun.star.frame.Desktop",
                                                              self.context)

    def path(self, name):
        return os.path.join(self.files, name)

    def new_document(self, hidden=True):
        return self.desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0,
                                                 (prop("Hidden", hidden),))

    def open(self, path, hidden=True):
        return self.desktop.loadComponentFromURL(url(path), "_blank", 0,
                                                 (prop("Hidden", hidden),))

    def copy_in(self, source, name):
        """A copy of `source` among the office's files, for a test to change."""
        target = self.path(name)
        shutil.copyfile(source, target)
        return target

    def dispatch(self, doc, command):
        helper = self.manager.createInstanceWithContext("com.sun.star.frame.DispatchHelper",
                                                        self.context)
        return helper.executeDispatch(doc.getCurrentController().getFrame(), command, "", 0, ())

    def close(self):
        if self.process is not None:
            stop(self.desktop, self.process)
            self.process = None
        shutil.rmtree(self.folder, ignore_errors=True)


def store(doc, path, word=False):
    """Stores a copy as .odt or .docx; answers the path."""
    arguments = (prop("FilterName", "MS Word 2007 XML" if word else "writer8"),)
    doc.storeToURL(url(path), arguments)
    return path
