/* Draws the page's charts with Apache ECharts from the data the page
   command wrote into #page-data. A figure's static picture gives way to its
   chart as the chart is drawn (a chart needs its room to draw in) and comes
   back if the drawing fails, so that without this script, or with it
   failing, every picture stays. When every chart that draws at load has
   drawn, <html> gets data-charts="drawn" and window.vlaknaDrawnAt the time
   (performance.now()), which the page's measurements wait for. */
(function () {
  "use strict";

  const data = JSON.parse(document.getElementById("page-data").textContent);
  const colours = data.colours;
  const charts = []; // every chart drawn, so that a resize reaches them all
  let waiting = 0; // charts drawing at load that have not finished yet

  function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, (c) => "&#" + c.charCodeAt(0) + ";");
  }

  function number(value, digits) {
    return value.toLocaleString("en-US", {
      minimumFractionDigits: digits,
      maximumFractionDigits: digits,
    });
  }

  /* Microseconds as milliseconds, the page's one unit for times and lengths
     of time on a processor; a write's own cost is said in µs (micro). */
  function duration(us) {
    return number(us / 1000, 3) + " ms";
  }
  function micro(us) {
    return number(us, 1) + " µs";
  }

  function runList(runs) {
    const shown = runs.slice(0, 40).join(", ");
    return runs.length > 40 ? shown + " and " + (runs.length - 40) + " more" : shown;
  }

  /* Draws `option` into `element`; a chart drawn at load counts towards
     the moment the last of them has drawn. */
  function chartIn(element, option, atLoad) {
    const chart = echarts.init(element, null, { renderer: "canvas" });
    charts.push(chart);
    if (atLoad) {
      waiting += 1;
      chart.on("finished", function first() {
        chart.off("finished", first);
        waiting -= 1;
        if (waiting === 0) {
          window.vlaknaDrawnAt = performance.now();
          document.documentElement.dataset.charts = "drawn";
        }
      });
    }
    chart.setOption(option);
    return chart;
  }

  function reveal(figure) {
    figure.querySelector(".interactive").hidden = false;
    figure.classList.add("drawn");
  }

  // Over many runs: per setting, how many runs printed how many lines.
  function drawDistributions(figure, atLoad) {
    const runs = data.runs;
    const area = figure.querySelector(".canvas");
    reveal(figure);
    for (const setting of runs.settings) {
      const block = document.createElement("div");
      block.className = "setting-chart";
      const heading = document.createElement("h3");
      heading.textContent = setting.title + " (" + setting.name + "): " + setting.runs + " runs";
      const element = document.createElement("div");
      element.className = "chart-area";
      block.append(heading, element);
      area.append(block);
      // A Vlakno 1 chart of one bar says nothing: its heading says the count instead.
      const threads = setting.same_ones === null ? [1, 2] : [2];
      if (setting.same_ones !== null) {
        heading.textContent += '; every good run printed ' + setting.same_ones + ' "Vlakno 1" line' +
          (setting.same_ones === 1 ? "" : "s");
      }
      const said = threads.map((t) => {
        const counts = setting.members[t].map((m) => m.length);
        return (
          '"Vlakno ' + t + '" lines: ' +
          runs.bins[t].map((label, b) => counts[b] + " runs " + label).filter((x) => !x.startsWith("0 ")).join(", ")
        );
      });
      const grids = threads.length === 2
        ? [{ left: 50, right: "52%", top: 30, bottom: 58 }, { left: "56%", right: 12, top: 30, bottom: 58 }]
        : [{ left: 50, right: 12, top: 30, bottom: 58 }];
      chartIn(element, {
        animation: false,
        aria: { enabled: true, label: { description: setting.title + ". " + said.join(". ") } },
        title: threads.map((t, i) => ({
          text: 'Runs by their "Vlakno ' + t + '" lines',
          left: i === 0 ? 50 : "56%",
          top: 0,
          textStyle: { fontSize: 12, fontWeight: "normal" },
        })),
        grid: grids,
        xAxis: threads.map((t, i) => ({
          type: "category",
          gridIndex: i,
          data: runs.bins[t],
          axisLabel: { rotate: 40, fontSize: 10, interval: 0 },
        })),
        yAxis: threads.map((t, i) => ({
          type: "value",
          gridIndex: i,
          max: setting.runs,
          minInterval: 1,
        })),
        tooltip: {
          trigger: "item",
          confine: true,
          className: "chart-tooltip",
          formatter: (p) =>
            "<strong>" + p.data.value + " of the " + setting.runs + " runs</strong> of " +
            escapeHtml(setting.name) + " printed " + escapeHtml(p.name) + ' "Vlakno ' + p.data.thread +
            '" lines' + (p.data.value ? ": run" + (p.data.value > 1 ? "s " : " ") + runList(p.data.runs) : ""),
        },
        series: threads.map((t, i) => ({
          type: "bar",
          name: "Vlakno " + t,
          xAxisIndex: i,
          yAxisIndex: i,
          barCategoryGap: "12%",
          itemStyle: { color: t === 1 ? colours.v1 : colours.v2 },
          label: { show: true, position: "top", fontSize: 10, formatter: (p) => (p.value ? p.value : "") },
          data: setting.members[t].map((members) => ({ value: members.length, runs: members, thread: t })),
        })),
      }, atLoad);
    }
  }

  // One run, explained: each thread's stretches, ends, writes and wake-up.
  const WRITE_SHAPES = ["triangle", "circle", "tick", "diamond"]; // other, V1, V2, both
  const WRITE_WORDS = ["no thread line", '"Vlakno 1" lines', '"Vlakno 2" lines', "both threads' lines"];

  function clip(rect, params) {
    return echarts.graphic.clipRectByRect(rect, {
      x: params.coordSys.x,
      y: params.coordSys.y,
      width: params.coordSys.width,
      height: params.coordSys.height,
    });
  }

  function inside(x, params) {
    return x >= params.coordSys.x - 0.5 && x <= params.coordSys.x + params.coordSys.width + 0.5;
  }

  function barHeight(api) {
    return Math.min(api.size([0, 1])[1] * 0.4, 48);
  }

  function stretchItem(cpuColours) {
    return function (params, api) {
      const start = api.value(0), end = api.value(1), lane = api.value(2), cpu = api.value(4);
      const a = api.coord([start, lane]), b = api.coord([end, lane]);
      const h = barHeight(api);
      // A stretch too short for a pixel is drawn a pixel wide, so that it shows at every zoom.
      const shape = clip({ x: a[0], y: a[1] - h / 2, width: Math.max(b[0] - a[0], 1), height: h }, params);
      if (!shape) return null;
      const item = {
        type: "rect",
        name: "stretch",
        shape: shape,
        style: { fill: cpuColours[cpu % cpuColours.length], stroke: "#555", lineWidth: 0.6 },
      };
      if (shape.width > 46) {
        item.textContent = { style: { text: "cpu " + cpu, fill: "#000", fontSize: 11 } };
        item.textConfig = { position: "inside" };
      }
      return item;
    };
  }

  function markPath(shape, x, y, size) {
    const s = size / 2;
    switch (shape) {
      case "down": return [[x - s, y - s], [x + s, y - s], [x, y + s]];
      case "triangle": return [[x - s, y + s], [x + s, y + s], [x, y - s]];
      case "diamond": return [[x, y - s], [x + s, y], [x, y + s], [x - s, y]];
      default: return null;
    }
  }

  function mark(shape, x, y, size, colour, name) {
    const style = { fill: colour, stroke: colour, lineWidth: 1 };
    if (shape === "circle") return { type: "circle", name, shape: { cx: x, cy: y, r: size / 2 }, style };
    if (shape === "square") return { type: "rect", name, shape: { x: x - size / 2, y: y - size / 2, width: size, height: size }, style };
    if (shape === "tick") return { type: "rect", name, shape: { x: x - 0.75, y: y - size, width: 1.5, height: size * 2 }, style };
    if (shape === "cross" || shape === "star") {
      const s = size / 2;
      const points = shape === "cross"
        ? [[x - s, y - s], [x + s, y + s], [x, y], [x + s, y - s], [x - s, y + s], [x, y]]
        : [0, 1, 2, 3, 4, 5, 6, 7, 8, 9].map((i) => {
            const r = i % 2 ? s * 0.45 : s, a = -Math.PI / 2 + (i * Math.PI) / 5;
            return [x + r * Math.cos(a), y + r * Math.sin(a)];
          });
      return shape === "cross"
        ? { type: "polyline", name, shape: { points }, style: { stroke: colour, lineWidth: 2.2, fill: null } }
        : { type: "polygon", name, shape: { points }, style };
    }
    return { type: "polygon", name, shape: { points: markPath(shape, x, y, size) }, style };
  }

  /* One mark per stretch end, but one for the ends of a lane that fall within the same ten
     pixels: at the whole run's zoom the last stretches' ends would pile into one blob. */
  const END_PIXELS = 10;
  function endItem() {
    let latest = new Map(); // lane: the x of its latest mark
    return function (params, api) {
      if (params.dataIndexInside === 0) latest = new Map();
      const at = api.value(0), lane = api.value(1), reason = api.value(2);
      const p = api.coord([at, lane]);
      if (!inside(p[0], params)) return null;
      if (latest.has(lane) && p[0] - latest.get(lane) < END_PIXELS) return null;
      latest.set(lane, p[0]);
      const shape = { preempted: "down", blocked: "square", exited: "cross" }[reason];
      return mark(shape, p[0], p[1] + barHeight(api) / 2 + 8, 9, "#000", "end");
    };
  }

  /* A mark for each write, but one for the writes of a kind that a thread made within the same
     two pixels: a run's thousands of writes never cost more marks than the chart is wide, and
     zoomed in every write has its own. Items come in the order of time, from the window's first. */
  const MARK_PIXELS = 2;
  function writeItem(writeColours) {
    let taken = new Map(); // lane and kind: the two-pixel column of its latest mark
    return function (params, api) {
      if (params.dataIndexInside === 0) taken = new Map();
      const at = api.value(0), lane = api.value(1), kind = api.value(2);
      const p = api.coord([at, lane]);
      if (!inside(p[0], params)) return null;
      const key = lane * 4 + kind, column = Math.floor(p[0] / MARK_PIXELS);
      if (taken.get(key) === column) return null;
      taken.set(key, column);
      return mark(WRITE_SHAPES[kind], p[0], p[1] - barHeight(api) / 2 - 10, 8, writeColours[kind], "write");
    };
  }

  function wokenItem(params, api) {
    const p = api.coord([api.value(0), api.value(1)]);
    if (!inside(p[0], params)) return null;
    return mark("star", p[0], p[1], 16, "#000", "woken");
  }

  function drawTimeline(figure, t, atLoad) {
    const area = figure.querySelector(".canvas");
    const range = figure.querySelector(".range");
    reveal(figure);
    const lanes = t.lanes;
    // [start, end, lane, length, processor, why it ended, taken by]: both ends on the x axis,
    // so that a stretch reaching across the whole window still counts as in it.
    const stretches = t.stretches.map((s) => [s[2], s[2] + s[3], s[0], s[3], s[1], s[4], s[5]]);
    const ends = t.stretches.map((s) => [s[2] + s[3], s[0], s[4], s[5], s[3]]).sort((a, b) => a[0] - b[0]);
    const writes = t.writes; // [lane, returned at, began at, bytes, kind, bytes kept, lines], by time
    const woken = t.woken.map((w) => [w[1], w[0]]);
    let shown = [0, t.end];
    // An axis label in the unit and with the digits that the window's width calls for.
    const ticks = (value) => {
      const extent = echarts.getInstanceByDom(area).getModel().getComponent("xAxis", 0).axis.scale.getExtent();
      const width = extent[1] - extent[0], unit = width >= 2000 ? 1000 : 1;
      const digits = Math.max(0, Math.ceil(-Math.log10(width / 6 / unit)));
      return number(value / unit, digits) + (unit === 1000 ? " ms" : " µs");
    };
    const tooltip = (p) => {
      const v = p.value;
      if (p.seriesName === "stretches") {
        return "<strong>" + escapeHtml(lanes[v[2]]) + "</strong> on processor " + v[4] +
          "<br>from " + duration(v[0]) + " for <strong>" + duration(v[3]) + "</strong>" +
          "<br>ended: " + escapeHtml(t.ends[v[5]]) + (v[6] ? "<br>taken by " + escapeHtml(v[6]) : "");
      }
      if (p.seriesName === "ends") {
        const near = ends.filter((e) => e[1] === v[1] && Math.abs(chart.convertToPixel({ gridIndex: 0 }, [e[0], e[1]])[0] -
          chart.convertToPixel({ gridIndex: 0 }, [v[0], v[1]])[0]) < END_PIXELS).length;
        return escapeHtml(lanes[v[1]]) + "'s stretch of " + duration(v[4]) + " ended at " + duration(v[0]) +
          ": " + escapeHtml(t.ends[v[2]]) + (v[3] ? "; taken by " + escapeHtml(v[3]) : "") +
          (near > 1 ? "<br>(" + near + " stretch ends lie this close together: zoom in to see each)" : "");
      }
      if (p.seriesName === "woken") {
        return escapeHtml(lanes[v[1]]) + " woken (created) at " + duration(v[0]);
      }
      const together = sameMark(v[3]);
      if (together.length > 1) {
        const last = writes[together[together.length - 1]];
        const bytes = together.reduce((sum, i) => sum + writes[i][3], 0);
        return "<strong>" + together.length.toLocaleString("en-US") + " writes</strong> by the " +
          escapeHtml(lanes[v[1]]) + ", each carrying " + WRITE_WORDS[v[2]] + "<br>returned from " +
          duration(v[0]) + " to " + duration(last[1]) + ", " + bytes.toLocaleString("en-US") +
          " bytes in all<br>(closer together than the screen shows them: zoom in to see each)";
      }
      const w = writes[v[3]];
      return "<strong>a write of " + w[3] + " bytes</strong> by the " + escapeHtml(lanes[w[0]]) +
        "<br>at " + duration(w[2]) + ", taking " + micro(w[1] - w[2]) +
        "<br>lines ending in it: " + escapeHtml(w[6] || "none") +
        (w[5] !== null ? "<br>the kernel kept: <code>" + escapeHtml(w[5]) + "</code>" : "");
    };
    /* The writes that the mark of write `first` stands for: it and the later ones of its thread
       and kind in the same two-pixel column. */
    function sameMark(first) {
      const column = (i) => Math.floor(chart.convertToPixel({ gridIndex: 0 }, [writes[i][1], writes[i][0]])[0] / MARK_PIXELS);
      const found = [first], at = column(first);
      for (let i = first + 1; i < writes.length && column(i) === at; i++) {
        if (writes[i][0] === writes[first][0] && writes[i][4] === writes[first][4]) found.push(i);
      }
      return found;
    }
    const chart = chartIn(area, {
      animation: false,
      aria: {
        enabled: true,
        label: {
          description: "Timeline of one run over " + duration(t.end) + ": " + t.stretches.length +
            " stretches on a processor and " + t.writes.length + " writes; the numbers are in the summary and the table of stretches.",
        },
      },
      grid: { left: 110, right: 24, top: 16, bottom: 78 },
      xAxis: {
        type: "value",
        min: 0,
        max: t.end,
        // Only the round ticks: the window's own ends, rounded to their digits, would mislead.
        axisLabel: { formatter: ticks, hideOverlap: true, showMinLabel: false, showMaxLabel: false },
        splitLine: { lineStyle: { color: "#eee" } },
      },
      yAxis: {
        type: "category",
        data: lanes,
        inverse: true,
        axisTick: { show: false },
        axisLabel: { fontSize: 12 },
        splitLine: { show: true, lineStyle: { color: "#eee" } },
      },
      dataZoom: [
        { type: "inside", xAxisIndex: 0, filterMode: "weakFilter", minValueSpan: 2 },
        { type: "slider", xAxisIndex: 0, filterMode: "weakFilter", minValueSpan: 2, bottom: 12, height: 22, labelFormatter: (v) => duration(v) },
      ],
      tooltip: { trigger: "item", confine: true, className: "chart-tooltip", formatter: tooltip },
      series: [
        { type: "custom", name: "stretches", renderItem: stretchItem(colours.cpus), data: stretches, encode: { x: [0, 1], y: 2 }, clip: true },
        { type: "custom", name: "ends", renderItem: endItem(), data: ends, encode: { x: 0, y: 1 }, clip: false },
        { type: "custom", name: "writes", renderItem: writeItem(colours.writes), data: writes.map((w, i) => [w[1], w[0], w[4], i]), encode: { x: 0, y: 1 }, clip: true, progressive: 0 },
        { type: "custom", name: "woken", renderItem: wokenItem, data: woken, encode: { x: 0, y: 1 }, clip: true },
      ],
    }, atLoad);

    function say() {
      const width = shown[1] - shown[0];
      range.textContent = "Showing " + duration(shown[0]) + " to " + duration(shown[1]) +
        " (" + duration(width) + ") of the run's " + duration(t.end) + ".";
      figure.dataset.shownFrom = shown[0];
      figure.dataset.shownTo = shown[1];
    }
    chart.on("datazoom", () => {
      const axis = chart.getModel().getComponent("xAxis", 0).axis;
      shown = axis.scale.getExtent().slice();
      say();
    });
    say();

    function zoomTo(from, to) {
      const span = Math.max(to - from, 2);
      from = Math.max(0, from);
      to = Math.min(t.end, from + span);
      chart.dispatchAction({ type: "dataZoom", dataZoomIndex: 0, startValue: from, endValue: to });
    }
    const firstStarted = t.stretches.find((s) => s[0] === 1);
    const presets = {
      all: () => [0, t.end],
      // Where the started thread first got a processor: the end of the stretch before it and
      // all of its own first stretch, when that is short.
      handover: () => {
        if (!firstStarted) return [0, t.end];
        const before = t.stretches.filter((s) => s[0] === 0 && s[2] <= firstStarted[2]).pop();
        const shortest = Math.min(firstStarted[3], before ? before[3] : firstStarted[3]);
        const half = Math.max(30, shortest / 4);
        return [firstStarted[2] - half, firstStarted[2] + half];
      },
      end: () => {
        const last = t.stretches.reduce((a, s) => Math.max(a, s[2]), 0);
        const from = Math.max(0, Math.min(last, t.end - 0.03 * t.end) - 20);
        return [from, t.end];
      },
      in: () => {
        const middle = (shown[0] + shown[1]) / 2, span = (shown[1] - shown[0]) / 4;
        return [middle - span, middle + span];
      },
      out: () => {
        const middle = (shown[0] + shown[1]) / 2, span = shown[1] - shown[0];
        return [middle - span, middle + span];
      },
    };
    for (const button of figure.querySelectorAll("button[data-zoom]")) {
      button.addEventListener("click", () => zoomTo(...presets[button.dataset.zoom]()));
    }
    return chart;
  }

  // What preemption changes: each run's lines before the first "Vlakno 1" and its first slice.
  function drawPolicies(figure, atLoad) {
    const p = data.policies;
    reveal(figure);
    const jitter = (i) => ((Math.sin(i * 12.9898) * 43758.5453) % 1) * 0.3;
    const before = p.runs.filter((r) => r[4] !== null).map((r, i) => ({ value: [Math.max(r[4], 0.5), r[0] + jitter(i)], run: r }));
    const slices = p.runs.filter((r) => r[5] !== null).map((r, i) => ({ value: [r[5] / 1000, r[0] + jitter(i)], run: r }));
    const predicted = p.predicted.map((v, i) => (v === null ? null : { value: [v / 1000, i], predicted: true })).filter(Boolean);
    const runText = (r) => escapeHtml(p.policies[r[0]]) + ", " + escapeHtml(r[1]) + ", run " + r[2] + ": " + escapeHtml(r[3]) +
      '<br>"Vlakno 2" lines before the first "Vlakno 1": ' + (r[4] === null ? "none (no Vlakno 1)" : r[4].toLocaleString("en-US")) +
      "<br>the main thread's first slice: " + (r[5] === null ? "–" : duration(r[5]));
    chartIn(figure.querySelector(".canvas"), {
      animation: false,
      aria: { enabled: true, label: { description: "Per policy, each run's Vlakno 2 lines before the first Vlakno 1 and the main thread's first slice; the numbers are in the table." } },
      title: [
        { text: '"Vlakno 2" lines before the first "Vlakno 1"', left: 90, top: 0, textStyle: { fontSize: 12, fontWeight: "normal" } },
        { text: "the main thread's first slice (ms)", left: "58%", top: 0, textStyle: { fontSize: 12, fontWeight: "normal" } },
      ],
      grid: [{ left: 90, right: "50%", top: 30, bottom: 40 }, { left: "58%", right: 24, top: 30, bottom: 40 }],
      xAxis: [
        { type: "log", gridIndex: 0, min: 0.4, axisLine: { onZero: false },
          axisLabel: { hideOverlap: true, formatter: (v) => (v < 1 ? "0" : v.toLocaleString("en-US")) } },
        { type: "log", gridIndex: 1, axisLine: { onZero: false },
          axisLabel: { hideOverlap: true, formatter: (v) => v.toLocaleString("en-US", { maximumFractionDigits: 3 }) } },
      ],
      // A value axis, so that a policy's runs spread around its row; a label at each row.
      yAxis: [0, 1].map((i) => ({
        type: "value", gridIndex: i, min: -0.5, max: p.policies.length - 0.5, inverse: true,
        axisLabel: { show: i === 0, customValues: p.policies.map((_, k) => k), formatter: (v) => p.policies[v] || "" },
        axisTick: { customValues: p.policies.map((_, k) => k) },
        splitLine: { show: false },
      })),
      tooltip: { trigger: "item", confine: true, className: "chart-tooltip",
        formatter: (q) => (q.data.predicted ? "predicted slice of " + escapeHtml(p.policies[q.data.value[1]]) + ": " + duration(q.data.value[0] * 1000) : runText(q.data.run)) },
      series: [
        { type: "scatter", name: "before", xAxisIndex: 0, yAxisIndex: 0, data: before, symbolSize: 7, itemStyle: { color: colours.v2, opacity: 0.6 } },
        { type: "scatter", name: "slice", xAxisIndex: 1, yAxisIndex: 1, data: slices, symbolSize: 7, itemStyle: { color: colours.v2, opacity: 0.6 } },
        { type: "scatter", name: "predicted", xAxisIndex: 1, yAxisIndex: 1, data: predicted, symbol: "rect", symbolSize: [3, 26], itemStyle: { color: "#000" } },
      ],
    }, atLoad);
  }

  /* What the fair scheduler compared: each thread's virtual runtime (solid, in its colour) and
     virtual deadline (dashed; CFS has none), the queue's marks (grey diamonds: EEVDF's average,
     at or below which a thread is eligible, or CFS's min_vruntime, as v.queue_marks says), the
     ticks (dotted) and each switch of the program's threads (black, with what decided it).
     Virtual time in µs from the main thread's first reading. A chart given t.opening, a window
     [from, to], opens on it and has a button for it. */
  const QUEUE_MARKS = {
    average: "the queue's average virtual runtime",
    min_vruntime: "the queue's min_vruntime (its smallest virtual runtime)",
  };
  function drawVirtual(figure, t, atLoad) {
    const v = t.virtual;
    const area = figure.querySelector(".canvas");
    const range = figure.querySelector(".range");
    reveal(figure);
    const threadColour = (lane) => (lane === 0 ? colours.v2 : colours.v1);
    const series = [];
    for (const thread of v.threads) {
      const name = t.lanes[thread.lane];
      series.push({
        type: "line", name: name + ": virtual runtime", data: thread.path, showSymbol: false,
        lineStyle: { color: threadColour(thread.lane), width: 2 }, itemStyle: { color: threadColour(thread.lane) },
        emphasis: { disabled: true }, z: 3,
      });
      if (thread.deadline.length) {
        series.push({
          type: "line", name: name + ": virtual deadline", data: thread.deadline.concat(
            [[t.end, thread.deadline[thread.deadline.length - 1][1]]]),
          step: "end", showSymbol: false,
          lineStyle: { color: threadColour(thread.lane), width: 1.2, type: "dashed" }, itemStyle: { color: threadColour(thread.lane) },
          emphasis: { disabled: true }, z: 2,
        });
      }
      series.push({
        type: "scatter", name: name + ": readings", data: thread.readings.map((r) => [r[0], r[1], r[2]]),
        symbolSize: 5, itemStyle: { color: threadColour(thread.lane) }, z: 4,
      });
    }
    series.push({
      type: "scatter", name: QUEUE_MARKS[v.queue_marks || "average"], data: v.averages, symbol: "diamond",
      symbolSize: 7, itemStyle: { color: "#777" }, z: 4,
    });
    series.push({
      type: "line", name: "marks", data: [], markLine: {
        symbol: "none", silent: false, label: { show: false },
        data: v.ticks.map((x) => ({ xAxis: x, name: "timer tick at " + duration(x), lineStyle: { color: "#999", type: "dotted", width: 1 } }))
          .concat(v.switches.map((s) => ({ xAxis: s[0], name: "switch at " + duration(s[0]) + ": " + s[1] + ". " + s[2], lineStyle: { color: "#000", type: "solid", width: 1.2 } }))),
      },
    });
    const tooltip = (p) => {
      if (p.componentType === "markLine") return escapeHtml(p.name);
      if (p.seriesName.endsWith(": readings")) {
        return escapeHtml(p.seriesName.replace(": readings", "")) + ": a reading (" + escapeHtml(p.value[2]) +
          ") at " + duration(p.value[0]) + "<br>virtual runtime " + number(p.value[1], 1) + " µs";
      }
      return escapeHtml(p.seriesName) + " at " + duration(p.value[0]) + ": " + number(p.value[1], 1) + " µs";
    };
    let shown = [0, t.end];
    const chart = chartIn(area, {
      animation: false,
      aria: { enabled: true, label: { description: "Virtual time of the two threads over the run, with the ticks and the switches; the numbers are in the table below." } },
      grid: { left: 70, right: 24, top: 30, bottom: 78 },
      legend: { top: 0, data: series.filter((s) => !s.name.endsWith(": readings") && s.name !== "marks").map((s) => s.name), textStyle: { fontSize: 11 } },
      xAxis: { type: "value", min: 0, max: t.end, axisLabel: { formatter: (x) => duration(x), hideOverlap: true } },
      yAxis: { type: "value", scale: true, name: "virtual time, µs", nameLocation: "middle", nameGap: 50 },
      dataZoom: [
        { type: "inside", xAxisIndex: 0, filterMode: "none", minValueSpan: 2 },
        { type: "slider", xAxisIndex: 0, filterMode: "none", minValueSpan: 2, bottom: 12, height: 22, labelFormatter: (x) => duration(x) },
      ],
      tooltip: { trigger: "item", confine: true, className: "chart-tooltip", formatter: tooltip },
      series: series,
    }, atLoad);
    function say() {
      range.textContent = "Showing " + duration(shown[0]) + " to " + duration(shown[1]) + " of the run's " + duration(t.end) + ".";
      figure.dataset.shownFrom = shown[0];
      figure.dataset.shownTo = shown[1];
    }
    /* The virtual time the window shows: every point in it, and the value each line holds as
       it enters the window from the left. */
    function fit() {
      const values = [];
      const take = (points) => {
        let before = null;
        for (const [x, y] of points) {
          if (x < shown[0]) before = y;
          else if (x <= shown[1]) values.push(y);
        }
        if (before !== null) values.push(before);
      };
      for (const thread of v.threads) {
        take(thread.path);
        take(thread.deadline);
      }
      take(v.averages);
      if (!values.length) return;
      const low = Math.min(...values), high = Math.max(...values), pad = Math.max((high - low) * 0.08, 1);
      const step = Math.pow(10, Math.floor(Math.log10(Math.max(high - low, 10))) - 1);
      // The axis's own ends, rounded to a step, are left unlabelled: they would crowd the round ticks.
      chart.setOption({ yAxis: {
        min: Math.floor((low - pad) / step) * step, max: Math.ceil((high + pad) / step) * step,
        axisLabel: { showMinLabel: false, showMaxLabel: false },
      } });
    }
    chart.on("datazoom", () => {
      shown = chart.getModel().getComponent("xAxis", 0).axis.scale.getExtent().slice();
      say();
      fit();
    });
    say();
    const presets = {
      all: () => [0, t.end],
      handover: () => (v.handover ? v.handover : [0, t.end]),
      opening: () => t.opening || v.handover || [0, t.end],
    };
    const zoomTo = ([from, to]) =>
      chart.dispatchAction({ type: "dataZoom", dataZoomIndex: 0, startValue: from, endValue: to });
    for (const button of figure.querySelectorAll("button[data-zoom]")) {
      button.addEventListener("click", () => zoomTo(presets[button.dataset.zoom]()));
    }
    if (t.opening) zoomTo(t.opening);
    return chart;
  }

  function draw(figure, atLoad) {
    const kind = figure.dataset.chart;
    try {
      if (kind === "distributions") drawDistributions(figure, atLoad);
      else if (kind === "policies") drawPolicies(figure, atLoad);
      else if (kind === "timeline") drawTimeline(figure, data.timelines[figure.dataset.key], atLoad);
      else if (kind === "virtual") drawVirtual(figure, data.timelines[figure.dataset.key], atLoad);
    } catch (error) {
      // The picture the command drew stays in its place.
      figure.classList.remove("drawn");
      figure.querySelector(".interactive").hidden = true;
      console.error("the " + kind + " chart could not be drawn:", error);
    }
  }

  for (const figure of document.querySelectorAll("figure.chart[data-chart]")) {
    const lazy = figure.dataset.lazy && figure.closest("details");
    if (!lazy) {
      draw(figure, true);
      continue;
    }
    // A policy's timeline is drawn when its section is first opened.
    const details = figure.closest("details");
    details.addEventListener("toggle", function opened() {
      if (!details.open) return;
      details.removeEventListener("toggle", opened);
      draw(figure, false);
    });
  }
  if (waiting === 0) {
    window.vlaknaDrawnAt = performance.now();
    document.documentElement.dataset.charts = "drawn";
  }
  window.addEventListener("resize", () => charts.forEach((chart) => chart.resize()));
})();
