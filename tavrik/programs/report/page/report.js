// The report page's script: reads the embedded data block, draws the plots
// with Chart.js (all against one x axis), then writes the header, the
// summary and the table of frames. Every text from the data goes into the
// page as text nodes or attribute values, never as markup.
(function () {
  'use strict';

  const data = JSON.parse(document.getElementById('tavrik-data').textContent);
  const col = data.columns;
  const count = data.count;
  const axisName = data.axis;
  const rowOf = new Map();
  col.number.forEach(function (number, row) { rowOf.set(number, row); });

  const common = window.tavrikCommon;
  const colours = common.colours;
  const markFill = common.markFill;
  const make = common.make;
  const formatValue = common.formatValue;

  // ---- small helpers ------------------------------------------------------

  function frameName(row) {
    return axisName + ' ' + col.number[row];
  }

  // The file (and frame of a stack) behind a plotted number.
  function frameSource(row) {
    const file = col.file[row] === null ? '(no file name)' : col.file[row];
    return col.frame[row] === null ? file : file + ', frame ' + col.frame[row];
  }

  function statusOf(row) {
    return col.status[row] === null ? 'missing' : col.status[row];
  }

  // A link to the frame's marked picture, or to its table row without one.
  function frameLink(row, text) {
    const link = make('a', null, text === undefined ? frameName(row) : text);
    const picture = col.picture[row];
    link.setAttribute('href', picture !== null ? picture : '#n-' + col.number[row]);
    link.title = frameSource(row) + (picture !== null ? ' (marked picture)' : '');
    if (picture === null) {
      link.addEventListener('click', function () { revealFrame(col.number[row]); });
    }
    return link;
  }

  // Sorted numbers as runs "3–7, 12", each end linked.
  function appendRuns(parent, numbers, limit) {
    let shown = 0;
    for (let k = 0; k < numbers.length && shown < limit; ++shown) {
      let end = k;
      while (end + 1 < numbers.length && numbers[end + 1] === numbers[end] + 1) ++end;
      if (shown > 0) parent.append(', ');
      parent.append(frameLink(rowOf.get(numbers[k]), String(numbers[k])));
      if (end > k) {
        parent.append('–');
        parent.append(frameLink(rowOf.get(numbers[end]), String(numbers[end])));
      }
      k = end + 1;
      if (shown + 1 === limit && k < numbers.length) {
        parent.append(', … (' + (numbers.length - k) + ' more)');
      }
    }
  }

  // ---- plots --------------------------------------------------------------

  const badRows = [];
  for (let row = 0; row < count; ++row) {
    if (statusOf(row) !== 'ok') badRows.push(row);
  }

  function points(key) {
    const values = col[key];
    const list = new Array(count);
    for (let row = 0; row < count; ++row) {
      list[row] = { x: col.number[row], y: values[row], row: row };
    }
    return list;
  }

  // Failed and skipped frames as bands across the plot area, where they fall.
  const badFrameBands = {
    id: 'tavrikBadFrames',
    beforeDatasetsDraw: function (chart) {
      if (badRows.length === 0) return;
      const area = chart.chartArea;
      const x = chart.scales.x;
      const ctx = chart.ctx;
      const width = Math.max(1, Math.abs(x.getPixelForValue(1) - x.getPixelForValue(0)));
      ctx.save();
      // A band at either end of the axis is cut at the plot's edge.
      ctx.beginPath();
      ctx.rect(area.left, area.top, area.right - area.left, area.bottom - area.top);
      ctx.clip();
      for (const row of badRows) {
        const px = x.getPixelForValue(col.number[row]);
        if (px < area.left - width || px > area.right + width) continue;
        ctx.fillStyle = markFill[statusOf(row)] || markFill.failed;
        ctx.fillRect(px - width / 2, area.top, width, area.bottom - area.top);
      }
      ctx.restore();
    }
  };

  const drawn = new Set();
  let plotCount = 0;
  const renderClock = {
    id: 'tavrikRenderClock',
    afterRender: function (chart) {
      if (drawn.has(chart)) return;
      drawn.add(chart);
      if (drawn.size === plotCount) {
        const ms = performance.now();
        window.tavrikRenderedMs = ms;
        document.documentElement.setAttribute('data-rendered-ms', ms.toFixed(1));
      }
    }
  };

  const numbers = col.number;
  const xMin = count > 0 ? numbers[0] : 0;
  const xMax = count > 0 ? numbers[count - 1] : 1;
  const xRange = xMax > xMin ? [xMin, xMax] : [xMin - 1, xMax + 1];

  const plotLayouts = common.plotLayouts;

  function tooltipCallbacks(layout) {
    return {
      title: function (items) {
        const row = items[0].raw.row;
        return frameName(row) + ': ' + frameSource(row);
      },
      label: function (item) {
        const row = item.raw.row;
        if (item.dataset.tavrikBad) {
          const message = col.message[row];
          return statusOf(row) + (message === null ? '' : ': ' + message);
        }
        const series = layout.series[item.datasetIndex];
        return item.dataset.label + ': ' + formatValue(item.raw.y, series.digits || layout.digits);
      },
      footer: function (items) {
        return col.picture[items[0].raw.row] !== null ? 'click: marked picture' : '';
      }
    };
  }

  function openPicture(event, elements, chart) {
    if (elements.length === 0) return;
    const first = elements[0];
    const row = chart.data.datasets[first.datasetIndex].data[first.index].row;
    if (col.picture[row] !== null) window.open(col.picture[row], '_blank');
  }

  function makePlot(layout, container) {
    const big = count > 400;
    const datasets = layout.series.map(function (series) {
      return {
        label: series.label, data: points(series.key), yAxisID: series.rightAxis ? 'y2' : 'y',
        borderColor: series.colour, backgroundColor: series.colour,
        borderWidth: big ? 1 : 1.5, pointRadius: big ? 0 : 2, pointHoverRadius: 4,
        spanGaps: false
      };
    });
    if (layout.badMarks && badRows.length > 0) {
      datasets.push({
        label: 'failed or skipped', tavrikBad: true, showLine: false,
        data: badRows.map(function (row) { return { x: col.number[row], y: 0, row: row }; }),
        pointStyle: 'crossRot', pointRadius: 5, pointHoverRadius: 7, borderWidth: 2,
        borderColor: colours.red, backgroundColor: colours.red
      });
    }
    const scales = Object.assign({
      x: { type: 'linear', min: xRange[0], max: xRange[1],
           title: { display: true, text: axisName, padding: 0 },
           ticks: { precision: 0, maxRotation: 0 } }
    }, common.valueScales(layout));
    const options = common.plotOptions(layout, datasets.length, scales);
    options.onClick = openPicture;
    options.onHover = function (event, elements, chart) {
      const row = elements.length > 0
        ? chart.data.datasets[elements[0].datasetIndex].data[elements[0].index].row : null;
      chart.canvas.style.cursor = row !== null && col.picture[row] !== null ? 'pointer' : '';
    };
    options.plugins.tooltip = { callbacks: tooltipCallbacks(layout) };
    options.plugins.decimation = { enabled: true, algorithm: 'min-max' };
    return new Chart(common.plotCanvas(layout, container), {
      type: 'line',
      data: { datasets: datasets },
      plugins: [badFrameBands, renderClock],
      options: options
    });
  }

  function drawPlots() {
    const section = document.getElementById('plots');
    if (badRows.length > 0) {
      section.append(common.legendNote('(marked across every plot; hover the crosses for why)'));
    }
    const charts = [];
    const containers = plotLayouts.map(function (layout) {
      const box = make('div', 'plot');
      section.append(box);
      return box;
    });
    plotCount = plotLayouts.length;
    plotLayouts.forEach(function (layout, k) { charts.push(makePlot(layout, containers[k])); });
    return charts;
  }

  // How much of each plot's area holds its first series' colour (a plot
  // that drew no line has none), what was drawn right of the plots' areas,
  // requests that left the page, thumbnails shown. Only on request (#check),
  // for tests.
  function measureInk(charts) {
    const ink = charts.map(function (chart) {
      const area = chart.chartArea;
      const ratio = chart.currentDevicePixelRatio;
      const colour = chart.data.datasets[0].borderColor;
      const want = [1, 3, 5].map(function (at) { return parseInt(colour.substr(at, 2), 16); });
      const pixels = chart.ctx.getImageData(area.left * ratio, area.top * ratio,
        (area.right - area.left) * ratio, (area.bottom - area.top) * ratio).data;
      let found = 0;
      for (let p = 0; p < pixels.length; p += 4) {
        if (pixels[p + 3] > 200 && Math.abs(pixels[p] - want[0]) < 40 &&
            Math.abs(pixels[p + 1] - want[1]) < 40 && Math.abs(pixels[p + 2] - want[2]) < 40) {
          ++found;
        }
      }
      return found;
    });
    document.documentElement.setAttribute('data-plot-ink', ink.join(','));
    // Pixels of a failure band (its translucent red alone) right of a plot's
    // area, between its top and bottom: a band that ran past the plot's edge.
    const overflow = charts.reduce(function (sum, chart) {
      const area = chart.chartArea;
      const ratio = chart.currentDevicePixelRatio;
      const top = Math.ceil(area.top * ratio);
      const height = Math.floor((area.bottom - area.top) * ratio);
      const right = Math.ceil(area.right * ratio) + 1;
      const width = chart.canvas.width - right;
      if (width <= 0 || height <= 0) return sum;
      const pixels = chart.ctx.getImageData(right, top, width, height).data;
      let drawn = 0;
      for (let p = 0; p < pixels.length; p += 4) {
        if (Math.abs(pixels[p + 3] - 71) < 10 && pixels[p] > 150 && pixels[p + 1] < 90) ++drawn;
      }
      return sum + drawn;
    }, 0);
    document.documentElement.setAttribute('data-band-overflow', String(overflow));
    const remote = performance.getEntriesByType('resource').filter(function (entry) {
      return !/^(file|data):/.test(entry.name);
    });
    document.documentElement.setAttribute('data-remote-requests', String(remote.length));
    window.addEventListener('load', function () {
      const shown = Array.from(document.querySelectorAll('img.thumb')).filter(function (img) {
        return img.complete && img.naturalWidth > 0;
      });
      document.documentElement.setAttribute('data-thumbnails-shown', String(shown.length));
    });
  }

  // ---- header -------------------------------------------------------------

  const rangeText = common.rangeText;

  function writeHeader() {
    const header = data.header;
    const box = document.getElementById('dataset');
    const files = [];
    const seen = new Set();
    for (const file of col.file) {
      if (!seen.has(file)) { seen.add(file); files.push(file === null ? '(no file name)' : file); }
    }
    const what = make('p');
    what.append(make('strong', null, header.frames + ' ' + axisName + (header.frames === 1 ? '' : 's')),
                ' from ' + header.files + ' file' + (header.files === 1 ? '' : 's') + ': ');
    what.append(files.length <= 3 ? files.join(', ')
                                  : files[0] + ', … , ' + files[files.length - 1]);
    box.append(what);

    const status = make('p');
    Object.keys(header.status).forEach(function (name, k) {
      const n = header.status[name];
      const part = make('span', n > 0 && name !== 'ok' ? common.statusClass(name) : null,
                        name + ' ' + n);
      if (k > 0) status.append(' · ');
      status.append(part);
    });
    box.append(status);

    if (header.problems.length > 0) {
      const list = make('ul', 'problems');
      for (const problem of header.problems) {
        const item = make('li');
        item.append(make('span', common.statusClass(problem.status), problem.status),
                    (problem.message === null ? '' : ': ' + problem.message) + ' (' +
                    problem.count + '): ');
        appendRuns(item, problem.numbers, 20);
        list.append(item);
      }
      box.append(list);
    }

    const g = header.geometry;
    box.append(make('p', null,
      'pixel ' + rangeText(g.pixel_size_mm, 4, 'mm') +
      ' · distance ' + rangeText(g.distance_mm, 2, 'mm') +
      ' · wavelength ' + rangeText(g.wavelength_a, 4, 'Å') +
      ' · beam x ' + rangeText(g.beam_x_mm, 2, 'mm') +
      ', y ' + rangeText(g.beam_y_mm, 2, 'mm') +
      ' · overload ' + rangeText(g.overload, 0, '')));
    box.append(make('p', 'muted', 'tavrik ' +
      (header.tavrik_versions.length > 0 ? header.tavrik_versions.join(', ') : 'version not given')));
  }

  // ---- summary ------------------------------------------------------------

  function finerLimit(row) {
    const limits = [col.resolution_1[row], col.resolution_2[row]].filter(function (v) {
      return v !== null;
    });
    return Math.min.apply(null, limits);
  }

  function writeSummary() {
    const summary = data.summary;
    const list = make('ul');
    function ranked(label, numbers) {
      const item = make('li', null, label + ': ');
      numbers.forEach(function (number, k) {
        const row = rowOf.get(number);
        if (k > 0) item.append(', ');
        item.append(frameLink(row), ' (' + formatValue(finerLimit(row), 2) + ' Å)');
      });
      if (numbers.length === 0) item.append('no frame has a resolution limit');
      list.append(item);
    }
    function frames(label, numbers, none) {
      const item = make('li', null, numbers.length === 0 ? none
                                                         : label + ' (' + numbers.length + '): ');
      appendRuns(item, numbers, 40);
      list.append(item);
    }
    ranked('Best resolution', summary.best);
    ranked('Worst resolution', summary.worst);
    frames('Ice rings in', summary.ice, 'No frame shows ice rings.');
    frames('No spot (blank?) in', summary.blank, 'Every analysed frame has spots.');
    const section = document.getElementById('summary');
    section.append(list);
    section.append(make('p', 'hint', 'Resolution ranked by ' + summary.ranked_by +
                        '; frame links open the marked picture where one was written.'));
  }

  // ---- table --------------------------------------------------------------

  const tableColumns = common.tableColumns(axisName, 'marked').filter(function (c) {
    return c.key !== 'frame' || col.frame.some(function (v) { return v !== null; });
  });

  function tableCell(column, row) {
    const value = col[column.key][row];
    const cell = make('td', column.text ? 'text' : null);
    if (column.key === 'picture') {
      // The small picture is the preview where there is one; the link
      // opens the marked picture (or the preview when there is none).
      const thumbnail = col.thumbnail[row];
      if (thumbnail !== null) {
        const link = make('a');
        link.setAttribute('href', value !== null ? value : thumbnail);
        link.setAttribute('target', '_blank');
        const img = make('img', 'thumb');
        img.loading = 'lazy';
        img.decoding = 'async';
        img.alt = (thumbnail !== value ? 'preview of ' : 'marked picture of ') + frameName(row);
        img.setAttribute('src', thumbnail);
        link.append(img);
        cell.append(link);
      }
    } else if (column.key === 'file') {
      cell.className = 'text file';
      cell.textContent = value === null ? '' : value;
    } else if (column.key === 'status') {
      const status = statusOf(row);
      if (status !== 'ok') cell.className = 'text ' + common.statusClass(status);
      cell.textContent = status;
    } else {
      cell.textContent = column.text ? (value === null ? '' : value) : formatValue(value, column.digits);
    }
    return cell;
  }

  // Null last whichever the direction; ties keep plot order.
  function sortRows(key, descending) {
    const order = [];
    for (let row = 0; row < count; ++row) order.push(row);
    order.sort(common.compareBy(col[key], descending));
    return order;
  }

  // The table shows one page of rows at a time: laying out ten thousand
  // rows would hold the whole page up for seconds.
  const pageSize = 200;
  const table = { order: [], page: 0, body: null, status: null, buttons: null };

  function pageCount() { return Math.max(1, Math.ceil(count / pageSize)); }

  function showPage(page) {
    table.page = Math.min(Math.max(0, page), pageCount() - 1);
    const first = table.page * pageSize;
    const last = Math.min(count, first + pageSize);
    const fragment = document.createDocumentFragment();
    for (let k = first; k < last; ++k) {
      const row = table.order[k];
      const tr = make('tr');
      tr.id = 'n-' + col.number[row];
      for (const column of tableColumns) tr.append(tableCell(column, row));
      fragment.append(tr);
    }
    table.body.replaceChildren(fragment);
    table.status.textContent = count === 0 ? 'no rows'
      : 'rows ' + (first + 1) + '–' + last + ' of ' + count;
    table.buttons.first.disabled = table.buttons.previous.disabled = table.page === 0;
    table.buttons.next.disabled = table.buttons.last.disabled = table.page === pageCount() - 1;
  }

  // Brings a frame's row onto the page and into view (links to "#n-NUMBER").
  function revealFrame(number) {
    const row = rowOf.get(number);
    if (row === undefined) return;
    showPage(Math.floor(table.order.indexOf(row) / pageSize));
    const tr = document.getElementById('n-' + number);
    if (tr === null) return;
    tr.classList.add('current');
    tr.scrollIntoView({ block: 'center' });
  }

  function revealFromHash() {
    const match = /^#n-(\d+)$/.exec(location.hash);
    if (match) revealFrame(Number(match[1]));
  }

  function writeTable() {
    const element = make('table', 'frames');
    table.body = make('tbody');
    for (let row = 0; row < count; ++row) table.order.push(row);
    const head = common.sortableHeadings(tableColumns, function (key, descending) {
      table.order = sortRows(key, descending);
      showPage(0);
    });
    const thead = make('thead');
    thead.append(head);
    element.append(thead, table.body);
    const pager = common.makePager(table, function () { return pageCount() - 1; }, showPage);
    if (count <= pageSize) pager.hidden = true;
    const scroller = make('div', 'table-scroll');
    scroller.append(element);
    document.getElementById('frames').append(pager, scroller);
    showPage(0);
    window.addEventListener('hashchange', revealFromHash);
    revealFromHash();
  }

  // ---- the page -----------------------------------------------------------

  writeHeader();
  const charts = drawPlots();
  writeSummary();
  writeTable();
  if (location.hash === '#check') measureInk(charts);
  document.documentElement.setAttribute('data-ready', '1');
})();
