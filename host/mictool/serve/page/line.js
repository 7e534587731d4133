// The line's dashboard: draws what mictool computed from the results store (/api/line), the same
// figures as `mictool results`. Nothing here counts or estimates anything: it places the numbers
// it is given. It asks again every few seconds and changes nothing.
'use strict';

const REFRESH_MS = 3000;
const SVG = 'http://www.w3.org/2000/svg';

function $(id) { return document.getElementById(id); }

function el(tag, attrs, text) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

// An SVG emptied and sized to the box it is laid out in; returns its width and height.
function canvas(svg, height) {
  while (svg.firstChild) svg.removeChild(svg.firstChild);
  const box = svg.getBoundingClientRect();
  const w = Math.max(40, Math.floor(box.width));
  const h = height || Math.max(40, Math.floor(box.height));
  svg.setAttribute('viewBox', `0 0 ${w} ${h}`);
  svg.setAttribute('width', w);
  svg.setAttribute('height', h);
  return [w, h];
}

function fixed(v, digits) {
  return v === null || v === undefined ? 'n/a' : Number(v).toFixed(digits);
}

function figure(v) {
  return v === null || v === undefined ? '' : Number(v).toPrecision(4).replace(/\.?0+$/, '');
}

// Yield bars (0 to 100 %) of groups: upright for hours, with their labels below.
function drawYieldBars(svg, groups, label) {
  const [w, h] = canvas(svg);
  if (groups.length === 0) {
    svg.appendChild(el('text', { x: 8, y: 20 }, 'no runs'));
    return;
  }
  const top = 16, bottom = h - 30, left = 30;
  const slot = (w - left) / groups.length;
  for (const p of [0, 50, 100]) {
    const y = bottom - (bottom - top) * p / 100;
    svg.appendChild(el('line', { x1: left, x2: w, y1: y, y2: y, class: 'axis' }));
    svg.appendChild(el('text', { x: 2, y: y + 4 }, `${p}%`));
  }
  groups.forEach((g, i) => {
    const x = left + i * slot;
    const bar = (bottom - top) * g.yield_percent / 100;
    const rect = el('rect', {
      x: x + slot * 0.12, y: bottom - bar, width: slot * 0.76, height: Math.max(bar, 0),
      class: g.runs === 0 ? 'muted' : 'bin',
    });
    rect.appendChild(el('title', {}, `${g.name}: ${g.passed} of ${g.runs} passed ` +
                        `(${fixed(g.yield_percent, 1)} %), ${g.aborted} aborted`));
    const group = el('g', { class: 'group', 'data-name': g.name, 'data-runs': g.runs,
                             'data-passed': g.passed, 'data-yield': g.yield_percent });
    group.appendChild(rect);
    if (slot > 22) {
      group.appendChild(el('text', { x: x + slot / 2, y: bottom - bar - 3, 'text-anchor': 'middle',
                                     class: 'value' }, `${Math.round(g.yield_percent)}`));
    }
    group.appendChild(el('text', { x: x + slot / 2, y: bottom + 13, 'text-anchor': 'middle' },
                         label(g, i)));
    group.appendChild(el('text', { x: x + slot / 2, y: bottom + 26, 'text-anchor': 'middle' },
                         `${g.runs}`));
    svg.appendChild(group);
  });
}

// Horizontal bars, longest first, each with its name and count.
function drawCountBars(svg, rows) {
  const [w, h] = canvas(svg);
  if (rows.length === 0) {
    svg.appendChild(el('text', { x: 8, y: 20 }, 'no failures'));
    return;
  }
  const shown = rows.slice(0, Math.max(1, Math.floor(h / 22)));
  const most = Math.max(...shown.map(r => r.runs));
  const left = Math.min(170, w * 0.5), row = Math.min(24, h / shown.length);
  shown.forEach((r, i) => {
    const y = i * row;
    const g = el('g', { class: 'failure', 'data-name': r.first_failure, 'data-runs': r.runs });
    g.appendChild(el('text', { x: left - 6, y: y + row * 0.65, 'text-anchor': 'end',
                               class: 'value' }, r.first_failure));
    const width = (w - left - 40) * r.runs / most;
    g.appendChild(el('rect', { x: left, y: y + row * 0.15, width, height: row * 0.7,
                               class: 'bad' }));
    g.appendChild(el('text', { x: left + width + 5, y: y + row * 0.65, class: 'value' },
                     `${r.runs}`));
    svg.appendChild(g);
  });
}

