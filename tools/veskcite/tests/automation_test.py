"""The real window driven through WebDriver: the page on the scheme, the title
bar handed to the page, a native dialog cancelled with Escape, and what the
window installs for the commands (framework version, recent documents, the
person's name).
  automation_test.py VESKCITE_AUTOMATION SCRATCH_DIR [SCREENSHOT_DIR]"""
import glob
import json
import os
import shutil
import subprocess
import sys
import time

from driver import Driver

program, scratch = sys.argv[1], sys.argv[2]
shots = sys.argv[3] if len(sys.argv) > 3 else None
shutil.rmtree(scratch, ignore_errors=True)
env = dict(os.environ)
for name, folder in [("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_STATE_HOME", "state"), ("LOCALAPPDATA", "local"),
                     ("VESKCITE_DATA", "libraries"), ("VESKCITE_STORE", "store")]:
    env[name] = os.path.join(scratch, folder)
    os.makedirs(env[name])
settings = os.path.join(env["XDG_CONFIG_HOME"], "org.veskoffice.cite", "settings.json")
os.makedirs(os.path.dirname(settings))
with open(os.open(settings, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
    json.dump({"accountName": "Ann Account"}, f)

failures = 0


def check(name, got, wanted):
    global failures
    if got == wanted:
        print("ok " + name)
    else:
        print("FAIL %s: got %r, wanted %r" % (name, got, wanted))
        failures += 1


def window_id():
    found = subprocess.run(["xdotool", "search", "--sync", "--name", "^Zavo"],
                           capture_output=True, text=True, timeout=30).stdout.split()
    return found[0]


def decorated(window):
    hints = subprocess.run(["xprop", "-id", window, "_MOTIF_WM_HINTS"],
                           capture_output=True, text=True).stdout
    # flags, functions, decorations: decorations 0 means none.
    values = hints.split("=")[-1].replace(" ", "").split(",") if "=" in hints else []
    return not (len(values) >= 3 and int(values[0], 16) & 2 and int(values[2], 16) == 0)


def until(condition, seconds=10):
    """Whether `condition` holds within `seconds`: the window manager answers in its own time."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def cancelled(driver, window, command, args):
    """The answer of a command that shows a dialog, once Escape dismissed it."""
    driver.run("window.__answer = undefined;"
               "window.__VESK__.core.invoke(arguments[0], arguments[1])"
               ".then((v) => { window.__answer = ['ok', v]; }, (e) => { window.__answer = ['err', e]; });",
               command, args)
    # Under load a dialog may be mapped before it takes keys, or left
    # unfocused: each second, a window of ours other than the main one is
    # activated and sent Escape, until the answer comes.
    pid = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True,
                         text=True).stdout.strip()
    deadline = time.monotonic() + 60
    pressed = time.monotonic()
    while time.monotonic() < deadline:
        answer = driver.run("return window.__answer === undefined ? null : window.__answer;")
        if answer is not None:
            return answer
        if time.monotonic() - pressed > 1.0:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", pid],
                                   capture_output=True, text=True).stdout.split()
            others = [w for w in found if w != window]
            if others:
                subprocess.run(["xdotool", "windowactivate", "--sync", others[-1]],
                               capture_output=True, timeout=10)
                subprocess.run(["xdotool", "key", "Escape"], timeout=10)
            pressed = time.monotonic()
        time.sleep(0.1)
    return None


driver = Driver(program, env)
try:
    driver.start()
    check("the page is on the scheme", driver.url().split("?")[0], "veskcite://app/index.html")
    check("the window's title", driver.title(), "Zavo")
    window = window_id()

    # WebDriver does not keep the order of members, so the page reads it.
    appearance = driver.run_async(
        "window.__VESK__.core.invoke('titlebar_appearance')"
        ".then((v) => done([v.platform, Object.keys(v).join(',')]), (e) => done(['err', e]));")
    check("the appearance names the platform, members in order", appearance,
          ["linux", "platform,style,layout,icons,cornerRadius"])
    # The library page's own title bar may already have taken the frame; the
    # install is asked again here, and must leave it gone.
    check("the caption goes to the page", driver.invoke("titlebar_install"), ["ok", None])
    check("the frame is gone", until(lambda: not decorated(window)), True)
    if shots:
        os.makedirs(shots, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(shots, "window-integrated.png")],
                       stderr=subprocess.DEVNULL)
    check("the button is recorded",
          driver.invoke("titlebar_set_max_button", {"x": 100.25, "y": 0, "width": 46, "height": 32}),
          ["ok", None])
    check("the pointer is never over a non-client button", driver.invoke("titlebar_max_hovered"),
          ["ok", False])

    about = driver.invoke("about_info")
    check("About names the toolkit", about[1].get("framework", "").startswith("WebKitGTK "), True)

    # Native dialogs: the promise waits for the person, and Escape answers null.
    check("a cancelled dialog answers null",
          cancelled(driver, window, "plugin:dialog|open", {"options": {"title": "Pick a test file"}}),
          ["ok", None])
    imported = cancelled(driver, window, "import_bibtex_dialog", {})
    if imported != ["err", "import_bibtex_dialog is not available in this build"]:
        check("a cancelled import answers null", imported, ["ok", None])

    # Only a window manager honours the minimum size.
    subprocess.run(["xdotool", "windowsize", "--sync", window, "500", "300"], timeout=10)

    def at_least_minimum():
        size = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True,
                              text=True).stdout.split("Geometry:")[-1].split()[0].split("x")
        return int(size[0]) >= 720 and int(size[1]) >= 480
    check("the window keeps its minimum size", until(at_least_minimum), True)

    opened = driver.invoke("open_default_library")
    check("the default library opens", opened[0], "ok")
    recent = glob.glob(os.path.join(env["LOCALAPPDATA"], "VeskOffice", "recent", "cite.jsonl"))
    lines = open(recent[0]).read() if recent else ""
    check("the library is a recent document", "Default.vkct" in lines, True)
    created = driver.invoke("create_work", {"fields": {"title": "A work of the test"}})
    check("a work is created", created[0], "ok")
    logs = glob.glob(os.path.join(env["VESKCITE_DATA"], "Default.vkct", "log", "*.jsonl"))
    text = "".join(open(path).read() for path in logs)
    check("the log records the signed-in person's name", '"Ann Account"' in text, True)
finally:
    driver.close()

sys.exit(1 if failures else 0)
