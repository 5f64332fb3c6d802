(function () {
  "use strict";
  const { data, colours, escapeHtml, number, duration, micro, chartIn, reveal } = window.vlakna;

  /* What the fair scheduler compared: each thread's virtual runtime (solid, in its colour, the
     main thread's readings round, the started thread's triangles) and virtual deadline (a step
     line, the main thread's dashed, the started thread's dotted; CFS has none), the queue's
     marks (grey diamonds: EEVDF's average, at or below which a thread is eligible, or CFS's
     min_vruntime, as v.queue_marks says), the ticks (orange, dashed) and each switch of the
     program's threads (black, with what decided it). Virtual time in µs from the main thread's
     first reading. The chart opens on the window its figure's data-opens names, and its
     buttons move to the others (v.windows). */
  const QUEUE_MARKS = {
    average: "the queue's average virtual runtime",
    min_vruntime: "the queue's min_vruntime (its smallest virtual runtime)",
  };
  const TICK = { color: "#d55e00", type: [5, 4], width: 1.4 };
  const SWITCH = { color: "#000", type: "solid", width: 1.2 };
  function drawVirtual(figure, t) {
    const v = t.virtual;
    const area = figure.querySelector(".canvas");
    const range = figure.querySelector(".range");
    reveal(figure);
    const threadColour = (lane) => (lane === 0 ? colours.v2 : colours.v1);
    const symbol = (lane) => (lane === 0 ? "circle" : "triangle");
    const series = [];
    for (const thread of v.threads) {
      const name = t.lanes[thread.lane], colour = threadColour(thread.lane);
      series.push({
        type: "line", name: name + ": virtual runtime", data: thread.path, showSymbol: false,
        symbol: symbol(thread.lane), lineStyle: { color: colour, width: 3 }, itemStyle: { color: colour },
        emphasis: { disabled: true }, z: 3,
      });
      if (thread.deadline.length) {
        series.push({
          type: "line", name: name + ": virtual deadline",
          data: thread.deadline.concat([[t.end, thread.deadline[thread.deadline.length - 1][1]]]),
          step: "end", showSymbol: false, symbol: "none",
          // Thin, faint and dashed beside the runtime's thick solid line, so that a thread's two
          // lines differ in more than their dashes; the two threads' dashes differ too.
          lineStyle: { color: colour, width: 1.4, opacity: 0.6, type: thread.lane === 0 ? [9, 4] : [2, 3] },
          itemStyle: { color: colour, opacity: 0.6 }, emphasis: { disabled: true }, z: 2,
        });
      }
      series.push({
        type: "scatter", name: name + ": readings", data: thread.readings.map((r) => [r[0], r[2], r[1], r[3]]),
        symbol: symbol(thread.lane), symbolSize: 7, itemStyle: { color: colour }, z: 4,
      });
    }
    series.push({
      type: "scatter", name: QUEUE_MARKS[v.queue_marks || "average"], data: v.averages, symbol: "diamond",
      symbolSize: 10, itemStyle: { color: "#999", borderColor: "#333", borderWidth: 1 }, z: 5,
    });
    // Two legend entries for the verticals, which are mark lines of an empty series each.
    series.push({
      type: "line", name: "a tick", data: [], lineStyle: TICK, itemStyle: { color: TICK.color }, symbol: "none",
      markLine: { symbol: "none", silent: false, label: { show: false },
        data: v.ticks.map((x) => ({ xAxis: x, name: "timer tick at " + duration(x), lineStyle: TICK })) },
    });
    series.push({
      type: "line", name: "a switch", data: [], lineStyle: SWITCH, itemStyle: { color: "#000" }, symbol: "none",
      markLine: { symbol: "none", silent: false, label: { show: false },
        data: v.switches.map((s) => ({ xAxis: s[0], name: "switch at " + duration(s[0]) + ": " + s[1] + ". " + s[2], lineStyle: SWITCH })) },
    });
    const tooltip = (p) => {
      if (p.componentType === "markLine") return escapeHtml(p.name);
      if (p.seriesName.endsWith(": readings")) {
        return escapeHtml(p.seriesName.replace(": readings", "")) + ": a reading (" + escapeHtml(p.value[2]) +
          ") at " + duration(p.value[0]) + "<br>virtual runtime " + number(p.value[1], 1) + " µs" +
          (p.value[3] === null ? "" : ", deadline " + number(p.value[3], 1) + " µs");
      }
      return escapeHtml(p.seriesName) + " at " + duration(p.value[0]) + ": " + number(p.value[1], 1) + " µs";
    };
    const windows = v.windows || { all: [0, t.end] };
    let shown = windows[figure.dataset.opens] || windows.all;
    // An axis label in the digits that the window's width calls for.
    const label = (x) => {
      const width = shown[1] - shown[0];
      return number(x / 1000, Math.max(0, Math.min(3, Math.ceil(-Math.log10(width / 6000))))) + " ms";
    };
    const chart = chartIn(area, {
      animation: false,
      aria: { enabled: true, label: { description: "Virtual time of the two threads over the run, with the ticks and the switches; the numbers are in the table of events." } },
      grid: { left: 76, right: 24, top: 84, bottom: 78 },
      // One line of legend at the page's width: small gaps and keys, so that no entry wraps alone.
      legend: { top: 0, left: 0, data: series.filter((s) => !s.name.endsWith(": readings")).map((s) => s.name), textStyle: { fontSize: 13 }, itemWidth: 34, itemHeight: 12, itemGap: 14 },
      xAxis: { type: "value", min: 0, max: t.end, axisLabel: { formatter: label, hideOverlap: true, showMinLabel: false, showMaxLabel: false } },
      yAxis: { type: "value", scale: true, name: "virtual time, µs", nameLocation: "middle", nameGap: 56, axisLabel: { hideOverlap: true } },
      dataZoom: [
        { type: "inside", xAxisIndex: 0, filterMode: "none", minValueSpan: 2 },
        { type: "slider", xAxisIndex: 0, filterMode: "none", minValueSpan: 2, bottom: 12, height: 22, labelFormatter: (x) => duration(x) },
      ],
      tooltip: { trigger: "item", confine: true, className: "chart-tooltip", formatter: tooltip },
      series: series,
    });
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
    const zoomTo = ([from, to]) =>
      chart.dispatchAction({ type: "dataZoom", dataZoomIndex: 0, startValue: from, endValue: to });
    for (const button of figure.querySelectorAll("button[data-zoom]")) {
      const window_ = windows[button.dataset.zoom];
      if (!window_) button.hidden = true;
      else button.addEventListener("click", () => zoomTo(window_));
    }
    zoomTo(shown);
    say();
    return chart;
  }


  window.vlakna.drawers.virtual = drawVirtual;
})();
