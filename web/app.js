// skyloom's live view: polls the receiver's JSON documents and draws the
// map, the aircraft table and the plots. Plain script, no build step.
'use strict';

const REFRESH_MS = 1000;
const SLOW_EVERY = 3;          // trails and coverage every third refresh
const STALE_AFTER_MS = 5000;   // receiver time unchanged this long: stale
const NM = 1852;               // metres
const RING_STEP_NM = 50;
const BACKGROUND_DEGREES = 12;  // coastlines and borders drawn this far around the receiver

const state = {
  receiver: null,
  aircraft: [],          // latest aircraft.json objects
  byAddr: new Map(),     // addr -> aircraft object
  markers: new Map(),    // addr -> {marker, rot, track}
  trails: new Map(),     // addr -> polyline
  trailData: new Map(),  // addr -> points
  selected: null,
  sortKey: 'messages',
  sortDir: -1,
  pendingSelect: null,   // ?select=addr: selected once the aircraft is heard
  lastNow: null,
  lastNowChange: 0,
  refreshes: 0,
  failed: false,
};

// ---------------------------------------------------------------- helpers

async function getJson(path) {
  const r = await fetch(path, {cache: 'no-store'});
  if (!r.ok) throw new Error(path + ': HTTP ' + r.status);
  return r.json();
}

function fmt(v, digits) {
  if (v === undefined || v === null || Number.isNaN(v)) return '';
  return digits === undefined ? String(v) : Number(v).toFixed(digits);
}

function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'}[c]));
}

function distanceKm(lat1, lon1, lat2, lon2) {
  const r = Math.PI / 180;
  const a = Math.sin((lat2 - lat1) * r / 2) ** 2 +
            Math.cos(lat1 * r) * Math.cos(lat2 * r) * Math.sin((lon2 - lon1) * r / 2) ** 2;
  return 2 * 6371 * Math.asin(Math.min(1, Math.sqrt(a)));
}

function altitudeColour(alt) {
  if (alt === undefined || alt === null) return '#7a8794';
  const t = Math.max(0, Math.min(1, alt / 40000));
  const hue = 20 + t * 260;  // orange low, through green, to violet high
  return `hsl(${hue.toFixed(0)}, 75%, 45%)`;
}

// --------------------------------------------------------------------- map

const map = L.map('map', {preferCanvas: true, worldCopyJump: true, zoomControl: true});
const backgroundRenderer = L.canvas({padding: 0.2});

function tileUrl() {
  const q = new URLSearchParams(location.search).get('tiles');
  if (q !== null) return q;
  return state.receiver && state.receiver.tile_url ? state.receiver.tile_url : '';
}

// The countries near the receiver, for drawing: only the polygons within
// BACKGROUND_DEGREES of it, and of their outlines every eighth point beyond
// twice that distance. Drawing the whole world at this scale would slow every
// zoom for nothing.
function nearReceiver(features, r) {
  const dlat = BACKGROUND_DEGREES;
  const dlon = Math.min(180, BACKGROUND_DEGREES / Math.max(0.1, Math.cos(r.lat * Math.PI / 180)));
  const inBox = (p, k) => Math.abs(p[1] - r.lat) <= k * dlat && Math.abs(p[0] - r.lon) <= k * dlon;
  const meets = (ring) => {
    let s = 90, n = -90, w = 180, e = -180;
    for (const p of ring) {
      s = Math.min(s, p[1]); n = Math.max(n, p[1]); w = Math.min(w, p[0]); e = Math.max(e, p[0]);
    }
    return s <= r.lat + dlat && n >= r.lat - dlat && w <= r.lon + dlon && e >= r.lon - dlon;
  };
  const thin = (ring) => {
    const out = ring.filter((p, i) => i % 8 === 0 || inBox(p, 2) || (i > 0 && inBox(ring[i - 1], 2)) ||
                                      (i + 1 < ring.length && inBox(ring[i + 1], 2)));
    if (out.length < 4) return ring;
    if (out[out.length - 1] !== ring[ring.length - 1]) out.push(ring[ring.length - 1]);
    return out;
  };
  const kept = [];
  for (const f of features) {
    if (!f.geometry) continue;
    const polygons = f.geometry.type === 'Polygon' ? [f.geometry.coordinates] : f.geometry.coordinates;
    const near = polygons.filter((poly) => meets(poly[0])).map((poly) => poly.map(thin));
    if (near.length) kept.push({type: 'Feature', properties: f.properties, geometry: {type: 'MultiPolygon', coordinates: near}});
  }
  return kept;
}

