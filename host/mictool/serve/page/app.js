// The live page: draws what mictool serve sends. Every number is computed by mictool; the page
// only chooses what to show and in which units.
'use strict';

const $ = (id) => document.getElementById(id);

const view = { log: false, average: false, peakHold: false, frozen: false, units: 'percent' };
let lastResult = null;

const METER_FLOOR_DB = -80;
const SPECTRUM_FLOOR_DB = -140;
const FULL_SCALE = 32768;

Chart.defaults.color = '#8b96a5';
Chart.defaults.borderColor = '#2c333d';
Chart.defaults.font.family = '"DejaVu Sans", "Liberation Sans", sans-serif';

// Vertical lines with labels: the fundamental, its harmonics and the band's edges.
const markerPlugin = {
  id: 'markers',
  afterDatasetsDraw(chart, _args, options) {
    const { ctx, chartArea, scales } = chart;
    ctx.save();
    for (const line of options.lines || []) {
      const x = scales.x.getPixelForValue(line.x);
      if (!(x >= chartArea.left && x <= chartArea.right)) continue;
      ctx.strokeStyle = line.color;
      ctx.fillStyle = line.color;
      ctx.setLineDash(line.dash || []);
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(x, chartArea.top);
      ctx.lineTo(x, chartArea.bottom);
      ctx.stroke();
      ctx.font = '11px "DejaVu Sans", sans-serif';
      ctx.textAlign = 'center';
      const y = line.bottom ? chartArea.bottom - 4 : chartArea.top + 11;
      const half = ctx.measureText(line.label).width / 2 + 2;
      ctx.fillText(line.label, Math.min(Math.max(x, chartArea.left + half), chartArea.right - half), y);
    }
    ctx.restore();
  },
};

// Round frequencies for the axis: every 250 Hz on a linear axis, 1-2-5 steps on a logarithmic one.
const LINEAR_TICKS_HZ = [0, 250, 500, 750, 1000, 1250, 1500, 1750, 2000, 2250, 2500, 2750, 3000];
const LOG_TICKS_HZ = [20, 50, 100, 200, 500, 1000, 2000, 3000];

function frequencyTicks(axis) {
  const values = view.log ? LOG_TICKS_HZ : LINEAR_TICKS_HZ;
  axis.ticks = values.filter((v) => v >= axis.min && v <= axis.max).map((value) => ({ value }));
}

function frequencyLabel(value) {
  return value >= 1000 ? `${value / 1000}k` : `${value}`;
}

function lineChart(canvas, datasets, xTitle, yTitle) {
  return new Chart(canvas, {
    type: 'line',
    data: { datasets },
    options: {
      animation: false,
      parsing: false,
      normalized: true,
      maintainAspectRatio: false,
      interaction: { mode: 'nearest', axis: 'x', intersect: false },
      elements: { point: { radius: 0 }, line: { tension: 0 } },
      scales: {
        x: { type: 'linear', title: { display: true, text: xTitle } },
        y: { title: { display: true, text: yTitle } },
      },
      plugins: {
        // A key to the lines; the switches above the chart show and hide them.
        legend: {
          position: 'top',
          align: 'end',
          onClick: null,
          labels: { boxWidth: 16, boxHeight: 2, filter: (item) => !item.hidden },
        },
        markers: { lines: [] },
      },
    },
    plugins: [markerPlugin],
  });
}

const spectrumChart = lineChart($('spectrum'), [
  { label: 'spectrum', data: [], borderColor: '#4fc3f7', borderWidth: 1.3 },
  { label: 'peak hold', data: [], borderColor: '#ffb300', borderWidth: 1, hidden: true },
], 'Frequency (Hz)', 'dBFS (a sine reads its level)');
spectrumChart.options.scales.y.min = SPECTRUM_FLOOR_DB;
spectrumChart.options.scales.y.max = 0;
spectrumChart.options.scales.y.ticks = { stepSize: 20 };

const waveformChart = lineChart($('waveform'), [
  { label: 'start-up (not analysed)', data: [], borderColor: '#5c6673', borderWidth: 1 },
  { label: 'samples', data: [], borderColor: '#81c784', borderWidth: 1.2 },
], 'Time (ms)', '% of full scale');

function setFrequencyAxis(settings) {
  const x = spectrumChart.options.scales.x;
  const nyquist = settings ? settings.sample_rate_hz / 2 : 3024.19;
  x.type = view.log ? 'logarithmic' : 'linear';
  x.min = view.log ? (settings ? settings.bin_hz : 10) : 0;
  x.max = nyquist;
  x.afterBuildTicks = frequencyTicks;
  x.ticks = { callback: frequencyLabel, autoSkip: false, maxRotation: 0 };
}

function fmt(value, digits, unit) {
  return value === null || value === undefined ? '—' : `${value.toFixed(digits)} ${unit}`;
}

function show(id, value, text) {
  const el = $(id);
  el.textContent = text;
  el.dataset.value = value === null || value === undefined ? '' : String(value);
}

