/* The chart of section 3, "Over many runs": per setting, how many runs
   printed how many lines of each thread, in the bins of data.runs. A bar's
   tooltip says its count and bin, which its label and the section's table
   say too. */
(function () {
  "use strict";
  const { data, colours, escapeHtml, number, duration, micro, chartIn, reveal } = window.vlakna;

  // Over many runs: per setting, how many runs printed how many lines.
  function drawDistributions(figure) {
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
        const counts = setting.counts[t];
        return (
          '"Vlakno ' + t + '" lines' + (t === 2 ? ' before the first "Vlakno 1"' : "") + ": " +
          runs.bins[t].map((label, b) => counts[b] + " runs " + label).filter((x) => !x.startsWith("0 ")).join(", ")
        );
      });
      const grids = threads.length === 2
        ? [{ left: 50, right: "52%", top: 30, bottom: 70 }, { left: "56%", right: 12, top: 30, bottom: 70 }]
        : [{ left: 50, right: 12, top: 30, bottom: 70 }];
      chartIn(element, {
        animation: false,
        aria: { enabled: true, label: { description: setting.title + ". " + said.join(". ") } },
        title: threads.map((t, i) => ({
          text: t === 1 ? 'Runs by their "Vlakno 1" lines' : 'Runs by their "Vlakno 2" lines before the first "Vlakno 1"',
          left: i === 0 ? 50 : "56%",
          top: 0,
          textStyle: { fontSize: 12, fontWeight: "normal" },
        })),
        grid: grids,
        xAxis: threads.map((t, i) => ({
          type: "category",
          gridIndex: i,
          data: runs.bins[t],
          name: "lines",
          nameLocation: "middle",
          nameGap: 44,
          axisLabel: { rotate: 50, fontSize: 10, interval: 0, hideOverlap: true },
        })),
        yAxis: threads.map((t, i) => ({
          type: "value",
          gridIndex: i,
          max: setting.runs,
          minInterval: 1,
          name: "runs",
          nameLocation: "middle",
          nameGap: 28,
        })),
        tooltip: {
          trigger: "item",
          confine: true,
          className: "chart-tooltip",
          formatter: (p) =>
            "<strong>" + p.data.value + " of the " + setting.runs + " runs</strong> of " +
            escapeHtml(setting.name) + " printed " + escapeHtml(p.name) + ' "Vlakno ' + p.data.thread +
            '" lines' + (p.data.thread === 2 ? ' before the first "Vlakno 1"' : ""),
        },
        series: threads.map((t, i) => ({
          type: "bar",
          name: "Vlakno " + t,
          xAxisIndex: i,
          yAxisIndex: i,
          barCategoryGap: "12%",
          itemStyle: { color: t === 1 ? colours.v1 : colours.v2 },
          label: { show: true, position: "top", fontSize: 10, formatter: (p) => (p.value ? p.value : "") },
          data: setting.counts[t].map((n) => ({ value: n, thread: t })),
        })),
      });
    }
  }


  window.vlakna.drawers.distributions = drawDistributions;
})();
