/* What every chart of the page shares, and the drawing of them all: the
   data the page command wrote into #page-data, the helpers that say numbers
   and times, and chartIn, which draws with Apache ECharts. Each chart's own
   file (runs_chart.js, timeline_chart.js, virtual_chart.js,
   policies_chart.js) puts its drawer into vlakna.drawers under the name its
   figures carry in data-chart; once the page has loaded, every figure is
   drawn. A figure's static picture gives way to its chart as the chart is
   drawn (a chart needs its room to draw in) and comes back if the drawing
   fails, so that without the scripts, or with one failing, every picture
   stays; in print the pictures show in place of the charts. When every
   chart has drawn, <html> gets data-charts="drawn" and window.vlaknaDrawnAt
   the time (performance.now()), which the page's measurements wait for. */
(function () {
  "use strict";

  const data = JSON.parse(document.getElementById("page-data").textContent);
  const charts = []; // every chart drawn, so that a resize reaches them all
  let waiting = 0; // charts that have not finished drawing yet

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

  function drawn() {
    window.vlaknaDrawnAt = performance.now();
    document.documentElement.dataset.charts = "drawn";
  }

  /* Draws `option` into `element`; the last chart to finish marks the page drawn. */
  function chartIn(element, option) {
    const chart = echarts.init(element, null, { renderer: "canvas" });
    charts.push(chart);
    waiting += 1;
    chart.on("finished", function first() {
      chart.off("finished", first);
      waiting -= 1;
      if (waiting === 0) drawn();
    });
    chart.setOption(option);
    return chart;
  }

  function reveal(figure) {
    figure.querySelector(".interactive").hidden = false;
    figure.classList.add("drawn");
  }

  const vlakna = (window.vlakna = {
    data, colours: data.colours, escapeHtml, number, duration, micro, chartIn, reveal, drawers: {},
  });

  function draw(figure) {
    const kind = figure.dataset.chart;
    try {
      vlakna.drawers[kind](figure, figure.dataset.key ? data.timelines[figure.dataset.key] : null);
    } catch (error) {
      // The picture the command drew stays in its place.
      figure.classList.remove("drawn");
      figure.querySelector(".interactive").hidden = true;
      console.error("the " + kind + " chart could not be drawn:", error);
    }
  }

  document.addEventListener("DOMContentLoaded", () => {
    for (const figure of document.querySelectorAll("figure.chart[data-chart]")) draw(figure);
    if (waiting === 0) drawn();
  });
  window.addEventListener("resize", () => charts.forEach((chart) => chart.resize()));
})();