async function drawBackground() {
  const url = tileUrl();
  if (url) {
    L.tileLayer(url, {maxZoom: 18, attribution: 'map tiles: ' + escapeHtml(new URL(url, location.href).host)}).addTo(map);
    return;
  }
  // Offline background: Natural Earth countries (world-atlas), a graticule.
  try {
    const topo = await getJson('lib/countries-50m.json');
    const land = topojson.feature(topo, topo.objects.countries);
    const r = state.receiver;
    if (r && r.lat !== null) land.features = nearReceiver(land.features, r);
    L.geoJSON(land, {
      renderer: backgroundRenderer, interactive: false,
      style: {color: '#8c9aa6', weight: 0.8, fillColor: '#f4f1e8', fillOpacity: 1},
    }).addTo(map);
  } catch (e) {
    console.warn('no coastlines:', e);
  }
  const lines = [];
  for (let lat = -80; lat <= 80; lat += 1) lines.push([[lat, -180], [lat, 180]]);
  for (let lon = -180; lon <= 180; lon += 1) lines.push([[-85, lon], [85, lon]]);
  L.polyline(lines, {renderer: backgroundRenderer, interactive: false, color: '#7f95a8', weight: 0.4, opacity: 0.6}).addTo(map);
}

function drawReceiver() {
  const r = state.receiver;
  if (!r || r.lat === null || r.lon === null) {
    map.setView([30, 0], 2);
    return;
  }
  map.setView([r.lat, r.lon], 7);
  L.marker([r.lat, r.lon], {
    interactive: false,
    icon: L.divIcon({className: 'receiver-icon', html: '✛', iconSize: [18, 18]}),
  }).addTo(map);
  for (let nm = RING_STEP_NM; nm <= 250; nm += RING_STEP_NM) {
    L.circle([r.lat, r.lon], {radius: nm * NM, color: '#5b6b7a', weight: 1, fill: false, dashArray: '4 4', interactive: false}).addTo(map);
    const north = r.lat + (nm * NM) / 111320;
    L.marker([north, r.lon], {
      interactive: false,
      icon: L.divIcon({className: 'ring-label', html: nm + ' NM', iconSize: [44, 12], iconAnchor: [-3, 6]}),
    }).addTo(map);
  }
}

const coverageLayer = L.polygon([], {stroke: false, fillColor: '#2e6fa8', fillOpacity: 0.09, interactive: false}).addTo(map);

const PLANE_PATH = 'M11 1 L13 8 L21 12 L21 14 L13 12 L12.5 18 L15 20 L15 21 L11 20 L7 21 L7 20 L9.5 18 L9 12 L1 14 L1 12 L9 8 Z';

function planeIcon(a, selected) {
  const html = `<div class="ac" data-addr="${a.addr}"><svg viewBox="0 0 22 22"><path d="${PLANE_PATH}" ` +
               `fill="${altitudeColour(a.altitude)}" stroke="#23303c" stroke-width="0.8"/></svg></div>`;
  return L.divIcon({className: 'ac-icon' + (selected ? ' selected' : ''), html, iconSize: [22, 22], iconAnchor: [11, 11]});
}

