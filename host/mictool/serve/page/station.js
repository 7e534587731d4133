// The operator's page: draws what the station's engine in mictool says, and brings it the scans
// and the keys. Every figure (values, limits, margins, progress) comes from mictool.
'use strict';

const $ = (id) => document.getElementById(id);
let shown = -1; // the state's serial number last drawn

Chart.defaults.color = '#8b96a5';
Chart.defaults.borderColor = '#2c333d';
const live = new Chart($('live'), {
  type: 'line',
  data: { datasets: [{ label: 'spectrum', data: [], borderColor: '#4fc3f7', borderWidth: 1.2 }] },
  options: {
    animation: false, parsing: false, maintainAspectRatio: false,
    elements: { point: { radius: 0 } },
    plugins: { legend: { display: false } },
    scales: {
      x: { type: 'linear', min: 0, title: { display: true, text: 'Frequency (Hz)' } },
      y: { min: -140, max: 0, title: { display: true, text: 'dBFS' } },
    },
  },
});

function figure(value, digits) {
  return value === null || value === undefined ? '—' : value.toFixed(digits);
}

// A row per phase of the run as the engine reaches it (whichever phases the limits ask for);
// the phases before the current one are done.
function phaseRow(name) {
  let row = $(`phase-${name}`);
  if (row) return row;
  row = document.createElement('div');
  row.className = 'phase';
  row.id = `phase-${name}`;
  const label = document.createElement('span');
  label.textContent = name;
  const track = document.createElement('div');
  track.className = 'track';
  const done = document.createElement('div');
  done.className = 'done';
  track.appendChild(done);
  row.append(label, track, document.createElement('output'));
  $('phase-list').appendChild(row);
  return row;
}

function drawProgress(p) {
  if (!p) {
    $('phase-list').replaceChildren();
    return;
  }
  const row = phaseRow(p.phase);
  for (const other of $('phase-list').children) {
    if (other === row || other.classList.contains('finished')) continue;
    other.classList.add('finished');
    other.querySelector('.done').style.width = '100%';
    other.querySelector('output').textContent = 'done';
  }
  row.classList.toggle('waiting', !p.measuring);
  row.querySelector('.done').style.width =
    `${p.measuring ? Math.min(100, (100 * p.measured) / p.max_blocks) : 0}%`;
  row.querySelector('output').textContent = p.measuring
    ? `${p.measured} blocks (${p.min_blocks}–${p.max_blocks}), ≤ ${p.seconds_left.toFixed(0)} s`
    : `waiting, ${p.seconds_left.toFixed(0)} s left`;
}

// "-26.02 ± 0.04 dBFS" where the result carries the value's expanded uncertainty.
function valueText(q) {
  const u = typeof q.uncertainty === 'number' ? ` ± ${figure(q.uncertainty, 2)}` : '';
  return `${figure(q.value, 2)}${q.value === null ? '' : u} ${q.unit}`;
}

function drawResult(r) {
  const outcome = $('outcome');
  // A guarded decision that could not decide: "conditional-fail" reads as two words.
  const word = r ? r.verdict.replace('-', ' ').toUpperCase() : '—';
  outcome.textContent = r && r.golden ? `GOLDEN ${word}` : word;
  outcome.className = `outcome ${r ? r.verdict : ''}`;
  outcome.dataset.verdict = r ? r.verdict : '';
  $('reason').textContent = r && r.reason ? r.reason : '';
  const rows = (r ? r.quantities : []).map((q) => {
    const tr = document.createElement('tr');
    tr.className = q.pass ? '' : 'bad';
    const cells = [q.quantity, valueText(q), figure(q.min, 2),
      figure(q.max, 2), figure(q.margin, 2), q.pass ? 'ok' : q.conditional ? 'COND' : 'OUT'];
    for (const text of cells) {
      const td = document.createElement('td');
      td.textContent = text;
      tr.appendChild(td);
    }
    return tr;
  });
  $('quantities').tBodies[0].replaceChildren(...rows);
  $('quantities').hidden = rows.length === 0;
  $('faults').replaceChildren(...(r ? r.faults : []).map((f) => {
    const li = document.createElement('li');
    li.textContent = `${f.phase}: ${f.fault}: ${f.detail}`;
    return li;
  }));
}

function drawEarlier(earlier) {
  const items = [];
  if (earlier && earlier.unknown) items.push(['', `cannot tell: ${earlier.unknown}`]);
  for (const run of (earlier ? earlier.runs : [])) {
    items.push([run.verdict, `${run.time_utc} ${run.verdict}${run.reason ? `: ${run.reason}` : ''}`]);
  }
  $('earlier').replaceChildren(...items.map(([verdict, text]) => {
    const li = document.createElement('li');
    li.className = verdict;
    li.textContent = text;
    return li;
  }));
}

function draw(s) {
  $('desk').dataset.step = s.step;
  $('device-line').textContent = s.device ? `device ${s.device}` : '—';
  const c = s.counts;
  $('counts').textContent = `${c.pass} passed · ${c.fail} failed · ${c.aborted} aborted`;
  $('instruction').textContent = s.prompt || '—';
  drawProgress(s.progress);
  drawResult(s.result);
  drawEarlier(s.earlier);
  $('golden').textContent = s.golden || '';
  $('golden').hidden = !s.golden;
  $('golden').classList.toggle('stopped', s.stopped === true);
  if (s.step === 'scan' || s.step === 'verdict') $('device-id').focus();
}

async function poll() {
  try {
    const response = await fetch('/api/station', { cache: 'no-store' });
    const s = await response.json();
    $('link').textContent = 'connected';
    $('link').className = 'state reading';
    if (s.serial !== shown) {
      shown = s.serial;
      draw(s);
    }
  } catch (e) {
    $('link').textContent = 'mictool not reachable';
    $('link').className = 'state ended';
  }
  setTimeout(poll, 250);
}

$('device-id').addEventListener('keydown', async (e) => {
  if (e.key !== 'Enter') return;
  e.preventDefault();
  const step = $('desk').dataset.step;
  if (step !== 'scan' && step !== 'verdict') return;
  const id = e.target.value;
  e.target.value = '';
  const response = await post('/api/station/scan', { id });
  const answer = await response.json();
  $('refused').textContent = response.ok ? '' : `refused: ${answer.refused}`;
});

// At a prompt Enter says the device is ready and Escape stops it; nothing else answers.
document.addEventListener('keydown', (e) => {
  if ($('desk').dataset.step !== 'prompt') return;
  if (e.key === 'Enter') { e.preventDefault(); post('/api/station/enter'); }
  if (e.key === 'Escape') { e.preventDefault(); post('/api/station/escape'); }
});

const events = new EventSource('/events');
events.addEventListener('result', (e) => {
  const r = JSON.parse(e.data);
  const bin = r.settings.bin_hz;
  live.options.scales.x.max = r.settings.sample_rate_hz / 2;
  live.data.datasets[0].data = r.spectrum.now.slice(1).map((y, k) => ({ x: (k + 1) * bin, y }));
  live.update('none');
});

poll();