// A histogram: bins between its edges, values beyond the range as grey bars at the ends, the
// limits as red lines.
function drawHistogram(svg, hist, height) {
  const [w, h] = canvas(svg, height);
  const n = hist.counts.length;
  const lo = hist.first_edge - 1.5 * hist.width, hi = hist.first_edge + (n + 1.5) * hist.width;
  const x = v => (v - lo) / (hi - lo) * w;
  const most = Math.max(1, hist.below, hist.above, ...hist.counts);
  const bar = (at, count, cls) => {
    const height = (h - 2) * count / most;
    svg.appendChild(el('rect', { x: x(at) + 0.5, y: h - height, class: cls, height,
                                 width: Math.max(1, x(at + hist.width) - x(at) - 1) }));
  };
  hist.counts.forEach((c, i) => { if (c > 0) bar(hist.first_edge + i * hist.width, c, 'bin'); });
  if (hist.below > 0) bar(hist.first_edge - 1.5 * hist.width, hist.below, 'muted');
  if (hist.above > 0) bar(hist.first_edge + n * hist.width + 0.5 * hist.width, hist.above, 'muted');
  for (const limit of [hist.min, hist.max]) {
    if (limit !== null) {
      svg.appendChild(el('line', { x1: x(limit), x2: x(limit), y1: 0, y2: h, class: 'limit' }));
    }
  }
  svg.appendChild(el('title', {}, `${hist.n} runs, limits ${figure(hist.min)} to ` +
                     `${figure(hist.max)} ${hist.unit}`));
}

// An individuals chart: the values in run order, the centre line and control limits, every
// point that completes a rule ringed in red.
function drawControlChart(svg, chart, height) {
  const [w, h] = canvas(svg, height);
  const values = chart.points.map(p => p.value);
  const low = Math.min(chart.lower, ...values), high = Math.max(chart.upper, ...values);
  const pad = high > low ? (high - low) * 0.08 : 0.5;
  const y = v => h - 2 - (v - low + pad) / (high - low + 2 * pad) * (h - 4);
  const x = i => 4 + i * (w - 8) / Math.max(1, values.length - 1);
  for (const [v, cls] of [[chart.center, 'center'], [chart.lower, 'control'],
                          [chart.upper, 'control']]) {
    svg.appendChild(el('line', { x1: 0, x2: w, y1: y(v), y2: y(v), class: cls }));
  }
  svg.appendChild(el('polyline', {
    class: 'trace', points: values.map((v, i) => `${x(i)},${y(v)}`).join(' ') }));
  const index = new Map(chart.points.map((p, i) => [p.run, i]));
  for (const v of chart.violations) {
    const i = index.get(v.run);
    const ring = el('circle', { cx: x(i), cy: y(values[i]), r: 3.5, class: 'violation' });
    ring.appendChild(el('title', {}, `run ${v.run}: rule ${v.rule}, ${v.text}, ${v.side}`));
    svg.appendChild(ring);
  }
}

function cell(row, text, cls) {
  const td = document.createElement('td');
  td.textContent = text;
  if (cls) td.className = cls;
  row.appendChild(td);
  return td;
}

function indexCell(row, v) {
  cell(row, fixed(v, 2), v === null ? 'na' : v < 1.33 ? 'low' : 'ok');
}

function pictureCell(row, width, height, draw) {
  const td = cell(row, '', 'picture');
  const svg = el('svg', { width, height });
  svg.style.width = `${width}px`;
  svg.style.height = `${height}px`;
  td.appendChild(svg);
  return () => draw(svg);
}

