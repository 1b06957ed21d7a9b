"""The library page at 10,000 and 50,000 works, in the real window: start to the
first list drawn, peak memory of the program's processes, a search keystroke,
a sort and a click to the frame that shows them, scroll frame times and the
Duplicates view's first cards. Its peer is a minimal page in the same engine,
laid over the window, that holds the same rows in an array and draws only the
visible ones: the engine's floor for the same work.
  page_bench.py VESKCITE_AUTOMATION STARTUP_LIBRARY SCRATCH_DIR [WORKS...]"""
import base64
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tools", "veskcite", "tests"))
from driver import Driver, environment, peak_rss_kib  # noqa: E402

program, make_library, scratch = sys.argv[1:4]
shots = os.path.dirname(os.path.abspath(scratch))
SIZES = [int(n) for n in sys.argv[4:]] or [10000, 50000]
# Pairs for the Duplicates view: one copy of every fifth work.
COPIES = 5
QUERIES = ["s", "st", "stu", "stud", "study", "number 4", "number 42", "number 421", "number 42",
           "number 4", "", "log", "lo", "l", ""]

# Resolves at the frame after `act` ran and `ready()` holds, with the time
# from just before `act` in ms.
# (The page's policy allows no eval: the steps are put into the script's text.)
TIMED = """
const t = performance.now();
(() => { %s })();
const check = () => { %s };
const wait = () => check() ? requestAnimationFrame(() => done(performance.now() - t)) : setTimeout(wait, 1);
wait();
"""

FIRST_LIST = ("const poll = () => document.querySelector('#works tr.work') ? "
              "requestAnimationFrame(() => done(true)) : setTimeout(poll, 5); poll();")

# Typing into the search box, one keystroke a frame.
TYPING = """
const [queries, box] = [arguments[0], document.getElementById('filter')];
const times = [];
const next = (i) => {
  if (i === queries.length) return done(times);
  const t = performance.now();
  box.value = queries[i];
  box.dispatchEvent(new Event('input', { bubbles: true }));
  requestAnimationFrame(() => { times.push(performance.now() - t); setTimeout(() => next(i + 1), 30); });
};
next(0);
"""

