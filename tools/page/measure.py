"""The page's speed and size figures, printed (nothing is judged):

- the time of `make page ARGS="--quick"` on two processors (`taskset -c
  0,1`), every command run in its short form, by hyperfine;
- the time of `make page` from the files the full commands wrote (`make
  pictures`, `make timeline` and the model check, run first when their
  files are missing), by hyperfine;
- the size of both pages;
- the time from the start of the page's load to the last chart drawn, in
  headless Chromium on two processors, over several loads;
- how long the timeline takes to redraw at each step of a zoom from the
  whole run down to single writes, on the run's own trace and on a trace
  of that run repeated end to end until it holds some 20,000 writes.

  PYTHONPATH=. /usr/bin/python3 -m tools.page.measure [RUNS [CPUS]]

RUNS of each command (3); CPUS the two processors, as `taskset -c` takes
them (0,1).

Needs hyperfine and what the page's tests need (`bash tools/install.sh
page-checks`); its files go into build/page-measure/.
"""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path
from statistics import median

from tools.command_line import tool_process
from tools.hyperfine import say_times, wall_times
from tools.page import browser
from tools.paths import REPO

WORK = REPO / "build/page-measure"
ZOOM = """
const [figure, steps, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const chart = echarts.getInstanceByDom(figure.querySelector('.canvas'));
const end = Number(figure.dataset.shownTo);
const times = [];
let span = end;
function step(i) {
  if (i === steps) { done(times); return; }
  span = Math.max(span / 2, 2);
  const from = Math.max(0, end / 2 - span / 2);
  const started = performance.now();
  chart.on('finished', function once() {
    chart.off('finished', once);
    times.push(performance.now() - started);
    requestAnimationFrame(() => step(i + 1));
  });
  chart.dispatchAction({type: 'dataZoom', dataZoomIndex: 0, startValue: from, endValue: from + span});
}
step(0);"""


def whole_commands(runs: int, cpus: str) -> list:
    quick, full = WORK / "quick", REPO / "build/page"
    times = wall_times(
        WORK / "quick.json",
        runs,
        f"taskset -c {cpus} make -C {REPO} page ARGS='--quick --out {quick}' > /dev/null",
    )
    say_times(f'make page ARGS="--quick" on 2 processors (taskset -c {cpus})', times)
    if not (REPO / "build/model/verdicts.tsv").exists():
        subprocess.run(
            [
                "bash",
                str(REPO / "model/check.sh"),
                "--verdicts",
                str(REPO / "build/model/verdicts.tsv"),
            ],
            check=True,
            stdout=subprocess.DEVNULL,
        )
    if not (REPO / "build/pictures/runs.csv").exists():
        subprocess.run(["make", "-C", str(REPO), "pictures"], check=True, stdout=subprocess.DEVNULL)
    if not (REPO / "build/timeline/trace.json").exists():
        subprocess.run(["make", "-C", str(REPO), "timeline"], check=True, stdout=subprocess.DEVNULL)
    times = wall_times(WORK / "full.json", runs, f"make -C {REPO} page > /dev/null")
    rows = (REPO / "build/pictures/runs.csv").read_text().count("\n") - 1
    say_times(f"make page from the full commands' files ({rows:,} runs in runs.csv)", times)
    for page in (quick, full):
        print(f"size of {page / 'index.html'}: {(page / 'index.html').stat().st_size / 1e6:.2f} MB")
    return [quick / "index.html", full / "index.html"]


def stress_page(quick: Path) -> Path:
    """A page whose timeline is the quick page's run repeated end to end
    until it holds some 20,000 writes."""
    source = quick / "sources/timeline"
    trace = json.loads((source / "trace.json").read_text())
    events = trace["traceEvents"]
    writes = sum(1 for e in events if e.get("cat") == "write")
    length = max(e["ts"] + e.get("dur", 0) for e in events if "ts" in e)
    copies = max(1, 20_000 // max(writes, 1))
    repeated = [e for e in events if e["ph"] == "M"]
    for copy in range(copies):
        for event in events:
            if event["ph"] != "M":
                repeated.append({**event, "ts": event["ts"] + copy * length})
    folder = WORK / "stress-timeline"
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(source, folder)
    (folder / "trace.json").write_text(json.dumps({**trace, "traceEvents": repeated}))
    out = WORK / "stress"
    page = tool_process(
        "tools.page",
        *("--out", out, "--timeline", folder),
        *(f"--{name}={quick / 'sources' / name}" for name in ("model", "pictures")),
    )
    subprocess.run(page["args"], check=True, cwd=REPO, env=page["env"], stdout=subprocess.DEVNULL)
    print(
        f"stress page: the run repeated {copies} times, {writes * copies:,} writes, "
        f"{(out / 'index.html').stat().st_size / 1e6:.2f} MB"
    )
    return out / "index.html"


def in_chromium(pages: list, loads: int, cpus: str) -> None:
    os.sched_setaffinity(0, {int(cpu) for cpu in cpus.split(",")})  # the browser inherits them
    print(f"in headless Chromium on processors {cpus}:")
    with browser.browser() as driver:
        for page in pages:
            drawn = []
            for _ in range(loads):
                driver.get(page.resolve().as_uri())
                drawn.append(browser.wait_for_charts(driver))
            figure = driver.find_element("css selector", 'figure[data-chart="timeline"]')
            steps = driver.execute_async_script(ZOOM, figure, 14)
            writes = driver.execute_script(
                "return JSON.parse(document.getElementById('page-data').textContent)"
                ".timelines.timeline.writes.length"
            )
            print(
                f"{page.relative_to(REPO)}: last chart drawn {median(drawn):.0f} ms after the load "
                f"began (median of {loads}, from {min(drawn):.0f} to {max(drawn):.0f}); "
                f"a zoom step on its timeline of {writes:,} writes redraws in "
                f"{median(steps):.1f} ms (median of {len(steps)}, at most {max(steps):.1f})"
            )


def main(argv) -> None:
    runs = int(argv[0]) if argv else 3
    cpus = argv[1] if len(argv) > 1 else "0,1"
    WORK.mkdir(parents=True, exist_ok=True)
    pages = whole_commands(runs, cpus)
    pages.append(stress_page(WORK / "quick"))
    in_chromium(pages, 10, cpus)


if __name__ == "__main__":
    main(sys.argv[1:])