// One row per quantity: its capability (from the yield), its histogram and its control chart.
function drawQuantities(yieldFigures, quantities) {
  const body = $('quantities');
  body.textContent = '';
  const capability = new Map(yieldFigures.quantities.map(q => [`${q.quantity}|${q.unit}`, q]));
  const drawings = [];
  // The pictures share the section's height, between a strip and a panel.
  const section = document.querySelector('.quantities');
  const free = section.clientHeight - section.querySelector('thead').offsetHeight -
               section.querySelector('h2').offsetHeight - 24;
  const height = Math.max(36, Math.min(90, Math.floor(free / Math.max(1, quantities.length)) - 6));
  for (const { histogram, chart } of quantities) {
    const q = capability.get(`${histogram.quantity}|${histogram.unit}`);
    const row = document.createElement('tr');
    row.dataset.quantity = histogram.quantity;
    const name = cell(row, histogram.quantity);
    name.appendChild(Object.assign(document.createElement('span'),
                                   { className: 'unit', textContent: ` ${histogram.unit}` }));
    cell(row, `${histogram.n}`);
    cell(row, q ? figure(q.mean) : '');
    cell(row, q ? figure(q.sigma_within) : '');
    cell(row, `${figure(histogram.min)}..${figure(histogram.max)}`);
    indexCell(row, q ? q.cp : null);
    indexCell(row, q ? q.cpk : null);
    cell(row, q && q.cpk_95[0] !== null ? `${fixed(q.cpk_95[0], 2)}..${fixed(q.cpk_95[1], 2)}`
                                        : 'n/a', q && q.cpk_95[0] !== null ? '' : 'na');
    indexCell(row, q ? q.ppk : null);
    drawings.push(pictureCell(row, 190, height, svg => drawHistogram(svg, histogram, height)));
    if (chart) {
      drawings.push(pictureCell(row, 270, height, svg => drawControlChart(svg, chart, height)));
      const rules = [...new Set(chart.violations.map(v => v.rule))].sort();
      const td = cell(row, rules.length ? `${chart.violations.length}: rule ${rules.join(', ')}`
                                        : 'none', rules.length ? 'rules' : 'rules none');
      td.dataset.violations = chart.violations.length;
    } else {
      cell(row, 'one run', 'na');
      cell(row, '', 'na');
    }
    body.appendChild(row);
  }
  for (const draw of drawings) draw();
}

function setTotal(id, text, value) {
  $(id).textContent = text;
  $(id).dataset.value = value;
}

function draw(s) {
  const y = s.yield;
  setTotal('runs', `${y.runs}`, y.runs);
  setTotal('yield', `${fixed(y.yield_percent, 1)} %`, y.yield_percent);
  setTotal('first-pass', `${fixed(y.first_pass_percent, 1)} %`, y.first_pass_percent);
  setTotal('final', `${fixed(y.final_percent, 1)} %`, y.final_percent);
  setTotal('aborted', `${y.aborted}`, y.aborted);
  setTotal('spool', `${s.spool_waiting}`, s.spool_waiting);
  // "2025-01-31T12" shown as its hour, with the day where it changes.
  drawYieldBars($('by-hour'), s.by_hour, (g, i) => {
    const day = g.name.slice(5, 10), hour = g.name.slice(11, 13);
    return i === 0 || s.by_hour[i - 1].name.slice(5, 10) !== day ? `${day} ${hour}h` : `${hour}h`;
  });
  drawYieldBars($('by-station'), s.by_station, g => g.name);
  drawCountBars($('pareto'), y.pareto);
  drawQuantities(y, s.quantities);
}

function setState(state, text) {
  $('state').className = `state ${state}`;
  $('state').dataset.state = state;
  $('state').textContent = text;
  document.body.classList.toggle('stale', state === 'lost');
}

let shown = '';

async function refresh() {
  let text;
  try {
    const response = await fetch('/api/line', { cache: 'no-store' });
    if (response.status === 404) {
      setState('lost', 'no store');
      $('error').hidden = false;
      $('error').textContent = 'this server was started without a results store (--db)';
      return;
    }
    text = await response.text();
  } catch (e) {
    setState('lost', 'server gone');
    return;
  }
  const s = JSON.parse(text);
  $('error').hidden = s.state !== 'error';
  if (s.state === 'error') {
    $('error').textContent = s.error;
    setState('lost', 'store unreadable');
    return;
  }
  if (s.state !== 'ok') {
    setState('waiting', 'reading the store');
    return;
  }
  setState('live', 'live');
  $('read').textContent = `read ${s.read_utc.replace('T', ' ').replace('Z', ' UTC')}, ` +
                          `latest run ${s.latest_run || 'none'}`;
  if (text !== shown) {
    shown = text;
    draw(s);
  }
}

refresh();
setInterval(refresh, REFRESH_MS);
window.addEventListener('resize', () => { shown = ''; refresh(); });
