"""The page in a real browser, Debian's headless Chromium, opened from
disk as a reader opens it: it loads without a console error and asks the
network for nothing; every section is there (and is photographed into
build/page-tests/with-policies/screenshots/); no box clips its text at the
widths a reader meets, on the screen or in print; the timeline draws one
bar per stretch and one mark per write of the trace it came from; hovering
a stretch or a bar tells what it holds; zooming narrows the time range; and
with JavaScript off every chart's picture shows instead."""

import csv
import json
import re
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.support.ui import WebDriverWait

from tools.page import browser, schedulers_section
from tools.page.inlined import png_size
from tools.page.tests import built
from tools.page.tests.test_command import SECTIONS

SHOTS = built.WITH_POLICIES / "screenshots"
DRAWN = """
const chart = echarts.getInstanceByDom(arguments[0].querySelector('.canvas'));
const drawn = {};
for (const element of chart.getZr().storage.getDisplayList(true)) {
  drawn[element.name] = (drawn[element.name] || 0) + 1;
}
return drawn;"""
AT = """
const [figure, finder, value] = arguments;
const canvas = figure.querySelector('.canvas');
const chart = echarts.getInstanceByDom(canvas);
const [x, y] = chart.convertToPixel(finder, value);
const box = canvas.getBoundingClientRect();
return [x - box.width / 2, y - box.height / 2];"""
# The distinct two-pixel columns of the writes given as [time, lane, kind], by lane and kind.
COLUMNS = """
const [figure, writes] = arguments;
const chart = echarts.getInstanceByDom(figure.querySelector('.canvas'));
const seen = new Set();
for (const [time, lane, kind] of writes) {
  const x = chart.convertToPixel({gridIndex: 0}, [time, lane])[0];
  seen.add(lane + ' ' + kind + ' ' + Math.floor(x / 2));
}
return seen.size;"""
ZOOM_TO = """
const [figure, from, to] = arguments;
const chart = echarts.getInstanceByDom(figure.querySelector('.canvas'));
chart.dispatchAction({type: 'dataZoom', dataZoomIndex: 0, startValue: from, endValue: to});
chart.getZr().flush();"""
SERIES = """
const chart = echarts.getInstanceByDom(arguments[0].querySelector('.canvas'));
return chart.getOption().series.map((s) => [s.name, (s.data || []).length]);"""
MICROSECONDS = {"µs": 1, "ms": 1000}


def lane_of(name: str) -> int:
    return ["main thread", "started thread"].index(name)


def kind(write) -> int:
    """0: no thread's line, 1: "Vlakno 1" lines, 2: "Vlakno 2" lines, 3: both."""
    lines = write["args"].get("lines", {})
    return bool(lines.get("Vlakno 1")) + 2 * bool(lines.get("Vlakno 2"))


def trace_events(folder):
    events = json.loads((folder / "trace.json").read_text())["traceEvents"]
    names = {e["tid"]: e["args"]["name"] for e in events if e["ph"] == "M"}
    return events, names


class InChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        result = built.with_policies()
        assert result.returncode == 0, result.stderr[-3000:]
        cls.url = (built.WITH_POLICIES / "index.html").resolve().as_uri()
        cls.driver = cls.enterClassContext(browser.browser())
        cls.driver.get(cls.url)
        browser.wait_for_charts(cls.driver)
        cls.requests = browser.requests(cls.driver, cls.url)
        cls.errors = browser.console_errors(cls.driver)

    def figure(self, key):
        return self.driver.find_element(
            "css selector", f'figure[data-chart="timeline"][data-key="{key}"]'
        )

    def whole(self, figure):
        """The figure showing its whole run (a timeline opens on the handover)."""
        button = figure.find_element("css selector", 'button[data-zoom="all"]')
        self.driver.execute_script("arguments[0].click()", button)
        WebDriverWait(self.driver, 5).until(
            lambda _: float(figure.get_attribute("data-shown-from") or 1) <= 0.01
        )
        return figure

    def opened(self, figure):
        """The figure, its <details> opened (a policy's timeline draws then)."""
        details = self.driver.execute_script("return arguments[0].closest('details')", figure)
        if details is not None and not details.get_attribute("open"):
            details.find_element("css selector", "summary").click()
        WebDriverWait(self.driver, 10).until(lambda _: "drawn" in figure.get_attribute("class"))
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", figure)
        return figure

    def tooltip(self):
        found = []

        def shown(driver):
            found[:] = [
                t.text
                for t in driver.find_elements("css selector", ".chart-tooltip")
                if t.is_displayed()
            ]
            return found

        WebDriverWait(self.driver, 5).until(shown)
        return found[0]

    def test_it_loads_with_no_console_error_and_no_request_but_its_own(self):
        self.assertEqual(self.errors, [])
        self.assertIn(self.url, self.requests)
        others = [url for url in self.requests if url != self.url and not url.startswith("data:")]
        self.assertEqual(others, [])

    def test_every_section_is_there_in_order(self):
        SHOTS.mkdir(exist_ok=True)
        sections = self.driver.find_elements("css selector", "main > section")
        self.assertEqual([s.get_attribute("id") for s in sections], SECTIONS)
        for number, section in enumerate(sections, start=1):
            with self.subTest(section.get_attribute("id")):
                self.assertRegex(
                    section.find_element("css selector", "h2").text, rf"^{number}\. \w"
                )
                self.assertGreater(section.size["height"], 100)
                shot = SHOTS / f"{number}-{section.get_attribute('id')}.png"
                browser.screenshot(self.driver, section, shot)
                self.assertEqual(png_size(shot.read_bytes())[0], section.size["width"])
        for figure in self.driver.find_elements("css selector", "figure.chart:not([data-lazy])"):
            self.assertIn("drawn", figure.get_attribute("class"))
            self.assertFalse(figure.find_element("css selector", "img.static").is_displayed())

    def test_each_timeline_draws_a_bar_per_stretch_and_zoomed_in_a_mark_per_write(self):
        """Over the whole run the writes of a kind one thread made within two
        pixels share a mark; in a window of 50 µs every write has its own."""
        traces = {"timeline": built.sources("timeline")}
        for key, folder in traces.items():
            with self.subTest(key):
                events, names = trace_events(folder)
                figure = self.whole(self.opened(self.figure(key)))
                drawn = self.driver.execute_script(DRAWN, figure)
                self.assertEqual(drawn.get("stretch"), sum(e["ph"] == "X" for e in events))
                writes = [e for e in events if e.get("cat") == "write"]
                marks = self.driver.execute_script(
                    COLUMNS, figure, [[w["ts"], lane_of(names[w["tid"]]), kind(w)] for w in writes]
                )
                self.assertEqual(drawn.get("write", 0), marks)
                first = min(w["ts"] for w in writes)
                self.driver.execute_script(ZOOM_TO, figure, first - 20, first + 30)
                inside = sum(first - 20 <= w["ts"] <= first + 30 for w in writes)
                self.assertEqual(self.driver.execute_script(DRAWN, figure).get("write"), inside)
                figure.find_element("css selector", 'button[data-zoom="all"]').click()

    def test_hovering_a_stretch_shows_its_thread_and_length(self):
        events, names = trace_events(built.sources("timeline"))
        longest = max((e for e in events if e["ph"] == "X"), key=lambda e: e["dur"])
        figure = self.whole(self.opened(self.figure("timeline")))
        lane = lane_of(names[longest["tid"]])
        x, y = self.driver.execute_script(
            AT, figure, {"gridIndex": 0}, [longest["ts"] + longest["dur"] / 2, lane]
        )
        canvas = figure.find_element("css selector", ".canvas")
        ActionChains(self.driver).move_to_element_with_offset(canvas, int(x), int(y)).perform()
        said = self.tooltip()
        self.assertIn(names[longest["tid"]], said)
        self.assertIn(f"processor {longest['args']['cpu']}", said)
        length = re.search(r"for ([\d,.]+) (µs|ms)", said)
        self.assertIsNotNone(length, said)
        shown = float(length.group(1).replace(",", "")) * MICROSECONDS[length.group(2)]
        self.assertAlmostEqual(shown, longest["dur"], delta=max(longest["dur"] * 1e-3, 0.05))
        ActionChains(self.driver).move_by_offset(0, 400).perform()  # away, for the next test

    def test_hovering_a_bar_shows_its_count_and_its_runs(self):
        with open(built.sources("pictures") / "runs.csv", newline="") as file:
            rows = [r for r in csv.DictReader(file) if not r["problem"]]
        figure = self.driver.find_element("css selector", 'figure[data-chart="distributions"]')
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'start'})", figure)
        first = figure.find_element("css selector", ".setting-chart .chart-area")
        setting = re.search(
            r"\((\S+)\)", figure.find_element("css selector", ".setting-chart h3").text
        ).group(1)
        # The "Vlakno 2" chart is the last: a setting whose runs all printed one
        # count of "Vlakno 1" lines has no chart of them.
        labels, values, index = self.driver.execute_script(
            "const o = echarts.getInstanceByDom(arguments[0]).getOption(), i = o.series.length - 1;"
            "return [o.xAxis[i].data, o.series[i].data.map(d => d.value), i];",
            first,
        )
        tallest = max(range(len(values)), key=values.__getitem__)
        low, _, high = labels[tallest].replace(",", "").partition("–")
        runs = sorted(
            int(r["run"])
            for r in rows
            if r["setting"] == setting
            and int(low) <= int(r["vlakno_2_before_first_vlakno_1"] or 0) <= int(high or low)
        )
        x, y = self.driver.execute_script(
            AT.replace("figure.querySelector('.canvas')", "arguments[0]"),
            first,
            {"seriesIndex": index},
            [tallest, values[tallest] / 2],
        )
        ActionChains(self.driver).move_to_element_with_offset(first, int(x), int(y)).perform()
        said = self.tooltip()
        self.assertIn(f"{len(runs)} of the", said)
        self.assertIn(f'printed {labels[tallest]} "Vlakno 2" lines', said)
        ActionChains(self.driver).move_by_offset(0, 400).perform()

    def test_the_two_schedulers_charts_draw_each_kernels_queue_marks_around_the_handover(
        self,
    ):
        """6.1's grey marks are CFS's min_vruntime and it has no deadlines; 7.3's
        are EEVDF's average, beside each thread's deadline; each chart opens on
        the handover and the switches after it, and "Whole run" widens it."""
        kept = schedulers_section.chart_data(schedulers_section.read_schedulers())
        marks = {
            "min_vruntime": "the queue's min_vruntime (its smallest virtual runtime)",
            "average": "the queue's average virtual runtime",
        }
        self.assertEqual(len(kept), 2)
        for key, drawn in kept.items():
            with self.subTest(key):
                figure = self.driver.find_element(
                    "css selector", f'#schedulers figure[data-chart="virtual"][data-key="{key}"]'
                )
                self.assertIn("drawn", figure.get_attribute("class"))
                series = dict(self.driver.execute_script(SERIES, figure))
                v = drawn["virtual"]
                self.assertEqual(series.get(marks[v["queue_marks"]]), len(v["averages"]))
                deadlines = [name for name in series if name.endswith(": virtual deadline")]
                self.assertEqual(len(deadlines), 0 if v["queue_marks"] == "min_vruntime" else 2)
                shown = [float(figure.get_attribute(f"data-shown-{end}")) for end in ("from", "to")]
                for got, wanted in zip(shown, v["windows"]["handover"]):
                    self.assertAlmostEqual(got, wanted, delta=1.0)
                self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", figure)
                figure.find_element("css selector", 'button[data-zoom="all"]').click()
                WebDriverWait(self.driver, 5).until(
                    lambda _: abs(float(figure.get_attribute("data-shown-to")) - drawn["end"]) < 1
                )
                figure.find_element("css selector", 'button[data-zoom="opening"]').click()

    def test_the_timeline_opens_on_the_handover_and_the_switches_after_it(self):
        """So that a screenshot shows the to and fro over the lock: the window
        holds the started thread's every stretch, and not the whole run."""
        events, names = trace_events(built.sources("timeline"))
        self.driver.refresh()
        WebDriverWait(self.driver, 10).until(
            lambda _: "drawn" in self.figure("timeline").get_attribute("class")
        )
        figure = self.figure("timeline")
        started = [e for e in events if e["ph"] == "X" and lane_of(names[e["tid"]]) == 1]
        shown = [float(figure.get_attribute(f"data-shown-{end}")) for end in ("from", "to")]
        end = max(e["ts"] + e["dur"] for e in events if e["ph"] == "X")
        self.assertLessEqual(shown[0], min(e["ts"] for e in started))
        self.assertGreaterEqual(shown[1], max(e["ts"] + e["dur"] for e in started))
        self.assertLess(shown[1] - shown[0], end * 0.9)

    def test_zooming_in_narrows_the_time_range_and_the_whole_run_comes_back(self):
        figure = self.whole(self.opened(self.figure("timeline")))
        canvas = figure.find_element("css selector", ".canvas")

        def shown():
            return float(figure.get_attribute("data-shown-from")), float(
                figure.get_attribute("data-shown-to")
            )

        whole = shown()
        said = figure.find_element("css selector", ".range").text
        x, y = self.driver.execute_script(AT, figure, {"gridIndex": 0}, [sum(whole) / 2, 0])
        for _ in range(5):
            origin = ScrollOrigin.from_element(canvas, int(x), int(y))
            ActionChains(self.driver).scroll_from_origin(origin, 0, -400).perform()
        WebDriverWait(self.driver, 5).until(lambda _: shown() != whole)
        zoomed = shown()
        self.assertLess(zoomed[1] - zoomed[0], (whole[1] - whole[0]) * 0.9)
        self.assertTrue(whole[0] <= zoomed[0] < zoomed[1] <= whole[1])
        self.assertNotEqual(figure.find_element("css selector", ".range").text, said)
        figure.find_element("css selector", 'button[data-zoom="all"]').click()
        WebDriverWait(self.driver, 5).until(lambda _: shown() == whole)