function updateMarkers() {
  const seen = new Set();
  for (const a of state.aircraft) {
    if (a.lat === undefined || a.lon === undefined) continue;
    seen.add(a.addr);
    let m = state.markers.get(a.addr);
    const colour = altitudeColour(a.altitude);
    if (!m) {
      const marker = L.marker([a.lat, a.lon], {icon: planeIcon(a, a.addr === state.selected), keyboard: false});
      marker.on('click', () => select(a.addr, false));
      marker.bindTooltip('', {direction: 'top', offset: [0, -10], className: 'ac-label'});
      marker.addTo(map);
      m = {marker, colour, selected: a.addr === state.selected};
      state.markers.set(a.addr, m);
    } else {
      m.marker.setLatLng([a.lat, a.lon]);
      const sel = a.addr === state.selected;
      if (m.colour !== colour || m.selected !== sel) {
        m.marker.setIcon(planeIcon(a, sel));
        m.colour = colour;
        m.selected = sel;
      }
    }
    m.marker.setTooltipContent(escapeHtml(a.callsign || a.addr) + (a.altitude !== undefined ? ' ' + a.altitude + ' ft' : ''));
    const el = m.marker.getElement();
    const rot = el && el.firstChild;
    const track = a.track !== undefined ? a.track : (a.heading !== undefined ? a.heading : 0);
    if (rot) rot.style.transform = `rotate(${track}deg)`;
  }
  for (const [addr, m] of state.markers) {
    if (!seen.has(addr)) {
      m.marker.remove();
      state.markers.delete(addr);
    }
  }
}

function updateTrails() {
  const seen = new Set();
  for (const [addr, points] of state.trailData) {
    const a = state.byAddr.get(addr);
    if (!a) continue;
    seen.add(addr);
    const latlngs = points.map((p) => [p[0], p[1]]);
    if (a.lat !== undefined) latlngs.push([a.lat, a.lon]);
    const sel = addr === state.selected;
    let line = state.trails.get(addr);
    if (!line) {
      line = L.polyline(latlngs, {color: altitudeColour(a.altitude), weight: sel ? 3 : 1.5, opacity: 0.8, interactive: false}).addTo(map);
      state.trails.set(addr, line);
    } else {
      line.setLatLngs(latlngs);
      line.setStyle({color: altitudeColour(a.altitude), weight: sel ? 3 : 1.5});
    }
  }
  for (const [addr, line] of state.trails) {
    if (!seen.has(addr)) {
      line.remove();
      state.trails.delete(addr);
    }
  }
}

// ------------------------------------------------------------------- table

const COLUMNS = [
  {key: 'addr', title: 'Address', text: true},
  {key: 'callsign', title: 'Callsign', text: true},
  {key: 'squawk', title: 'Squawk', text: true},
  {key: 'category', title: 'Cat', text: true},
  {key: 'altitude', title: 'Alt ft'},
  {key: 'altitude_geom', title: 'GNSS ft'},
  {key: 'gs', title: 'GS kt', digits: 0},
  {key: 'track', title: 'Track', digits: 0},
  {key: 'vrate', title: 'V/S fpm'},
  {key: 'distance', title: 'Dist km', digits: 1},
  {key: 'lat', title: 'Lat', digits: 4},
  {key: 'lon', title: 'Lon', digits: 4},
  {key: 'rssi', title: 'dBFS', digits: 1},
  {key: 'messages', title: 'Msgs'},
  {key: 'seen', title: 'Seen s', digits: 0},
  {key: 'heading', title: 'Hdg', digits: 0},
  {key: 'ias', title: 'IAS'},
  {key: 'tas', title: 'TAS'},
  {key: 'mach', title: 'Mach', digits: 3},
  {key: 'nav_mcp_altitude', title: 'Sel alt'},
  {key: 'roll', title: 'Roll', digits: 1},
];

function derived(a) {
  a.vrate = a.baro_rate !== undefined ? a.baro_rate : a.geom_rate;
  const r = state.receiver;
  if (r && r.lat !== null && a.lat !== undefined) a.distance = distanceKm(r.lat, r.lon, a.lat, a.lon);
}