# Frame times while the list scrolls by `step` pixels a frame.
SCROLLING = """
const [selector, step, frames] = [arguments[0], arguments[1], arguments[2]];
const box = document.querySelector(selector);
box.scrollTop = 0;
const times = [];
let last = null;
const frame = (now) => {
  if (last !== null) times.push(now - last);
  last = now;
  if (times.length === frames) { box.scrollTop = 0; return done(times); }
  box.scrollTop += step;
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""

# The peer: the same rows from the same command, held in an array, drawn
# 40 px a row, only those on screen, in a fixed layer over the window.
PEER = """
const rows = await window.__VESK__.core.invoke('list_works');
const layer = document.createElement('div');
layer.id = 'peer';
layer.style.cssText = 'position:fixed;inset:60px 30% 40px 20%;z-index:9999;background:#fff;display:flex;flex-direction:column;font:14px sans-serif';
const box = document.createElement('input');
const scroller = document.createElement('div');
scroller.style.cssText = 'flex:1;overflow:auto;position:relative';
const spacer = document.createElement('div');
const shown = document.createElement('div');
shown.style.cssText = 'position:absolute;left:0;right:0;top:0';
scroller.append(spacer, shown);
layer.append(box, scroller);
document.body.appendChild(layer);
let view = rows;
const draw = () => {
  spacer.style.height = view.length * 40 + 'px';
  const first = Math.floor(scroller.scrollTop / 40);
  const count = Math.ceil(scroller.clientHeight / 40) + 1;
  shown.style.transform = 'translateY(' + first * 40 + 'px)';
  shown.replaceChildren(...view.slice(first, first + count).map((w) => {
    const row = document.createElement('div');
    row.style.cssText = 'height:40px;display:flex;gap:8px;white-space:nowrap;overflow:hidden';
    for (const value of [w.title, w.author, w.year]) {
      const cell = document.createElement('span');
      cell.textContent = value === undefined ? '' : String(value);
      row.appendChild(cell);
    }
    return row;
  }));
};
box.addEventListener('input', () => {
  const q = box.value.trim().toLowerCase();
  view = q ? rows.filter((w) => String(w.title).toLowerCase().includes(q) ||
    String(w.author).toLowerCase().includes(q) || String(w.year).toLowerCase().includes(q)) : rows;
  draw();
});
scroller.addEventListener('scroll', draw);
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
window.__peerSort = () => { view = view.slice().sort((a, b) => collator.compare(String(a.title), String(b.title))); draw(); };
box.id = 'peer-filter';
scroller.id = 'peer-scroll';
draw();
done(rows.length);
"""


def wait_for(driver, script, seconds=300):
    deadline = time.monotonic() + seconds
    while True:
        try:
            return driver.run_async(script)
        except RuntimeError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.01)


def timed(driver, act, ready="return true;"):
    return driver.run_async(TIMED % (act, ready))


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.95 * (len(ordered) - 1))))]


def run(works):
    folder = os.path.join(scratch, str(works))
    shutil.rmtree(folder, ignore_errors=True)
    env = environment(folder)
    subprocess.run([make_library, os.path.join(env["VESKCITE_DATA"], "Default.vkct"), str(works),
                    str(works // COPIES)], check=True)
    figures = {}
    # The first start makes the web view's storage and this device's log.
    for attempt in range(2):
        driver = Driver(program, env)
        try:
            began = time.monotonic()
            driver.start()
            wait_for(driver, FIRST_LIST)
            figures["first list s"] = time.monotonic() - began
            figures["MiB at first list"] = peak_rss_kib(driver.program_pids()) // 1024
            if attempt == 0:
                continue
            driver._request("POST", driver._path("/timeouts"), {"script": 300000})
            # A picture of the list as drawn, for a person to look at.
            shot = driver._request("GET", driver._path("/screenshot"))
            with open(os.path.join(shots, "page-%d-works.png" % works), "wb") as f:
                f.write(base64.b64decode(shot))
            # Everything the start read is in; the page is quiet before the timing.
            time.sleep(2)
            keys = driver.run_async(TYPING, QUERIES)
            figures["keystroke p95 ms"] = p95(keys)
            figures["keystroke max ms"] = max(keys)
            sorts = [timed(driver, "document.querySelector('[data-sort=\"%s\"]').click();" % field)
                     for field in ["title", "title", "author", "year", "read"]]
            figures["sort p95 ms"] = p95(sorts)
            driver.run("localStorage.removeItem('cite.sort'); return true;")
            clicks = []
            for n in range(6):
                clicks.append(timed(driver, """
                  const rows = document.querySelectorAll('#works tr.work');
                  const row = rows[%d];
                  window.__wanted = row.querySelector('.col-title').textContent;
                  row.querySelector('.col-title').click();""" % (n + 1),
                  "return document.querySelector('#detail h2')?.textContent === window.__wanted;"))
            figures["click to detail p95 ms"] = p95(clicks)
            frames = driver.run_async(SCROLLING, ".table-scroll", 400, 120)
            figures["scroll frame p95 ms"] = p95(frames)
            figures["scroll frame max ms"] = max(frames)
            figures["duplicates first cards ms"] = timed(
                driver, "document.getElementById('nav-duplicates').click();",
                "return document.querySelector('#duplicate-pairs li.pair-card') !== null;")
            figures["duplicate pairs"] = driver.run(
                "return document.getElementById('duplicate-count').textContent;")
            timed(driver, "document.getElementById('all-items').click();",
                  "return document.querySelector('#works tr.work') !== null;")
            figures["peak MiB"] = peak_rss_kib(driver.program_pids()) // 1024
            # The peer in the same engine.
            driver.run_async("(async () => {" + PEER + "})();")
            box = "document.getElementById('peer-filter')"
            peer_keys = driver.run_async(TYPING.replace("document.getElementById('filter')", box), QUERIES)
            figures["peer keystroke p95 ms"] = p95(peer_keys)
            figures["peer sort ms"] = timed(driver, "window.__peerSort();")
            peer_frames = driver.run_async(SCROLLING, "#peer-scroll", 400, 120)
            figures["peer scroll frame p95 ms"] = p95(peer_frames)
        finally:
            driver.close()
    return figures


os.makedirs(scratch, exist_ok=True)
with open("/proc/loadavg") as f:
    load = " ".join(f.read().split()[:3])
print("page bench, load average %s" % load)
results = {works: run(works) for works in SIZES}
names = list(results[SIZES[0]].keys())
print("%-28s" % "" + "".join("%14d" % works for works in SIZES))
for name in names:
    cells = []
    for works in SIZES:
        value = results[works].get(name, "")
        cells.append("%14s" % (("%.2f" % value) if isinstance(value, float) else value))
    print("%-28s" % name + "".join(cells))
for works in SIZES:
    r = results[works]
    print("page/peer at %d works: keystroke x%.1f, scroll frame x%.1f"
          % (works, r["keystroke p95 ms"] / max(r["peer keystroke p95 ms"], 0.1),
             r["scroll frame p95 ms"] / max(r["peer scroll frame p95 ms"], 0.1)))
with open("/proc/loadavg") as f:
    print("load average at the end %s" % " ".join(f.read().split()[:3]))
shutil.rmtree(scratch, ignore_errors=True)
