/* The chart of section 5, "What preemption changes": a row per policy and
   setting, each run's "Vlakno 2" lines before the first "Vlakno 1" (left)
   and, under the fair policies, its handover after the creation coloured by
   its verdict, under the others the main thread's first stretch beside the
   quantum predicted (right); below, the slice experiment, each run's
   predicted handover (a ring) beside its measured one (a dot by verdict).
   Every run's figures are in the section's tables and the appendix too. */
(function () {
  "use strict";
  const { data, colours, escapeHtml, duration, chartIn, reveal } = window.vlakna;
  const VERDICTS = { agrees: "#009e73", earlier: "#56b4e9", later: "#d55e00", "": colours.v2 };
  const ROW = 30; // pixels a row of the upper panels
  // Each verdict has a shape of its own as well as a colour, so that a print in grey tells them apart.
  const SHAPES = { agrees: "circle", earlier: "triangle", later: "pin", "": "emptyRect" };

  function drawPolicies(figure) {
    const p = data.policies;
    const area = figure.querySelector(".canvas");
    const slices = p.slices.length > 0;
    const top = 46, rows = p.rows.length * ROW, below = slices ? 300 : 0;
    area.style.height = top + rows + 60 + below + "px";
    reveal(figure);
    // Runs of a row spread a little up and down, the same way on every drawing, so that they
    // do not hide each other.
    const jitter = (i) => (((Math.sin(i * 12.9898) * 43758.5453) % 1) * 0.32);
    const ms = (us) => Math.max(us / 1000, 0.01);
    const runText = (r) => escapeHtml(p.rows[r[0]]) + ", run " + r[1] + ": " + escapeHtml(r[2]) +
      '<br>"Vlakno 2" lines before the first "Vlakno 1": ' + (r[3] === null ? "–" : r[3].toLocaleString("en-US")) +
      "<br>" + (p.fair[r[0]] ? "the handover after the creation: " : "the main thread's first stretch: ") +
      (r[4] === null ? "–" : duration(r[4])) + (r[5] ? "<br>verdict: " + escapeHtml(r[5]) : "");
    const byVerdict = (verdict) => ({
      type: "scatter", name: verdict ? "handover: " + verdict : "first stretch (not judged)", xAxisIndex: 1, yAxisIndex: 1,
      symbol: SHAPES[verdict], symbolSize: 8,
      itemStyle: { color: VERDICTS[verdict], opacity: 0.75 },
      data: p.runs.map((r, i) => [r, i]).filter(([r]) => r[4] !== null && (r[5] || "") === verdict)
        .map(([r, i]) => ({ value: [ms(r[4]), r[0] + jitter(i)], run: r })),
    });
    const series = [
      { type: "scatter", name: "lines", xAxisIndex: 0, yAxisIndex: 0, symbolSize: 7, itemStyle: { color: colours.v2, opacity: 0.6 },
        data: p.runs.map((r, i) => [r, i]).filter(([r]) => r[3] !== null).map(([r, i]) => ({ value: [Math.max(r[3], 0.5), r[0] + jitter(i)], run: r })) },
      byVerdict(""), byVerdict("agrees"), byVerdict("earlier"), byVerdict("later"),
      { type: "scatter", name: "predicted first stretch (quantum, reservation)", xAxisIndex: 1, yAxisIndex: 1, symbol: "rect", symbolSize: [4, ROW - 4],
        itemStyle: { color: "#000" }, z: 1,
        data: p.predicted.map((v, i) => (v === null ? null : { value: [ms(v), i], predicted: true })).filter(Boolean) },
    ];
    const grid = [
      { left: 150, right: "52%", top: top, height: rows },
      { left: "52%", right: 24, top: top, height: rows },
    ];
    const yAxes = [0, 1].map((i) => ({
      type: "value", gridIndex: i, min: -0.5, max: p.rows.length - 0.5, inverse: true,
      axisLabel: { show: i === 0, customValues: p.rows.map((_, k) => k), formatter: (v) => p.rows[v] || "", fontSize: 12 },
      axisTick: { customValues: p.rows.map((_, k) => k) }, splitLine: { show: false },
    }));
    // The axis of lines reaches past the most any run printed, with a label at its end.
    const most = Math.max(1, ...p.runs.map((r) => r[3] || 0));
    const xAxes = [
      { type: "log", gridIndex: 0, min: 0.4, max: Math.pow(10, Math.ceil(Math.log10(most * 1.05))), name: '"Vlakno 2" lines before the first "Vlakno 1"', nameLocation: "middle", nameGap: 26,
        // Short labels, so that none is hidden for overlapping its neighbour: every power of ten shows.
        axisLabel: { hideOverlap: true, showMaxLabel: true, formatter: (v) => (v < 1 ? "0" : v >= 1e6 ? v / 1e6 + " M" : v >= 1e3 ? v / 1e3 + " k" : String(v)) } },
      { type: "log", gridIndex: 1, name: "the handover after the creation, or the first stretch (ms)", nameLocation: "middle", nameGap: 26,
        axisLabel: { hideOverlap: true, formatter: (v) => v.toLocaleString("en-US", { maximumFractionDigits: 3 }) } },
    ];
    if (slices) {
      grid.push({ left: 150, right: 24, top: top + rows + 90, height: below - 110 });
      xAxes.push({ type: "log", gridIndex: 2, name: "the slice the runs had (ms); diamonds: the kernel's own", nameLocation: "middle", nameGap: 26,
        axisLabel: { formatter: (v) => v.toLocaleString("en-US", { maximumFractionDigits: 3 }) } });
      yAxes.push({ type: "log", gridIndex: 2, name: "handover (ms)", nameLocation: "middle", nameGap: 46,
        axisLabel: { formatter: (v) => v.toLocaleString("en-US", { maximumFractionDigits: 3 }) } });
      // The slices apart on their axis: each run a little left (predicted) and right (measured).
      const at = (s, side) => (s[0] / 1000) * (side < 0 ? 0.9 : 1.1);
      series.push({ type: "scatter", name: "predicted (the point the run's state named)", xAxisIndex: 2, yAxisIndex: 2, symbol: "emptyCircle",
        symbolSize: 9, itemStyle: { color: "#333" },
        data: p.slices.filter((s) => s[2] !== null).map((s) => ({ value: [at(s, -1), ms(s[2])], slice: s })) });
      for (const verdict of ["agrees", "earlier", "later"]) {
        // The kernel's own slice's runs: a large diamond with a black edge, apart from every other shape.
        series.push({ type: "scatter", name: "handover: " + verdict, xAxisIndex: 2, yAxisIndex: 2, symbolSize: 8,
          itemStyle: { color: VERDICTS[verdict] }, symbol: SHAPES[verdict],
          data: p.slices.filter((s) => s[3] === verdict).map((s) => ({ value: [at(s, 1), ms(s[1])], slice: s,
            ...(s[4] ? { symbol: "diamond", symbolSize: 13, itemStyle: { color: VERDICTS[verdict], borderColor: "#000", borderWidth: 1.5 } } : {}) })) });
      }
    }
    const tooltip = (q) => {
      if (q.data.predicted) return "predicted first stretch of " + escapeHtml(p.rows[q.data.value[1]]) + ": " + duration(q.data.value[0] * 1000);
      if (q.data.slice) {
        const s = q.data.slice;
        return "slice " + duration(s[0]) + (s[4] ? " (the kernel's)" : "") + ": predicted " + (s[2] === null ? "–" : duration(s[2])) +
          ", measured " + duration(s[1]) + " after the creation; " + escapeHtml(s[3] || "not judged");
      }
      return runText(q.data.run);
    };
    chartIn(area, {
      animation: false,
      aria: { enabled: true, label: { description: "Per policy and setting, each run's Vlakno 2 lines before the first Vlakno 1 and its handover or first stretch; below, the slice experiment; the numbers are in the tables." } },
      legend: { top: 0, left: 0, itemGap: 8, itemWidth: 18, data: series.map((s) => s.name).filter((n, i, all) => n !== "lines" && all.indexOf(n) === i), textStyle: { fontSize: 11 } },
      grid: grid, xAxis: xAxes, yAxis: yAxes,
      tooltip: { trigger: "item", confine: true, className: "chart-tooltip", formatter: tooltip },
      series: series,
    });
  }


  window.vlakna.drawers.policies = drawPolicies;
})();