function percentAndDb(percent, db) {
  if (db === null || db === undefined) return '0 % (below noise)';
  return `${percent.toPrecision(3)} % (${db.toFixed(1)} dB)`;
}

// Without a tone (no-tone, or silence) there is no frequency and no figure that needs one.
function drawReadings(m) {
  const tone = m.tone;
  show('frequency', tone && tone.frequency_hz, tone ? fmt(tone.frequency_hz, 1, 'Hz') : 'no tone');
  show('level', tone && tone.level_dbfs, tone ? fmt(tone.level_dbfs, 2, 'dBFS') : '—');
  // Calibrated: the tone's sound pressure, or without a tone the band's noise A-weighted, as
  // the station measures a quiet microphone.
  const spl = tone ? tone.level_db_spl : m.noise_db_spl_a;
  if (spl !== undefined) $('spl-reading').hidden = false; // calibrated: shown from then on
  show('spl', spl, fmt(spl, 1, tone ? 'dB SPL' : 'dB(A) SPL'));
  $('spl').dataset.weighting = tone ? 'Z' : 'A';
  show('snr', m.snr_db, fmt(m.snr_db, 1, 'dB'));
  show('thd', m.thd_percent, tone ? percentAndDb(m.thd_percent, m.thd_db) : '—');
  show('thdn', m.thd_n_percent, tone ? percentAndDb(m.thd_n_percent, m.thd_n_db) : '—');
  show('noise', m.noise_floor_dbfs, fmt(m.noise_floor_dbfs, 1, 'dBFS'));
}

// Each fault on a line of its own, its name and what was seen; a long text is cut to the panel
// (the whole of it in the tooltip), so that a fault never pushes the meter off the page.
function drawFaults(faults) {
  const el = $('faults');
  const list = faults || [];
  el.replaceChildren(...list.map((f) => {
    const line = document.createElement('span');
    line.textContent = `${f.kind}: ${f.detail}`;
    line.title = line.textContent;
    return line;
  }));
  if (!list.length) el.textContent = 'none';
  el.dataset.value = list.map((f) => f.kind).join(',');
  el.classList.toggle('bad', list.length > 0);
}

function markers(m, settings) {
  const lines = m.tone ? [{ x: m.tone.frequency_hz, label: 'f₀', color: '#ff7043' }] : [];
  for (const h of m.harmonics) {
    lines.push({ x: h.frequency_hz, label: `H${h.order}`, color: '#ba68c8', dash: [4, 3] });
  }
  const [lo, hi] = settings.band_hz;
  lines.push({ x: lo, label: 'band', color: '#78909c', dash: [2, 4], bottom: true });
  lines.push({ x: hi, label: 'band', color: '#78909c', dash: [2, 4], bottom: true });
  return lines;
}

function spectrumPoints(values, binHz) {
  const points = new Array(values.length - 1);
  for (let k = 1; k < values.length; ++k) points[k - 1] = { x: k * binHz, y: values[k] };
  return points;
}

function drawSpectrum(r) {
  const s = r.settings;
  const m = view.average ? r.average : r.now;
  setFrequencyAxis(s);
  spectrumChart.data.datasets[0].data =
    spectrumPoints(view.average ? r.spectrum.average : r.spectrum.now, s.bin_hz);
  spectrumChart.data.datasets[1].data = spectrumPoints(r.spectrum.peak_hold, s.bin_hz);
  spectrumChart.data.datasets[1].hidden = !view.peakHold;
  spectrumChart.options.plugins.markers.lines = markers(m, s);
  spectrumChart.update('none');
}

function waveValue(sample) {
  if (view.units === 'percent') return (100 * sample) / FULL_SCALE;
  const magnitude = Math.abs(sample) / FULL_SCALE;
  return magnitude > 0 ? Math.max(-100, 20 * Math.log10(magnitude)) : -100;
}

function drawWaveform(r) {
  const rate = r.settings.sample_rate_hz;
  const skip = r.settings.skipped_samples;
  const toPoint = (sample, i) => ({ x: (1000 * i) / rate, y: waveValue(sample) });
  const points = r.waveform.map(toPoint);
  waveformChart.data.datasets[0].data = points.slice(0, skip + 1);
  waveformChart.data.datasets[1].data = points.slice(skip);
  const y = waveformChart.options.scales.y;
  y.title.text = view.units === 'percent' ? '% of full scale' : 'dBFS (|sample|)';
  // Percent: symmetric about zero, from the largest sample up to a round step; dBFS: 0 at top.
  const largest = Math.max(...points.map((p) => Math.abs(p.y)));
  const limit = [1, 2, 5, 10, 20, 50, 100].find((step) => step >= largest) || 100;
  y.min = view.units === 'percent' ? -limit : -100;
  y.max = view.units === 'percent' ? limit : 0;
  y.ticks = { stepSize: view.units === 'percent' ? limit / 4 : 20 };
  const x = waveformChart.options.scales.x;
  x.min = 0;
  x.max = (1000 * r.waveform.length) / rate;
  waveformChart.update('none');
}