# Every box whose text runs past its own width, or past the page's right edge;
# a chart's canvas and the hand-drawn picture are drawn to fit and left out.
CLIPPED = """
const found = [];
const right = document.documentElement.clientWidth;
for (const e of document.querySelectorAll('body *')) {
  if (e.closest('svg, .interactive') || !e.getClientRects().length) continue;
  const style = getComputedStyle(e);
  const box = e.getBoundingClientRect();
  if (style.overflowX !== 'visible' && e.scrollWidth > e.clientWidth + 1) {
    found.push(e.tagName + '.' + e.className + ' scrolls ' + e.scrollWidth + ' > ' + e.clientWidth + ': ' + e.textContent.slice(0, 60));
  } else if (box.width > 0 && box.right > right + 1) {
    found.push(e.tagName + '.' + e.className + ' ends at ' + Math.round(box.right) + ' > ' + right + ': ' + e.textContent.slice(0, 60));
  }
}
return found;"""


class NothingClipped(unittest.TestCase):
    """Every folded part opened, no box clips its text and none runs past
    the page's edge: at the width of the reader's screenshots, at a laptop's,
    and in print (its media, at an A4 page's width less its margins)."""

    def test_no_box_clips_its_text_on_the_screen_or_in_print(self):
        result = built.with_policies()
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        url = (built.WITH_POLICIES / "index.html").resolve().as_uri()
        for width, media in ((1400, "screen"), (1024, "screen"), (720, "print")):
            with self.subTest(width=width, media=media):
                with browser.browser(width=width, height=1000) as driver:
                    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": media})
                    driver.get(url)
                    browser.wait_for_charts(driver)
                    driver.execute_script(
                        "document.querySelectorAll('details').forEach((d) => { d.open = true; })"
                    )
                    self.assertEqual(driver.execute_script(CLIPPED), [])