function buildHeader() {
  const row = document.querySelector('#aircraft-table thead tr');
  row.innerHTML = COLUMNS.map((c) => `<th data-key="${c.key}"${c.text ? ' class="text"' : ''}>${c.title}</th>`).join('');
  row.addEventListener('click', (ev) => {
    const th = ev.target.closest('th');
    if (!th) return;
    const key = th.dataset.key;
    if (state.sortKey === key) state.sortDir = -state.sortDir;
    else {
      state.sortKey = key;
      state.sortDir = COLUMNS.find((c) => c.key === key).text ? 1 : -1;
    }
    renderTable();
  });
}

function compare(a, b) {
  const k = state.sortKey;
  const va = a[k], vb = b[k];
  const ma = va === undefined || va === null, mb = vb === undefined || vb === null;
  if (ma || mb) return ma === mb ? a.addr.localeCompare(b.addr) : (ma ? 1 : -1);  // missing values last
  const c = typeof va === 'string' ? va.localeCompare(vb) : va - vb;
  return c !== 0 ? c * state.sortDir : a.addr.localeCompare(b.addr);
}

function renderTable() {
  for (const th of document.querySelectorAll('#aircraft-table thead th'))
    th.dataset.sort = th.dataset.key === state.sortKey ? (state.sortDir > 0 ? 'asc' : 'desc') : '';
  const rows = state.aircraft.slice().sort(compare).map((a) => {
    const cls = (a.addr === state.selected ? 'selected' : '') + (a.lat === undefined ? ' nopos' : '');
    const cells = COLUMNS.map((c) => `<td${c.text ? ' class="text"' : ''}>${escapeHtml(fmt(a[c.key], c.digits))}</td>`).join('');
    return `<tr data-addr="${a.addr}" class="${cls}">${cells}</tr>`;
  });
  document.querySelector('#aircraft-table tbody').innerHTML = rows.join('');
}

document.querySelector('#aircraft-table tbody').addEventListener('click', (ev) => {
  const tr = ev.target.closest('tr');
  if (tr) select(tr.dataset.addr, true);
});

function select(addr, pan) {
  state.selected = state.selected === addr ? null : addr;
  const a = state.byAddr.get(addr);
  if (state.selected && pan && a && a.lat !== undefined) map.panTo([a.lat, a.lon]);
  renderTable();
  updateMarkers();
  updateTrails();
  renderSelected();
}

function renderSelected() {
  const box = document.getElementById('selected');
  const a = state.selected && state.byAddr.get(state.selected);
  if (!a) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  const items = [['Address', a.addr], ['Squawk', a.squawk], ['Category', a.category], ['Altitude', fmt(a.altitude) && a.altitude + ' ft'],
                 ['GNSS altitude', fmt(a.altitude_geom) && a.altitude_geom + ' ft'], ['Ground speed', fmt(a.gs, 0) && fmt(a.gs, 0) + ' kt'],
                 ['Track', fmt(a.track, 1)], ['Vertical rate', fmt(a.vrate) && a.vrate + ' ft/min'], ['Heading', fmt(a.heading, 1)],
                 ['IAS / TAS', (a.ias !== undefined || a.tas !== undefined) ? fmt(a.ias) + ' / ' + fmt(a.tas) + ' kt' : ''],
                 ['Mach', fmt(a.mach, 3)], ['Selected altitude', fmt(a.nav_mcp_altitude)], ['FMS altitude', fmt(a.nav_fms_altitude)],
                 ['QNH', fmt(a.nav_qnh, 1)], ['Roll', fmt(a.roll, 1)], ['Position age', fmt(a.seen_pos, 1) && fmt(a.seen_pos, 1) + ' s'],
                 ['Signal', fmt(a.rssi, 1) && fmt(a.rssi, 1) + ' dBFS'], ['Messages', a.messages]];
  box.innerHTML = `<h3>${escapeHtml(a.callsign || a.addr)}</h3><dl>` +
    items.filter((i) => i[1] !== undefined && i[1] !== '').map((i) => `<dt>${i[0]}</dt><dd>${escapeHtml(i[1])}</dd>`).join('') + '</dl>';
}

