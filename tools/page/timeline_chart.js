/* The timeline of one run (section 4): each thread's stretches on a
   processor as bars in its lane, the mark of why each ended, every write as a
   mark above them and the started thread's creation, with zooming by wheel,
   pinch, drag, a slider and buttons. What a tooltip says of a stretch or a
   write, the section's tables say too. */
(function () {
  "use strict";
  const { data, colours, escapeHtml, number, duration, micro, chartIn, reveal } = window.vlakna;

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

  function drawTimeline(figure, t) {
    const area = figure.querySelector(".canvas");
    const range = figure.querySelector(".range");
    reveal(figure);
    const lanes = t.lanes;
    // [start, end, lane, length, processor, why it ended, taken by]: both ends on the x axis,
    // so that a stretch reaching across the whole window still counts as in it.
    const stretches = t.stretches.map((s) => [s[2], s[2] + s[3], s[0], s[3], s[1], s[4], s[5], s[6] || ""]);
    const ends = t.stretches.map((s) => [s[2] + s[3], s[0], s[4], s[5], s[3]]).sort((a, b) => a[0] - b[0]);
    const writes = t.writes; // [lane, returned at, began at, bytes, kind, lines], by time
    // The started thread's creation, as the page counts it (where the state was read, its reading).
    const woken = t.woken.map((w) => [w[0] === 1 && t.created !== undefined && t.created !== null ? t.created : w[1], w[0]]);
    let shown = [0, t.end];
    // An axis label in the unit and with the digits that the window's width calls for.
    const ticks = (value) => {
      const extent = echarts.getInstanceByDom(area).getModel().getComponent("xAxis", 0).axis.scale.getExtent();
      // Always in ms, as the text gives times; the digits follow the window's width.
      const width = extent[1] - extent[0];
      const digits = Math.max(0, Math.ceil(-Math.log10(width / 6 / 1000)));
      return number(value / 1000, digits) + " ms";
    };
    const tooltip = (p) => {
      const v = p.value;
      if (p.seriesName === "stretches") {
        return "<strong>" + escapeHtml(lanes[v[2]]) + "</strong> on processor " + v[4] +
          "<br>from " + duration(v[0]) + " for <strong>" + duration(v[3]) + "</strong>" +
          "<br>ended: " + escapeHtml(v[7] || t.ends[v[5]]) + (v[6] ? "<br>taken by " + escapeHtml(v[6]) : "");
      }
      if (p.seriesName === "ends") {
        const near = ends.filter((e) => e[1] === v[1] && Math.abs(chart.convertToPixel({ gridIndex: 0 }, [e[0], e[1]])[0] -
          chart.convertToPixel({ gridIndex: 0 }, [v[0], v[1]])[0]) < END_PIXELS).length;
        return escapeHtml(lanes[v[1]]) + "'s stretch of " + duration(v[4]) + " ended at " + duration(v[0]) +
          ": " + escapeHtml(t.ends[v[2]]) + (v[3] ? "; taken by " + escapeHtml(v[3]) : "") +
          (near > 1 ? "<br>(" + near + " stretch ends lie this close together: zoom in to see each)" : "");
      }
      if (p.seriesName === "woken") {
        return escapeHtml(lanes[v[1]]) + " created (the kernel places it on the queue) at " + duration(v[0]);
      }
      const together = sameMark(v[3]);
      if (together.length > 1) {
        const last = writes[together[together.length - 1]];
        const bytes = together.reduce((sum, i) => sum + writes[i][3], 0);
        return "<strong>" + together.length.toLocaleString("en-US") + " writes</strong> (" +
          (together[0] + 1).toLocaleString("en-US") + " to " + (together[together.length - 1] + 1).toLocaleString("en-US") +
          " of the run) by the " +
          escapeHtml(lanes[v[1]]) + ", each carrying " + WRITE_WORDS[v[2]] + "<br>returned from " +
          duration(v[0]) + " to " + duration(last[1]) + ", " + bytes.toLocaleString("en-US") +
          " bytes in all<br>(closer together than the screen shows them: zoom in to see each)";
      }
      const w = writes[v[3]];
      return "<strong>write " + (v[3] + 1).toLocaleString("en-US") + " of the run, " + w[3] + " bytes</strong>, by the " +
        escapeHtml(lanes[w[0]]) + "<br>at " + duration(w[2]) + ", taking " + micro(w[1] - w[2]) +
        "<br>lines ending in it: " + escapeHtml(w[5] || "none");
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
        // The ticks the scheduler's state was read at, where it was: the moments it may preempt.
        { type: "line", name: "ticks", data: [], markLine: { symbol: "none", silent: true, label: { show: false },
          data: (t.virtual ? t.virtual.ticks : []).map((x) => ({ xAxis: x, lineStyle: { color: "#d55e00", type: [4, 4], width: 1 } })) } },
      ],
    });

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
      // From just before the creation to the started thread's end: the chart opens here, so that
      // a screenshot shows the creation's star, the tick that decided the handover and the to and
      // fro over the lock after it.
      decision: () => {
        if (!firstStarted || t.created === undefined || t.created === null) return presets.switches();
        const ends = t.stretches.filter((s) => s[0] === 1).map((s) => s[2] + s[3]);
        const last = Math.max(...ends), span = Math.max(last - t.created, 20);
        return [t.created - span * 0.04, last + span * 0.04];
      },
      // The handover and the switches after it, to the started thread's end.
      switches: () => {
        if (!firstStarted) return [0, t.end];
        const ends = t.stretches.filter((s) => s[0] === 1).map((s) => s[2] + s[3]);
        const last = Math.max(...ends), span = Math.max(last - firstStarted[2], 20);
        return [firstStarted[2] - span * 0.25, last + span * 0.25];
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
    zoomTo(...presets.decision());
    return chart;
  }


  window.vlakna.drawers.timeline = drawTimeline;
})();