class WithoutJavaScript(unittest.TestCase):
    """With JavaScript off nothing draws, and every figure shows the picture
    its command drew, loaded in full."""

    def test_every_chart_shows_its_picture(self):
        result = built.with_policies()
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        with browser.browser(javascript=False) as driver:
            driver.get((built.WITH_POLICIES / "index.html").resolve().as_uri())
            for details in driver.find_elements("css selector", "details.policy-timeline"):
                details.find_element("css selector", "summary").click()
            figures = driver.find_elements("css selector", "figure.chart")
            # The virtual-time chart is there where the timeline read the scheduler's state;
            # the two schedulers' always are.
            virtual = ["virtual"] if (built.sources("timeline") / "state.txt").exists() else []
            self.assertEqual(
                sorted(f.get_attribute("data-chart") for f in figures),
                ["distributions", "policies", "timeline"] + virtual + ["virtual"] * 2,
            )
            for figure in figures:
                with self.subTest(figure.get_attribute("data-chart")):
                    picture = figure.find_element("css selector", "img.static")
                    self.assertTrue(picture.is_displayed())
                    loaded = driver.execute_script(
                        "return arguments[0].complete && arguments[0].naturalWidth", picture
                    )
                    self.assertEqual(loaded, int(picture.get_dom_attribute("width")))
                    self.assertFalse(
                        figure.find_element("css selector", ".interactive").is_displayed()
                    )
            self.assertIsNone(
                driver.find_element("css selector", "html").get_attribute("data-charts")
            )
            SHOTS.mkdir(parents=True, exist_ok=True)
            runs = driver.find_element("css selector", "#runs")
            browser.screenshot(driver, runs, SHOTS / "without-javascript-3-runs.png")


if __name__ == "__main__":
    unittest.main()