// ------------------------------------------------------------------- plots

Chart.defaults.animation = false;
Chart.defaults.font.size = 10;
Chart.defaults.maintainAspectRatio = false;

const ratePlot = new Chart(document.getElementById('rate-plot'), {
  type: 'line',
  data: {datasets: [{label: 'messages/s', data: [], borderColor: '#2e6fa8', borderWidth: 1.5, pointRadius: 1.5, fill: false}]},
  options: {
    plugins: {legend: {display: false}},
    scales: {x: {type: 'linear', title: {display: true, text: 'receiver time (s)'}, ticks: {precision: 0}},
             y: {beginAtZero: true}},
  },
});

const BEARING_LABELS = Array.from({length: 36}, (_, i) => (i % 3 === 0 ? i * 10 + '°' : ''));
const coveragePlot = new Chart(document.getElementById('coverage-plot'), {
  type: 'radar',
  data: {labels: BEARING_LABELS, datasets: [{label: 'range km', data: [], borderColor: '#2e6fa8', backgroundColor: 'rgba(46,111,168,0.2)',
                                             borderWidth: 1.5, pointRadius: 0, spanGaps: true}]},
  options: {plugins: {legend: {display: false}}, scales: {r: {beginAtZero: true, ticks: {backdropColor: 'transparent'}}}},
});

const signalPlot = new Chart(document.getElementById('signal-plot'), {
  type: 'bar',
  data: {labels: [], datasets: [{label: 'messages', data: [], backgroundColor: '#5a9bd4', barPercentage: 1, categoryPercentage: 1}]},
  options: {plugins: {legend: {display: false}}, scales: {x: {ticks: {maxRotation: 0, autoSkip: true, maxTicksLimit: 7}}, y: {beginAtZero: true}}},
});

function renderStats(st) {
  const w = st.windows || {};
  const rate = (name) => (w[name] ? fmt(w[name].messages_per_second, 1) : '');
  const pos = st.positions || {};
  const items = [['msg/s 1 min', rate('1min')], ['msg/s 5 min', rate('5min')], ['msg/s 15 min', rate('15min')],
                 ['noise (1 min)', w['1min'] ? fmt(w['1min'].noise_dbfs, 1) + ' dBFS' : ''], ['mean signal', fmt(st.signal_dbfs, 1) + ' dBFS'],
                 ['peak signal', fmt(st.peak_signal_dbfs, 1) + ' dBFS'], ['strong signals', st.strong_signals],
                 ['samples dropped', st.samples_dropped], ['positions', (pos.global || 0) + (pos.local || 0)],
                 ['max range', st.max_range_km !== null ? fmt(st.max_range_km, 1) + ' km' : '–'], ['net clients', st.net_clients]];
  document.getElementById('stats').innerHTML = items.map((i) => `<dt>${i[0]}</dt><dd>${escapeHtml(fmt(i[1]))}</dd>`).join('');
  document.getElementById('message-rate').textContent = rate('1min') || '–';
  document.getElementById('position-count').textContent = (pos.global || 0) + (pos.local || 0);
  document.getElementById('max-range').textContent = st.max_range_km !== null ? fmt(st.max_range_km, 0) + ' km' : '–';

  ratePlot.data.datasets[0].data = (st.rate_history || []).map((p) => ({x: p[0], y: p[1]}));
  ratePlot.update('none');
  const h = st.signal_histogram;
  if (h) {
    signalPlot.data.labels = h.counts.map((_, i) => String(h.first_dbfs + i * h.step_db));
    signalPlot.data.datasets[0].data = h.counts;
    signalPlot.update('none');
  }
}