function meterPercent(db) {
  return Math.min(1, Math.max(0, (db - METER_FLOOR_DB) / -METER_FLOOR_DB)) * 100;
}

function drawMeter(meter) {
  const fill = $('meter-fill');
  // The colours belong to the scale, not to the bar's height.
  fill.style.backgroundSize = `100% ${$('bar').clientHeight}px`;
  fill.style.height = `${meterPercent(meter.level_dbfs)}%`;
  $('meter-peak').style.bottom = `${meterPercent(meter.peak_dbfs)}%`;
  $('meter-hold').style.bottom = `${meterPercent(meter.peak_hold_dbfs)}%`;
  $('clip').classList.toggle('on', meter.clip_held);
  show('meter-level', meter.level_dbfs, meter.level_dbfs.toFixed(1));
  show('meter-peak-value', meter.peak_dbfs, meter.peak_dbfs.toFixed(1));
  show('meter-hold-value', meter.peak_hold_dbfs, meter.peak_hold_dbfs.toFixed(1));
}

function drawSettings(r) {
  const s = r.settings;
  $('settings').textContent =
    `Band ${s.band_hz[0].toFixed(0)}–${s.band_hz[1].toFixed(0)} Hz, ${s.weighting} weighting. ` +
    `Each block: ${s.skipped_samples} start-up samples skipped, DC and settling removed, ` +
    `Blackman-Harris window, bins of ${s.bin_hz.toFixed(2)} Hz. ` +
    `Averaging is exponential over ${r.averaged_blocks} blocks; 0 dBFS is a full-scale sine.`;
}

function draw(r) {
  const m = view.average ? r.average : r.now;
  drawReadings(m);
  drawFaults(m.faults);
  drawSpectrum(r);
  drawWaveform(r);
  drawMeter(r.meter);
  drawSettings(r);
  show('shown', r.block, `block ${r.block}`);
  show('averaged', r.averaged_blocks, String(r.averaged_blocks));
  show('restarts', r.restarts, String(r.restarts));
}

function drawStatus(status) {
  $('source').textContent = status.source;
  const state = $('state');
  if (status.reading) {
    state.textContent = 'reading';
    state.className = 'state reading';
  } else {
    const why = status.error || status.stopped;
    state.textContent = `${why}: last picture kept`;
    state.className = 'state ended';
  }
  state.dataset.state = status.reading ? 'reading' : 'ended';
  // Readings of an input that has ended are history, not the microphone now.
  document.body.classList.toggle('stale', !status.reading);
  const blocks = status.blocks;
  show('accepted', blocks.accepted, String(blocks.accepted));
  show('rejected', blocks.rejected, String(blocks.rejected));
  const rows = Object.entries(blocks.rejected_by_reason)
    .filter(([, n]) => n > 0)
    .map(([reason, n]) => `<tr><th>${reason}</th><td>${n}</td></tr>`);
  $('reasons').innerHTML = rows.join('');
}

function redraw() {
  if (lastResult && !view.frozen) draw(lastResult);
}

function segmented(onId, offId, apply) {
  $(onId).addEventListener('click', () => {
    $(onId).classList.add('on');
    $(offId).classList.remove('on');
    apply();
    redraw();
  });
}

segmented('axis-lin', 'axis-log', () => { view.log = false; });
segmented('axis-log', 'axis-lin', () => { view.log = true; });
segmented('units-percent', 'units-db', () => { view.units = 'percent'; });
segmented('units-db', 'units-percent', () => { view.units = 'db'; });
$('average').addEventListener('change', (e) => { view.average = e.target.checked; redraw(); });
$('peak-hold').addEventListener('change', (e) => { view.peakHold = e.target.checked; redraw(); });
$('reset-holds').addEventListener('click', () => { post('/api/reset-holds'); });
$('freeze').addEventListener('click', (e) => {
  view.frozen = !view.frozen;
  e.target.classList.toggle('on', view.frozen);
  e.target.textContent = view.frozen ? 'Frozen' : 'Freeze';
  redraw();
});

const events = new EventSource('/events');
events.addEventListener('result', (e) => {
  lastResult = JSON.parse(e.data);
  redraw();
});
events.addEventListener('status', (e) => drawStatus(JSON.parse(e.data)));
events.addEventListener('error', () => {
  const state = $('state');
  if (state.dataset.state !== 'ended') {
    state.textContent = 'mictool not reachable: last picture kept';
    state.className = 'state waiting';
    document.body.classList.add('stale');
  }
});

(function meterScale() {
  const scale = $('meter-scale');
  for (let db = 0; db >= METER_FLOOR_DB; db -= 10) {
    const mark = document.createElement('span');
    mark.style.bottom = `${meterPercent(db)}%`;
    mark.textContent = String(db);
    scale.appendChild(mark);
  }
})();
