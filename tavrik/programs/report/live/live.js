// The live report page's script. It asks the server for the rows it has not
// seen (GET /rows?from=N) every second and adds them to what is drawn: points
// to the plots, rows to the table, frames to the summary, without drawing
// the rest again. A click on a frame shows its preview and marked picture,
// fetched from the server by row number and kind. Every text from a row goes
// into the page as text nodes or attribute values, never as markup.
(function () {
  'use strict';

  // ---- errors: recorded on the page, where a reader or a test sees them --

  const errors = [];
  function noteError(text) {
    errors.push(text);
    document.documentElement.setAttribute('data-errors', String(errors.length));
    const list = document.getElementById('tavrik-errors');
    if (list) { list.textContent = errors.join('\n'); list.hidden = false; }
  }
  window.tavrikErrors = errors;
  document.documentElement.setAttribute('data-errors', '0');
  window.addEventListener('error', function (e) { noteError('error: ' + e.message); });
  window.addEventListener('unhandledrejection', function (e) { noteError('rejection: ' + e.reason); });
  document.addEventListener('securitypolicyviolation', function (e) {
    noteError('blocked: ' + e.violatedDirective + ' ' + e.blockedURI);
  });

  const pollMs = 1000;
  const pageSize = 200;
  const rankedCount = 3;
  const common = window.tavrikCommon;
  const colours = common.colours;
  const markFill = common.markFill;
  const make = common.make;
  const formatValue = common.formatValue;
  const textKeys = ['file', 'status', 'message'];
  const numberKeys = ['frame', 'spots', 'spot_quality', 'resolution_1', 'resolution_2',
    'ice_rings', 'ice_ring_max_strength', 'ice_ring_summary', 'max_overload_patch',
    'local_maxima', 'seconds'];
  const geometryKeys = [['pixel_size_mm', 4, 'mm', 'pixel'], ['distance_mm', 2, 'mm', 'distance'],
    ['wavelength_a', 4, 'Å', 'wavelength'], ['beam_x_mm', 2, 'mm', 'beam x'],
    ['beam_y_mm', 2, 'mm', 'beam y'], ['overload', 0, '', 'overload']];

  // ---- the rows seen so far, as columns (position = server row number) ---

  const col = { number: [], picture: [], preview: [], log: [] };
  textKeys.concat(numberKeys).forEach(function (key) { col[key] = []; });
  const state = {
    count: 0, byIndex: true, seenIndex: new Set(), axis: 'image', oneStack: true, stackFile: null,
    files: new Set(), fileList: [], status: {}, geometry: {}, versions: [], badRows: [],
    best: [], worst: [], ice: [], blank: [], selected: null
  };

  function typed(row, key, text) {
    const value = row[key];
    return (text ? typeof value === 'string' : typeof value === 'number') ? value : null;
  }

  // The first output of a kind, told by suffix as the server tells it.
  function hasOutput(row, suffix, unlike) {
    const outputs = Array.isArray(row.outputs) ? row.outputs : [];
    return outputs.some(function (path) {
      return typeof path === 'string' && path.length > suffix.length && path.endsWith(suffix) &&
             !(unlike && path.endsWith(unlike));
    });
  }

  function statusOf(row) { return col.status[row] === null ? 'missing' : col.status[row]; }
  function frameName(row) { return state.axis + ' ' + col.number[row]; }
  function frameSource(row) {
    const file = col.file[row] === null ? '(no file name)' : col.file[row];
    return col.frame[row] === null ? file : file + ', frame ' + col.frame[row];
  }
  function finerLimit(row) {
    const a = col.resolution_1[row];
    const b = col.resolution_2[row];
    return a === null ? b : b === null ? a : Math.min(a, b);
  }
  function fileUrl(row, kind) { return '/file/' + row + '/' + kind; }

  // Where `value` goes in the ascending `list` (after its equals).
  function insertionPoint(list, value, less) {
    let low = 0;
    let high = list.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (less(value, list[mid])) high = mid; else low = mid + 1;
    }
    return low;
  }
  function insertSorted(list, value, less) { list.splice(insertionPoint(list, value, less), 0, value); }
  const byNumber = function (a, b) { return col.number[a] < col.number[b]; };

  // Takes one row into the columns and the running figures. Returns false
  // when its index repeats one already seen: the x numbers then become the
  // rows' positions, and everything is drawn again.
  function addRow(data) {
    const row = state.count++;
    const index = Number.isInteger(data.index) && data.index >= 0 ? data.index : null;
    let renumber = false;
    if (state.byIndex && (index === null || state.seenIndex.has(index))) {
      state.byIndex = false;
      renumber = true;
    }
    if (state.byIndex) state.seenIndex.add(index);
    col.number.push(state.byIndex ? index + 1 : row + 1);
    textKeys.forEach(function (key) { col[key].push(typed(data, key, true)); });
    numberKeys.forEach(function (key) { col[key].push(typed(data, key, false)); });
    col.preview.push(hasOutput(data, '.preview.jpg'));
    col.picture.push(hasOutput(data, '.spot.jpg'));
    col.log.push(hasOutput(data, '.log'));

    // Frames of one stack are numbered by frame; anything else by image.
    const file = col.file[row];
    if (!state.files.has(file)) { state.files.add(file); state.fileList.push(file); }
    if (row === 0) state.stackFile = file;
    if (!Number.isInteger(col.frame[row]) || file !== state.stackFile) state.oneStack = false;
    state.axis = state.oneStack ? 'frame' : 'image';
    const status = statusOf(row);
    state.status[status] = (state.status[status] || 0) + 1;
    if (status !== 'ok') insertSorted(state.badRows, row, byNumber);
    geometryKeys.forEach(function (entry) {
      const value = typed(data, entry[0], false);
      if (value === null) return;
      const range = state.geometry[entry[0]];
      if (!range) state.geometry[entry[0]] = { min: value, max: value };
      else { range.min = Math.min(range.min, value); range.max = Math.max(range.max, value); }
    });
    const version = typed(data, 'tavrik_version', true);
    if (version !== null && state.versions.indexOf(version) < 0) state.versions.push(version);
    if (!renumber) addToSummary(row);
    return !renumber;
  }

  function addToSummary(row) {
    const limit = finerLimit(row);
    if (limit !== null) {
      const finer = function (a, b) { return finerLimit(a) < finerLimit(b); };
      const coarser = function (a, b) { return finerLimit(a) > finerLimit(b); };
      insertSorted(state.best, row, finer);
      insertSorted(state.worst, row, coarser);
      if (state.best.length > rankedCount) state.best.pop();
      if (state.worst.length > rankedCount) state.worst.pop();
    }
    if (col.ice_rings[row] !== null && col.ice_rings[row] > 0) insertSorted(state.ice, row, byNumber);
    if (statusOf(row) === 'ok' && col.spots[row] === 0) insertSorted(state.blank, row, byNumber);
  }

  // After the x numbers changed: the sorted lists are made again.
  function renumberAll() {
    for (let row = 0; row < state.count; ++row) col.number[row] = row + 1;
    state.best = []; state.worst = []; state.ice = []; state.blank = [];
    for (let row = 0; row < state.count; ++row) addToSummary(row);
    state.badRows.sort(function (a, b) { return col.number[a] - col.number[b]; });
  }

  // ---- plots --------------------------------------------------------------

  const plotLayouts = common.plotLayouts;
  const charts = [];

  // Failed and skipped frames as bands across each plot; a pixel column
  // is filled once for each kind of band that falls on it. The plots share
  // their x axis, so the bands worked out for one serve them all.
  const bandCache = { key: null, bands: [] };

  function bandsFor(chart) {
    const area = chart.chartArea;
    const x = chart.scales.x;
    const key = [x.min, x.max, area.left, area.right, state.badRows.length, state.count].join(' ');
    if (bandCache.key === key) return bandCache.bands;
    const width = Math.max(1, Math.abs(x.getPixelForValue(1) - x.getPixelForValue(0)));
    const lastColumn = {};
    const bands = [];
    for (const row of state.badRows) {  // in x order
      const px = x.getPixelForValue(col.number[row]);
      if (px < area.left - width || px > area.right + width) continue;
      const fill = markFill[statusOf(row)] || markFill.failed;
      const column = Math.round(px - width / 2);
      if (lastColumn[fill] === column) continue;
      lastColumn[fill] = column;
      bands.push({ left: px - width / 2, width: width, fill: fill });
    }
    bandCache.key = key;
    bandCache.bands = bands;
    return bands;
  }

  const badFrameBands = {
    id: 'tavrikBadFrames',
    beforeDatasetsDraw: function (chart) {
      if (state.badRows.length === 0) return;
      const area = chart.chartArea;
      const ctx = chart.ctx;
      ctx.save();
      for (const band of bandsFor(chart)) {
        ctx.fillStyle = band.fill;
        ctx.fillRect(band.left, area.top, band.width, area.bottom - area.top);
      }
      ctx.restore();
    }
  };

  // ---- a series summed up for drawing -----------------------------------
  //
  // Chart.js would go through every point at every update. Each series
  // keeps instead at most bucketLimit buckets of equal width along x, and
  // each bucket the rows with its lowest and highest x and y and its first
  // row without a value (where the line breaks). A bucket of one or two
  // rows is drawn as they are, a larger one by its lowest and highest value
  // (and its break): the line looks the same at the plot's width, a new row
  // changes one bucket, and an update hands Chart.js at most a thousand or
  // so points however many rows there are.

  const bucketLimit = 400;

  function makeSeries(valueOf) {
    return { valueOf: valueOf, start: null, width: 1, buckets: [], points: [] };
  }

  function emptyBucket() { return { first: -1, last: -1, low: -1, high: -1, gap: -1, points: null }; }

  // Two neighbouring buckets as one (b after a; either may be missing).
  function mergeBuckets(series, a, b) {
    if (!a) return b;
    if (!b) return a;
    const y = function (row) { return series.valueOf(row); };
    const x = function (row) { return col.number[row]; };
    const pick = function (p, q, better) { return p < 0 ? q : q < 0 ? p : (better(q, p) ? q : p); };
    return {
      first: pick(a.first, b.first, function (q, p) { return x(q) < x(p); }),
      last: pick(a.last, b.last, function (q, p) { return x(q) > x(p); }),
      low: pick(a.low, b.low, function (q, p) { return y(q) < y(p); }),
      high: pick(a.high, b.high, function (q, p) { return y(q) > y(p); }),
      gap: pick(a.gap, b.gap, function (q, p) { return x(q) < x(p); }),
      points: null
    };
  }

  function widen(series) {
    const merged = [];
    for (let k = 0; k < series.buckets.length; k += 2) {
      merged.push(mergeBuckets(series, series.buckets[k], series.buckets[k + 1]));
    }
    series.buckets = merged;
    series.width *= 2;
  }

  // Adds one row; false when it lies before the series' start (the series
  // must then be made again).
  function addToSeries(series, row) {
    const y = series.valueOf(row);
    if (y === undefined) return true;
    const x = col.number[row];
    if (series.start === null) series.start = x;
    if (x < series.start) return false;
    let k = Math.floor((x - series.start) / series.width);
    while (k >= bucketLimit) {
      widen(series);
      k = Math.floor((x - series.start) / series.width);
    }
    let bucket = series.buckets[k];
    if (!bucket) bucket = series.buckets[k] = emptyBucket();
    bucket.points = null;
    if (y === null) {
      if (bucket.gap < 0 || x < col.number[bucket.gap]) bucket.gap = row;
      return true;
    }
    if (bucket.first < 0 || x < col.number[bucket.first]) bucket.first = row;
    if (bucket.last < 0 || x > col.number[bucket.last]) bucket.last = row;
    if (bucket.low < 0 || y < series.valueOf(bucket.low)) bucket.low = row;
    if (bucket.high < 0 || y > series.valueOf(bucket.high)) bucket.high = row;
    return true;
  }

  function bucketPoints(series, bucket) {
    if (bucket.points === null) {
      const ends = series.width <= 2 ? [bucket.first, bucket.last] : [];
      const rows = ends.concat([bucket.low, bucket.high, bucket.gap]).filter(
        function (row, k, all) { return row >= 0 && all.indexOf(row) === k; });
      rows.sort(function (a, b) { return col.number[a] - col.number[b]; });
      bucket.points = rows.map(function (row) {
        return { x: col.number[row], y: series.valueOf(row), row: row };
      });
    }
    return bucket.points;
  }

  // The points to draw, in x order (a new array: Chart.js watches the
  // arrays it is given).
  function seriesPoints(series) {
    const points = [];
    for (const bucket of series.buckets) {
      if (bucket) for (const p of bucketPoints(series, bucket)) points.push(p);
    }
    return points;
  }

  function rebuildSeries(series) {
    series.start = null;
    series.width = 1;
    series.buckets = [];
    let low = Infinity;
    for (let row = 0; row < state.count; ++row) {
      if (series.valueOf(row) !== undefined) low = Math.min(low, col.number[row]);
    }
    if (low !== Infinity) series.start = low;
    for (let row = 0; row < state.count; ++row) addToSeries(series, row);
  }

  function tooltipCallbacks(layout) {
    return {
      title: function (items) {
        const row = items[0].raw.row;
        return frameName(row) + ': ' + frameSource(row);
      },
      label: function (item) {
        const row = item.raw.row;
        if (item.dataset.tavrikBad) {
          return statusOf(row) + (col.message[row] === null ? '' : ': ' + col.message[row]);
        }
        const series = layout.series[item.datasetIndex];
        return item.dataset.label + ': ' + formatValue(item.raw.y, series.digits || layout.digits);
      },
      footer: function () { return 'click: pictures'; }
    };
  }

  function makePlot(layout, container) {
    const datasets = layout.series.map(function (series) {
      return {
        label: series.label, data: [], yAxisID: series.rightAxis ? 'y2' : 'y',
        tavrikSeries: makeSeries(function (row) { return col[series.key][row]; }),
        borderColor: series.colour, backgroundColor: series.colour,
        borderWidth: 1.5, pointRadius: 2, pointHoverRadius: 4, spanGaps: false
      };
    });
    if (layout.badMarks) {
      datasets.push({
        label: 'failed or skipped', tavrikBad: true, showLine: false, data: [],
        tavrikSeries: makeSeries(function (row) { return statusOf(row) === 'ok' ? undefined : 0; }),
        pointStyle: 'crossRot', pointRadius: 5, pointHoverRadius: 7, borderWidth: 2,
        borderColor: colours.red, backgroundColor: colours.red
      });
    }
    const scales = Object.assign({
      x: { type: 'linear', title: { display: true, text: state.axis, padding: 0 },
           ticks: { precision: 0, maxRotation: 0 } }
    }, common.valueScales(layout));
    const options = common.plotOptions(layout, datasets.length, scales);
    options.onClick = function (event, elements, chart) {
      if (elements.length === 0) return;
      const first = elements[0];
      showFrame(chart.data.datasets[first.datasetIndex].data[first.index].row);
    };
    options.plugins.tooltip = { callbacks: tooltipCallbacks(layout) };
    options.plugins.decimation = { enabled: false };
    return new Chart(common.plotCanvas(layout, container), {
      type: 'line',
      data: { datasets: datasets },
      plugins: [badFrameBands],
      options: options
    });
  }

  function makePlots() {
    const section = document.getElementById('plots');
    section.append(common.legendNote('(click a point for its pictures)'));
    plotLayouts.forEach(function (layout) {
      const box = make('div', 'plot');
      section.append(box);
      charts.push(makePlot(layout, box));
    });
  }

  // Adds rows [from, count) to every series.
  function appendPoints(from) {
    for (const chart of charts) {
      for (const dataset of chart.data.datasets) {
        const series = dataset.tavrikSeries;
        for (let row = from; row < state.count; ++row) {
          if (!addToSeries(series, row)) {
            rebuildSeries(series);
            break;
          }
        }
      }
    }
  }

  const xRange = { low: Infinity, high: -Infinity, seen: 0 };  // over rows [0, seen)

  function refreshPlots() {
    const big = state.count > 400;
    let low = Infinity;
    let high = -Infinity;
    for (let row = xRange.seen; row < state.count; ++row) {
      xRange.low = Math.min(xRange.low, col.number[row]);
      xRange.high = Math.max(xRange.high, col.number[row]);
    }
    xRange.seen = state.count;
    low = xRange.low;
    high = xRange.high;
    if (low === Infinity) { low = 0; high = 1; }
    if (high <= low) { low -= 1; high += 1; }
    for (const chart of charts) {
      chart.options.scales.x.min = low;
      chart.options.scales.x.max = high;
      chart.options.scales.x.title.text = state.axis;
      for (const dataset of chart.data.datasets) {
        dataset.data = seriesPoints(dataset.tavrikSeries);
        if (dataset.tavrikBad) continue;
        dataset.borderWidth = big ? 1 : 1.5;
        dataset.pointRadius = big ? 0 : 2;
      }
      chart.update('none');
    }
  }

  // Every dataset made again from the columns, then drawn: what a page that
  // is opened over these rows does. Returns its time in ms.
  function redrawAll() {
    const start = performance.now();
    for (const chart of charts) {
      for (const dataset of chart.data.datasets) rebuildSeries(dataset.tavrikSeries);
    }
    xRange.low = Infinity;
    xRange.high = -Infinity;
    xRange.seen = 0;
    refreshPlots();
    table.order = [];
    for (let row = 0; row < state.count; ++row) table.order.push(row);
    if (table.sortKey !== null) table.order = sortRows(table.sortKey, table.descending);
    showPage(table.page);
    writeSummary();
    writeHeader();
    return performance.now() - start;
  }

  // ---- header and summary ------------------------------------------------

  const rangeText = common.rangeText;

  function writeHeader() {
    const box = document.getElementById('dataset');
    const files = state.fileList.map(function (file) { return file === null ? '(no file name)' : file; });
    const what = make('p');
    what.append(make('strong', null, state.count + ' ' + state.axis + (state.count === 1 ? '' : 's')),
                ' from ' + files.length + ' file' + (files.length === 1 ? '' : 's') +
                (files.length === 0 ? '' : ': '),
                files.length <= 3 ? files.join(', ') : files[0] + ', … , ' + files[files.length - 1]);
    const status = make('p');
    Object.keys(state.status).forEach(function (name, k) {
      const n = state.status[name];
      if (k > 0) status.append(' · ');
      status.append(make('span', name === 'ok' ? null : common.statusClass(name), name + ' ' + n));
    });
    const geometry = make('p', null, geometryKeys.map(function (entry) {
      return entry[3] + ' ' + rangeText(state.geometry[entry[0]], entry[1], entry[2]);
    }).join(' · '));
    const versions = make('p', 'muted', 'tavrik ' +
      (state.versions.length > 0 ? state.versions.join(', ') : 'version not given'));
    box.replaceChildren(what, status, geometry, versions);
    table.head.firstChild.textContent = state.axis;
  }

  function frameLink(row, text) {
    const link = make('a', null, text === undefined ? frameName(row) : text);
    link.href = '#n-' + col.number[row];
    link.title = frameSource(row);
    link.addEventListener('click', function (event) { event.preventDefault(); showFrame(row); });
    return link;
  }

  // Sorted rows as runs of numbers "3–7, 12", each end linked.
  function appendRuns(parent, rows, limit) {
    let shown = 0;
    for (let k = 0; k < rows.length && shown < limit; ++shown) {
      let end = k;
      while (end + 1 < rows.length && col.number[rows[end + 1]] === col.number[rows[end]] + 1) ++end;
      if (shown > 0) parent.append(', ');
      parent.append(frameLink(rows[k], String(col.number[rows[k]])));
      if (end > k) parent.append('–', frameLink(rows[end], String(col.number[rows[end]])));
      k = end + 1;
      if (shown + 1 === limit && k < rows.length) parent.append(', … (' + (rows.length - k) + ' more)');
    }
  }

  function writeSummary() {
    const list = document.getElementById('summary-list');
    const items = [];
    function ranked(label, rows) {
      const item = make('li', null, label + ': ');
      rows.forEach(function (row, k) {
        if (k > 0) item.append(', ');
        item.append(frameLink(row), ' (' + formatValue(finerLimit(row), 2) + ' Å)');
      });
      if (rows.length === 0) item.append('no frame has a resolution limit yet');
      items.push(item);
    }
    function frames(label, rows, none) {
      const item = make('li', null, rows.length === 0 ? none : label + ' (' + rows.length + '): ');
      appendRuns(item, rows, 40);
      items.push(item);
    }
    ranked('Best resolution', state.best);
    ranked('Worst resolution', state.worst);
    frames('Ice rings in', state.ice, 'No frame shows ice rings so far.');
    frames('No spot (blank?) in', state.blank, 'Every analysed frame so far has spots.');
    list.replaceChildren.apply(list, items);
  }

  // ---- table --------------------------------------------------------------

  // The number's heading follows the axis (see writeHeader).
  const tableColumns = common.tableColumns('number', 'preview');
  const table = { order: [], page: 0, sortKey: null, descending: false,
                  body: null, status: null, buttons: null, head: null };

  function pictureKind(row) {
    return col.preview[row] ? 'preview' : col.picture[row] ? 'spot' : null;
  }

  function tableCell(column, row) {
    const cell = make('td', column.text ? 'text' : null);
    if (column.key === 'picture') {
      const kind = pictureKind(row);
      if (kind !== null) {
        const img = make('img', 'thumb');
        img.loading = 'lazy';
        img.decoding = 'async';
        img.alt = kind + ' of ' + frameName(row);
        img.src = fileUrl(row, kind);
        cell.append(img);
      }
    } else if (column.key === 'status') {
      const status = statusOf(row);
      if (status !== 'ok') cell.className = 'text ' + common.statusClass(status);
      cell.textContent = status;
    } else {
      const value = col[column.key][row];
      if (column.key === 'file') cell.className = 'text file';
      cell.textContent = column.text ? (value === null ? '' : value) : formatValue(value, column.digits);
    }
    return cell;
  }

  function compareRows(key, descending) { return common.compareBy(col[key], descending); }

  function sortRows(key, descending) {
    const order = table.order.slice();
    order.sort(compareRows(key, descending));
    return order;
  }

  function pageCount() { return Math.max(1, Math.ceil(state.count / pageSize)); }

  // Table rows for order positions [first, last).
  function tableRows(first, last) {
    const fragment = document.createDocumentFragment();
    for (let k = first; k < last; ++k) {
      const row = table.order[k];
      const tr = make('tr');
      tr.id = 'n-' + col.number[row];
      tr.tavrikRow = row;
      if (row === state.selected) tr.className = 'current';
      for (const column of tableColumns) tr.append(tableCell(column, row));
      fragment.append(tr);
    }
    return fragment;
  }

  function showPage(page) {
    table.page = Math.min(Math.max(0, page), pageCount() - 1);
    const first = table.page * pageSize;
    table.body.replaceChildren(tableRows(first, Math.min(state.count, first + pageSize)));
    writePager();
  }

  function writePager() {
    const first = table.page * pageSize;
    const last = Math.min(state.count, first + pageSize);
    table.status.textContent = state.count === 0 ? 'no rows yet'
      : 'rows ' + (first + 1) + '–' + last + ' of ' + state.count;
    table.buttons.first.disabled = table.buttons.previous.disabled = table.page === 0;
    table.buttons.next.disabled = table.buttons.last.disabled = table.page === pageCount() - 1;
    table.pager.hidden = state.count <= pageSize;
  }

  // New rows [from, count): into the order, and onto the page shown when
  // they change it. A reader on the last page stays with the newest rows.
  function appendToTable(from) {
    const onLast = table.page === pageCountOf(from) - 1;
    let changed = false;
    const pageEnd = (table.page + 1) * pageSize;
    for (let row = from; row < state.count; ++row) {
      let at = table.order.length;
      if (table.sortKey !== null) {
        const compare = compareRows(table.sortKey, table.descending);
        at = insertionPoint(table.order, row, function (a, b) { return compare(a, b) < 0; });
        table.order.splice(at, 0, row);
      } else {
        table.order.push(row);
      }
      if (at < pageEnd) changed = true;
    }
    const shown = table.body.children.length;
    if (table.sortKey === null && onLast && pageCount() - 1 === table.page) {
      // The page shown only gains rows at its end.
      const first = table.page * pageSize + shown;
      table.body.append(tableRows(first, Math.min(state.count, table.page * pageSize + pageSize)));
      writePager();
    } else if (table.sortKey === null && onLast) {
      showPage(pageCount() - 1);
    } else if (changed) {
      showPage(table.page);
    } else {
      writePager();
    }
  }

  function pageCountOf(count) { return Math.max(1, Math.ceil(count / pageSize)); }

  function makeTable() {
    const element = make('table', 'frames');
    table.body = make('tbody');
    table.body.addEventListener('click', function (event) {
      const tr = event.target.closest('tr');
      if (tr && tr.tavrikRow !== undefined) showFrame(tr.tavrikRow);
    });
    const head = common.sortableHeadings(tableColumns, function (key, descending) {
      table.sortKey = key === 'number' && !descending ? null : key;
      table.descending = descending;
      table.order = [];
      for (let row = 0; row < state.count; ++row) table.order.push(row);
      if (table.sortKey !== null) table.order = sortRows(key, descending);
      showPage(0);
    });
    table.head = head;
    const thead = make('thead');
    thead.append(head);
    element.append(thead, table.body);
    const pager = common.makePager(table, function () { return pageCount() - 1; }, showPage);
    table.pager = pager;
    const scroller = make('div', 'table-scroll');
    scroller.append(element);
    document.getElementById('frames').append(pager, scroller);
    showPage(0);
  }

  // ---- the pictures of one frame -----------------------------------------

  function showFrame(row) {
    state.selected = row;
    const viewer = document.getElementById('viewer');
    const title = make('h2', null, frameName(row) + ': ' + frameSource(row) + ' — ' + statusOf(row));
    const pictures = make('div', 'pictures');
    [['preview', col.preview[row] ? 'preview' : col.picture[row] ? 'spot' : null],
     ['marked picture', col.picture[row] ? 'spot' : null]].forEach(function (entry) {
      const figure = make('figure');
      if (entry[1] !== null) {
        const link = make('a');
        link.href = fileUrl(row, entry[1]);
        link.target = '_blank';
        const img = make('img');
        img.alt = entry[0] + ' of ' + frameName(row);
        img.src = fileUrl(row, entry[1]);
        link.append(img);
        figure.append(link);
      } else {
        figure.append(make('p', 'muted', 'no ' + entry[0] + ' was written'));
      }
      figure.append(make('figcaption', null, entry[0] +
        (entry[0] === 'preview' && entry[1] === 'spot' ? ' (none: marked picture)' : '')));
      pictures.append(figure);
    });
    const links = make('p');
    if (col.log[row]) {
      const log = make('a', null, 'log');
      log.href = fileUrl(row, 'log');
      log.target = '_blank';
      links.append(log);
    }
    const close = make('button', null, 'close');
    close.type = 'button';
    close.addEventListener('click', function () { viewer.hidden = true; state.selected = null; });
    links.append(' ', close);
    viewer.replaceChildren(title, pictures, links);
    viewer.hidden = false;
    for (const tr of table.body.children) tr.classList.toggle('current', tr.tavrikRow === row);
    if (viewer.getBoundingClientRect().top < 0) viewer.scrollIntoView({ block: 'nearest' });
  }

  // A link "#n-NUMBER" opens with that frame's pictures shown.
  function showFrameFromHash() {
    const match = /^#n-(\d+)$/.exec(location.hash);
    if (!match) return;
    const number = Number(match[1]);
    for (let row = 0; row < state.count; ++row) {
      if (col.number[row] === number) return showFrame(row);
    }
  }

  // ---- fetching ------------------------------------------------------------

  const live = { updates: 0, lastUpdateMs: null, failures: 0 };
  window.tavrikLive = { redrawAll: redrawAll, state: state, live: live };

  function setLiveState(text, bad) {
    const line = document.getElementById('live-state');
    line.textContent = text;
    line.className = bad ? 'status-bad' : 'muted';
  }

  // Draws rows [from, count): appended where the page allows it, all again
  // after a renumbering.
  function drawNewRows(from, renumbered) {
    const start = performance.now();
    if (renumbered) {
      renumberAll();
      redrawAll();
    } else {
      appendPoints(from);
      refreshPlots();
      appendToTable(from);
      writeSummary();
      writeHeader();
    }
    live.lastUpdateMs = performance.now() - start;
    live.updates += 1;
    const root = document.documentElement;
    root.setAttribute('data-rows', String(state.count));
    root.setAttribute('data-update-ms', live.lastUpdateMs.toFixed(1));
    root.setAttribute('data-updates', String(live.updates));
  }

  let drawnUpTo = 0;
  let renumberPending = false;

  function takeRows(rows) {
    for (const data of rows) {
      if (data === null || typeof data !== 'object' || Array.isArray(data)) continue;
      if (!addRow(data)) renumberPending = true;
    }
  }

  let held = 0;  // rows the server held at its last reply

  function poll() {
    fetch('/rows?from=' + state.count, { cache: 'no-store' })
      .then(function (response) {
        if (!response.ok) throw new Error('the server answered ' + response.status);
        held = Number(response.headers.get('X-Rows-Held'));
        return response.json();
      })
      .then(function (rows) {
        if (!Array.isArray(rows)) throw new Error('the server sent no list of rows');
        live.failures = 0;
        takeRows(rows);
        const more = rows.length > 0 && state.count < held;
        if (!more && state.count > drawnUpTo) {
          const first = drawnUpTo === 0;
          drawNewRows(drawnUpTo, renumberPending);
          drawnUpTo = state.count;
          renumberPending = false;
          if (first) showFrameFromHash();
        }
        setLiveState('live: ' + state.count + ' rows, last asked ' + new Date().toLocaleTimeString(), false);
        setTimeout(poll, more ? 0 : pollMs);
      })
      .catch(function (error) {
        live.failures += 1;
        setLiveState('the server does not answer (' + error.message + '); trying again', true);
        setTimeout(poll, pollMs * Math.min(10, live.failures));
      });
  }

  function start() {
    makePlots();
    makeTable();
    writeHeader();
    writeSummary();
    document.documentElement.setAttribute('data-rows', '0');
    document.documentElement.setAttribute('data-ready', '1');
    poll();
  }

  document.addEventListener('DOMContentLoaded', start);
})();
