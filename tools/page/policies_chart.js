/* The chart of section 5, "What preemption changes": per policy, each
   run's "Vlakno 2" lines before the first "Vlakno 1" and the main thread's
   first stretch, with the quantum the kernel's settings predict. Every run's
   figures are in the section's table of runs too. */
(function () {
  "use strict";
  const { data, colours, escapeHtml, number, duration, micro, chartIn, reveal } = window.vlakna;

  // Each run's lines before the first "Vlakno 1", and the main thread's first stretch.
  function drawPolicies(figure) {
    const p = data.policies;
    reveal(figure);
    const jitter = (i) => ((Math.sin(i * 12.9898) * 43758.5453) % 1) * 0.3;
    const before = p.runs.filter((r) => r[4] !== null).map((r, i) => ({ value: [Math.max(r[4], 0.5), r[0] + jitter(i)], run: r }));
    const stretches = p.runs.filter((r) => r[5] !== null).map((r, i) => ({ value: [r[5] / 1000, r[0] + jitter(i)], run: r }));
    const predicted = p.predicted.map((v, i) => (v === null ? null : { value: [v / 1000, i], predicted: true })).filter(Boolean);
    const runText = (r) => escapeHtml(p.policies[r[0]]) + ", " + escapeHtml(r[1]) + ", run " + r[2] + ": " + escapeHtml(r[3]) +
      '<br>"Vlakno 2" lines before the first "Vlakno 1": ' + (r[4] === null ? "none (no Vlakno 1)" : r[4].toLocaleString("en-US")) +
      "<br>the main thread's first stretch: " + (r[5] === null ? "–" : duration(r[5]));
    chartIn(figure.querySelector(".canvas"), {
      animation: false,
      aria: { enabled: true, label: { description: "Per policy, each run's Vlakno 2 lines before the first Vlakno 1 and the main thread's first stretch; the numbers are in the table." } },
      title: [
        { text: '"Vlakno 2" lines before the first "Vlakno 1"', left: 90, top: 0, textStyle: { fontSize: 12, fontWeight: "normal" } },
        { text: "the main thread's first stretch (ms)", left: "58%", top: 0, textStyle: { fontSize: 12, fontWeight: "normal" } },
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
        formatter: (q) => (q.data.predicted ? "predicted quantum of " + escapeHtml(p.policies[q.data.value[1]]) + ": " + duration(q.data.value[0] * 1000) : runText(q.data.run)) },
      series: [
        { type: "scatter", name: "before", xAxisIndex: 0, yAxisIndex: 0, data: before, symbolSize: 7, itemStyle: { color: colours.v2, opacity: 0.6 } },
        { type: "scatter", name: "stretch", xAxisIndex: 1, yAxisIndex: 1, data: stretches, symbolSize: 7, itemStyle: { color: colours.v2, opacity: 0.6 } },
        { type: "scatter", name: "predicted", xAxisIndex: 1, yAxisIndex: 1, data: predicted, symbol: "rect", symbolSize: [3, 26], itemStyle: { color: "#000" } },
      ],
    });
  }


  window.vlakna.drawers.policies = drawPolicies;
})();
