"""Start-up of the window: from the program's start (WebKitWebDriver execs
veskcite-automation) to the page's first list of works drawn, on an empty
library and on one of 10,000 works, with the peak resident memory of all the
program's processes (the program and WebKit's helpers). The empty library is
the peer of the large one.
  startup_bench.py VESKCITE_AUTOMATION STARTUP_LIBRARY SCRATCH_DIR"""
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tools", "veskcite", "tests"))
from driver import Driver, environment, peak_rss_kib  # noqa: E402

program, make_library, scratch = sys.argv[1:4]
RUNS = 3

# True once the works are on the page: the library page's rows or its empty
# notice, or the placeholder's count.
DRAWN = """
const works = document.getElementById('works');
if (works) {
  const empty = document.getElementById('empty');
  return works.rows.length > 0 || (empty !== null && !empty.hidden);
}
const status = document.getElementById('library-status');
return status !== null && !status.textContent.startsWith('Opening');
"""
WAIT = ("const drawn = () => { %s };\n"
        "const poll = () => drawn() ? requestAnimationFrame(() => done(true)) : setTimeout(poll, 5);\n"
        "poll();") % DRAWN


def one_start(env):
    driver = Driver(program, env)
    try:
        began = time.monotonic()
        driver.start()
        deadline = began + 120
        while True:
            try:
                driver.run_async(WAIT)
                break
            except RuntimeError:
                # The page may still be on its way in; ask again.
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.01)
        seconds = time.monotonic() - began
        pids = driver.program_pids()
        return seconds, peak_rss_kib(pids), len(pids)
    finally:
        driver.close()


def measure(name, works):
    folder = os.path.join(scratch, name)
    shutil.rmtree(folder, ignore_errors=True)
    env = environment(folder)
    subprocess.run([make_library, os.path.join(env["VESKCITE_DATA"], "Default.vkct"), str(works)],
                   check=True)
    one_start(env)  # the first start makes the web view's storage and this device's log
    runs = [one_start(env) for _ in range(RUNS)]
    seconds = statistics.median(r[0] for r in runs)
    rss = max(r[1] for r in runs)
    print("startup %-14s %6.2f s to the first list drawn, peak RSS %4d MiB over %d processes"
          % (name, seconds, rss // 1024, runs[0][2]))
    return seconds, rss


empty = measure("empty", 0)
large = measure("10000-works", 10000)
print("startup 10000 works / empty: time x%.2f, peak RSS x%.2f"
      % (large[0] / empty[0], large[1] / empty[1]))
shutil.rmtree(scratch, ignore_errors=True)
