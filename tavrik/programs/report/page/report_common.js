// What the report page and the live page draw alike: the plots' layouts and
// colours, the table's columns, its sortable headings and its pager, and the
// small helpers they are made with. Every text goes into the page as text
// nodes or attribute values, never as markup. The pages find it all in
// window.tavrikCommon.
window.tavrikCommon = (function () {
  'use strict';

  const colours = {
    blue: '#1f77b4', orange: '#ff7f0e', green: '#2ca02c', purple: '#9467bd',
    cyan: '#17becf', brown: '#8c564b', red: '#c62828', grey: '#7b7b7b'
  };
  const markFill = { failed: 'rgba(198,40,40,0.28)', unreadable: 'rgba(198,40,40,0.28)',
                     skipped: 'rgba(123,123,123,0.28)' };
  const axisWidth = 58;  // every y axis is this wide, so that the plots' x axes line up

  function make(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function formatValue(value, digits) {
    if (value === null || value === undefined) return '–';
    if (Number.isInteger(value) || !digits) return String(value);
    return value.toFixed(digits);
  }

  // A range of a geometry figure ("1.2 to 1.5 mm"); none: 'not given'.
  function rangeText(range, digits, unit) {
    if (!range) return 'not given';
    const low = formatValue(range.min, digits);
    const high = formatValue(range.max, digits);
    return (low === high ? low : low + ' to ' + high) + (unit ? ' ' + unit : '');
  }

  // The class that marks a status other than 'ok'.
  function statusClass(status) {
    return status === 'skipped' ? 'status-skip' : 'status-bad';
  }

  // ---- plots --------------------------------------------------------------

  const plotLayouts = [
    { title: 'Spot count', series: [{ key: 'spots', label: 'spots', colour: colours.blue }],
      badMarks: true, beginAtZero: true },
    { title: 'Resolution limits (Å; finer is higher)', reverse: true, digits: 2,
      series: [{ key: 'resolution_1', label: 'method 1', colour: colours.green },
               { key: 'resolution_2', label: 'method 2', colour: colours.orange }] },
    { title: 'Spot quality (0–10)', min: 0, max: 10,
      series: [{ key: 'spot_quality', label: 'spot quality', colour: colours.purple }] },
    { title: 'Ice rings: count (left) and strongest ring (right)', beginAtZero: true,
      series: [{ key: 'ice_rings', label: 'ice rings', colour: colours.cyan },
               { key: 'ice_ring_max_strength', label: 'max strength', colour: colours.brown,
                 rightAxis: true, digits: 2 }] },
    { title: 'Largest overloaded patch (pixels)', beginAtZero: true,
      series: [{ key: 'max_overload_patch', label: 'overloaded patch', colour: colours.red }] }
  ];

  // The note above the plots on the colours of the bands; `skippedTail`
  // ends it with what the page lets a reader do.
  function legendNote(skippedTail) {
    const note = make('p', 'legend-note');
    const bad = make('span', 'swatch');
    bad.style.background = markFill.failed;
    const skipped = make('span', 'swatch');
    skipped.style.background = markFill.skipped;
    note.append(bad, ' failed or unreadable  ', skipped, ' skipped ' + skippedTail);
    return note;
  }

  function fixedWidth(scale) { scale.width = axisWidth; }

  // The value axes of a plot: y, and y2 on the right when a series asks.
  function valueScales(layout) {
    const scales = {
      y: { type: 'linear', reverse: !!layout.reverse, beginAtZero: !!layout.beginAtZero,
           min: layout.min, max: layout.max, afterFit: fixedWidth, ticks: { maxTicksLimit: 6 } }
    };
    if (layout.series.some(function (series) { return series.rightAxis; })) {
      scales.y2 = { type: 'linear', position: 'right', beginAtZero: true, afterFit: fixedWidth,
                    grid: { drawOnChartArea: false }, ticks: { maxTicksLimit: 6 } };
    }
    return scales;
  }

  // The canvas of a plot, named for readers that do not see it.
  function plotCanvas(layout, container) {
    const canvas = make('canvas');
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', layout.title);
    container.append(canvas);
    return canvas;
  }

  // The options of a plot both pages share (`scales` holds x and the value
  // axes); each page adds its clicks, tooltips and decimation.
  function plotOptions(layout, datasetCount, scales) {
    return {
      animation: false, parsing: false, normalized: true,
      responsive: true, maintainAspectRatio: false,
      layout: { padding: { right: scales.y2 ? 0 : axisWidth } },
      interaction: { mode: 'nearest', axis: 'x', intersect: false },
      scales: scales,
      plugins: {
        title: { display: true, text: layout.title, align: 'start', padding: 2 },
        legend: { display: datasetCount > 1, align: 'end', labels: { boxWidth: 12 } }
      }
    };
  }

  // ---- table --------------------------------------------------------------

  // The table's columns; the headings of the frame number and of the
  // picture are the page's own.
  function tableColumns(numberLabel, pictureLabel) {
    return [
      { key: 'number', label: numberLabel },
      { key: 'picture', label: pictureLabel, text: true },
      { key: 'file', label: 'file', text: true },
      { key: 'frame', label: 'frame' },
      { key: 'status', label: 'status', text: true },
      { key: 'spots', label: 'spots' },
      { key: 'spot_quality', label: 'quality' },
      { key: 'resolution_1', label: 'res. 1 (Å)', digits: 2 },
      { key: 'resolution_2', label: 'res. 2 (Å)', digits: 2 },
      { key: 'ice_rings', label: 'ice rings' },
      { key: 'ice_ring_max_strength', label: 'ice strength', digits: 2 },
      { key: 'ice_ring_summary', label: 'ice score' },
      { key: 'max_overload_patch', label: 'overload patch' },
      { key: 'local_maxima', label: 'maxima' },
      { key: 'seconds', label: 'seconds', digits: 3 },
      { key: 'message', label: 'message', text: true }
    ];
  }

  // Orders rows by `values`: null last whichever the direction; ties keep
  // the rows' own order.
  function compareBy(values, descending) {
    return function (a, b) {
      const va = values[a];
      const vb = values[b];
      if (va === null || vb === null) return va === vb ? a - b : (va === null ? 1 : -1);
      if (va < vb) return descending ? 1 : -1;
      if (va > vb) return descending ? -1 : 1;
      return a - b;
    };
  }

  // The headings' row: a click (or Enter) on one sorts by its column,
  // ascending first, and `sortBy(key, descending)` redraws the table.
  function sortableHeadings(columns, sortBy) {
    const head = make('tr');
    columns.forEach(function (column) {
      const th = make('th', column.text ? 'text' : null, column.label);
      th.scope = 'col';
      th.tabIndex = 0;
      if (column.key === 'number') th.setAttribute('aria-sort', 'ascending');
      function sort() {
        const descending = th.getAttribute('aria-sort') === 'ascending';
        for (const other of head.children) other.removeAttribute('aria-sort');
        th.setAttribute('aria-sort', descending ? 'descending' : 'ascending');
        sortBy(column.key, descending);
      }
      th.addEventListener('click', sort);
      th.addEventListener('keydown', function (e) { if (e.key === 'Enter') sort(); });
      head.append(th);
    });
    return head;
  }

  // The pager's buttons and its status line, kept in `table` (buttons,
  // status); `lastPage()` is the number of the last page and `showPage(n)`
  // shows page n.
  function makePager(table, lastPage, showPage) {
    const pager = make('div', 'pager');
    const buttons = {};
    [['first', '« first', function () { return 0; }],
     ['previous', '‹ previous', function () { return table.page - 1; }],
     ['next', 'next ›', function () { return table.page + 1; }],
     ['last', 'last »', lastPage]].forEach(function (choice) {
      const button = make('button', null, choice[1]);
      button.type = 'button';
      button.addEventListener('click', function () { showPage(choice[2]()); });
      buttons[choice[0]] = button;
    });
    table.status = make('span', 'muted');
    pager.append(buttons.first, buttons.previous, table.status, buttons.next, buttons.last);
    table.buttons = buttons;
    return pager;
  }

  return {
    colours: colours, markFill: markFill, axisWidth: axisWidth,
    make: make, formatValue: formatValue, rangeText: rangeText, statusClass: statusClass,
    plotLayouts: plotLayouts, legendNote: legendNote, valueScales: valueScales,
    plotCanvas: plotCanvas, plotOptions: plotOptions,
    tableColumns: tableColumns, compareBy: compareBy, sortableHeadings: sortableHeadings,
    makePager: makePager
  };
})();