function renderCoverage(cov) {
  coveragePlot.data.datasets[0].data = cov.range_km.map((v) => (v === null ? 0 : v));
  coveragePlot.update('none');
  const r = state.receiver;
  if (!r || r.lat === null) return;
  // One wedge per sector, out to the range reached in it.
  const wedges = [];
  const kmToLat = (km, b) => (km * 1000 * Math.cos(b)) / 111320;
  const kmToLon = (km, b) => (km * 1000 * Math.sin(b)) / (111320 * Math.cos(r.lat * Math.PI / 180));
  cov.range_km.forEach((km, i) => {
    if (km === null) return;
    const w = [[r.lat, r.lon]];
    for (let k = 0; k <= 4; ++k) {
      const b = (i + k / 4) * cov.bin_degrees * Math.PI / 180;
      w.push([r.lat + kmToLat(km, b), r.lon + kmToLon(km, b)]);
    }
    wedges.push(w);
  });
  coverageLayer.setLatLngs(wedges);
}

// ----------------------------------------------------------------- refresh

function setStatus(s, text) {
  const el = document.getElementById('status');
  el.dataset.state = s;
  el.textContent = text;
}

async function refresh() {
  const slow = state.refreshes % SLOW_EVERY === 0;
  try {
    const [ac, st, trails, cov] = await Promise.all([
      getJson('data/aircraft.json'), getJson('data/stats.json'),
      slow ? getJson('data/trails.json') : null, slow ? getJson('data/coverage.json') : null]);
    state.failed = false;
    state.aircraft = ac.aircraft;
    state.byAddr = new Map(ac.aircraft.map((a) => [a.addr, a]));
    for (const a of state.aircraft) derived(a);
    const wall = Date.now();
    if (state.lastNow !== ac.now) {
      state.lastNow = ac.now;
      state.lastNowChange = wall;
    }
    const stale = wall - state.lastNowChange > STALE_AFTER_MS;
    setStatus(stale ? 'stale' : 'live', stale ? 'stale: receiver stopped' : 'live');
    document.getElementById('receiver-time').textContent = fmt(ac.now, 1) + ' s';
    document.getElementById('aircraft-count').textContent = ac.aircraft.length;
    if (trails) state.trailData = new Map(trails.aircraft.map((t) => [t.addr, t.trail]));
    if (state.pendingSelect && state.byAddr.has(state.pendingSelect)) {
      state.selected = state.pendingSelect;
      state.pendingSelect = null;
      const a = state.byAddr.get(state.selected);
      if (a.lat !== undefined) map.panTo([a.lat, a.lon]);
    }
    updateMarkers();
    updateTrails();
    renderTable();
    renderSelected();
    renderStats(st);
    if (cov) renderCoverage(cov);
    state.refreshes++;
    document.body.dataset.refreshes = state.refreshes;
  } catch (e) {
    state.failed = true;
    setStatus('offline', 'offline: no answer from skyloom');
  }
}

// The page's address may choose the sort (?sort=column&dir=asc|desc) and
// select an aircraft (?select=addr), so that a view can be bookmarked.
function readAddress() {
  const q = new URLSearchParams(location.search);
  const key = q.get('sort');
  if (key && COLUMNS.some((c) => c.key === key)) {
    state.sortKey = key;
    state.sortDir = q.get('dir') === 'asc' ? 1 : -1;
  }
  if (q.get('select')) state.pendingSelect = q.get('select').toLowerCase();
}

async function start() {
  readAddress();
  buildHeader();
  try {
    state.receiver = await getJson('data/receiver.json');
  } catch (e) {
    state.receiver = {lat: null, lon: null, tile_url: ''};
  }
  drawReceiver();
  await drawBackground();
  await refresh();
  setInterval(refresh, (state.receiver && state.receiver.refresh_ms) || REFRESH_MS);
}

start();
