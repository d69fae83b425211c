// The status page: /api/units every second (each round shows without a
// reload; between rounds the server answers 304 and the browser keeps what
// it has), and each unit's chart from /api/history: the whole window once,
// then each minute only what came since, appended.
"use strict";

const STATES = {online: "在线 online", failing: "故障中 failing", offline: "离线 offline"};
const UNIT_STATES = {off: "关机 off", on: "开机 on", ventilation: "通风 ventilation", fault: "故障 fault",
  unknown: "未知 unknown"};
// The value query's answer, as the data's freshness: an answer that the
// query names no variable means the data is current.
const FRESHNESS = {"不支持变量": "最新 current", "数据已超时": "数据已超时 timed out", "数据未就绪": "数据未就绪 not ready"};
const charts = {};
// The login, where the gateway has users: {name, role, csrf}; null where
// the page is open to whoever reaches it.
let session = null;
const historyLoaded = {};
// Each chart's rows, and how much time its buckets span (ms), so that what
// is appended keeps the window's grain.
const chartRows = {};
const chartGrain = {};
const DAY_MS = 86400000;

function text(tag, content, cls) {
  const e = document.createElement(tag);
  if (content !== undefined) e.textContent = content;
  if (cls) e.className = cls;
  return e;
}

function shown(field, value) {
  if (value === undefined || value === null) return "—";
  if (field.kind === "alarm") return value ? "告警 alarm" : "正常 normal";
  if (field.kind === "output") return value ? "运行 running" : "停止 stopped";
  if (field.kind === "state") return UNIT_STATES[value] || value;
  const digits = field.unit === "kWh" ? 2 : 1;
  return Number(value).toFixed(digits) + (field.unit ? " " + field.unit : "");
}

function renderLine(line) {
  const box = document.getElementById("line");
  box.replaceChildren(
    text("span", "线路 line: " + line.device),
    text("span", "轮次 rounds: " + line.rounds),
    text("span", "轮时 round: median " + line.round_ms_median.toFixed(0) + " ms, worst " +
      line.round_ms_worst.toFixed(0) + " ms"),
    text("span", "超时 time-outs: " + line.timeouts),
    text("span", "异常 exceptions: " + line.exceptions),
    text("span", "断线 line losses: " + line.losses));
}

function unitCard(unit, fields) {
  let card = document.getElementById("unit-" + unit.id);
  if (!card) {
    card = text("section", undefined, "unit");
    card.id = "unit-" + unit.id;
    const title = text("h2");
    title.append(text("span", unit.name, "name"), text("span", "", "badge"));
    card.append(title, text("div", "", "meta"), text("table"), text("div", "", "chart"), text("div", "", "legend"));
    card.querySelector(".chart").id = "chart-" + unit.id;
    card.querySelector(".legend").id = "legend-" + unit.id;
    document.getElementById("units").append(card);
  }
  card.className = "unit " + unit.state;
  card.dataset.state = unit.state;
  const badge = card.querySelector(".badge");
  badge.className = "badge " + unit.state;
  badge.textContent = STATES[unit.state] || unit.state;
  let meta = "站号 station " + unit.station + " · 设备 dev id " + unit.dev_id + " · 数据 data: " +
    (FRESHNESS[unit.freshness] || unit.freshness) +
    " · 上一轮 last round: " + (unit.last_round || "—");
  if (unit.state === "offline") meta += " · 离线自 offline since " + unit.offline_since + ", 下次 next try " + unit.next_try;
  card.querySelector(".meta").textContent = meta;
  const rows = fields.map((f) => {
    const value = unit.values ? unit.values[f.key] : undefined;
    const row = text("tr");
    row.dataset.key = f.key;
    if (f.kind === "alarm" && value) row.className = "alarm-on";
    if (f.key.endsWith("_set_point")) row.className = "set-point";
    const label = text("td");
    label.append(text("span", f.label + " "), text("span", f.label_en, "en"));
    row.append(label, text("td", shown(f, value), "value"));
    return row;
  });
  card.querySelector("table").replaceChildren(...rows);
  if (session && session.role === "operator" && !card.querySelector(".controls")) addControls(card, unit);
}

// An operator's controls: the set points within their bounds, in tenths,
// and the command coils' pulses; each command's result below them, and
// the next round's values in the table.
function addControls(card, unit) {
  const box = text("div", undefined, "controls");
  const result = text("div", "", "result");
  result.id = "result-" + unit.id;
  const setPoint = (command, label, bounds, id) => {
    const input = Object.assign(document.createElement("input"),
      {type: "number", step: "0.1", min: bounds.min, max: bounds.max, id: id + "-" + unit.id});
    const send = text("button", "设定 set");
    send.id = "send-" + id + "-" + unit.id;
    send.addEventListener("click", () => sendCommand(unit, command, [input.value], result));
    box.append(text("span", label), input, send);
  };
  setPoint("set-temp", "温度设定 temperature", unit.controls.temperature, "set-temp");
  setPoint("set-humi", "湿度设定 humidity", unit.controls.humidity, "set-humi");
  for (const pulse of unit.controls.pulses) {
    const press = text("button", pulse.name);
    press.className = "pulse";
    press.addEventListener("click", () => sendCommand(unit, "pulse", [pulse.signal], result));
    box.append(press);
  }
  box.append(result);
  card.querySelector("table").after(box);
}

async function sendCommand(unit, command, args, result) {
  result.textContent = "发送中 sending…";
  const reply = await fetch("api/units/" + unit.dev_id + "/commands", {method: "POST",
    headers: {"Content-Type": "application/json", "X-CSRF-Token": session.csrf},
    body: JSON.stringify({command: command, args: args})});
  const answer = await reply.json().catch(() => ({}));
  if (answer.error) result.textContent = "拒绝 refused: " + answer.error;
  else if (answer.not_sent) result.textContent = "未发送 not sent: " + answer.not_sent;
  else result.textContent = "已执行 ran: " + command + " " + args.join(" ") + " (outcome " + answer.outcome + ")";
  result.dataset.status = reply.status;
}

// Who is logged in: none where the gateway has no users.
async function loadSession() {
  const reply = await fetch("api/session");
  if (reply.status === 401) {
    window.location.href = "login";
    return false;
  }
  if (!reply.ok) return true;
  session = await reply.json();
  const box = text("span", session.name + " · " + session.role + " ", "session");
  box.id = "session";
  const out = text("button", "退出 log out");
  out.id = "logout";
  out.addEventListener("click", async () => {
    await fetch("logout", {method: "POST", headers: {"X-CSRF-Token": session.csrf}});
    window.location.href = "login";
  });
  box.append(out);
  document.querySelector("header").prepend(box);
  return true;
}

// The window's URL: the whole of it (the page's own ?since=, or the last
// day) for a new chart; for one drawn, its newest row's stretch again and
// what came after it.
function historyUrl(unit) {
  const params = new URLSearchParams(window.location.search);
  let url = "api/history?dev_id=" + unit.dev_id;
  const rows = chartRows[unit.id];
  if (rows && rows.length > 0) {
    const newest = rows[rows.length - 1][0].getTime();
    const points = Math.max(1, Math.ceil((Date.now() - newest) / (chartGrain[unit.id] || 1000)));
    return url + "&since=" + encodeURIComponent(new Date(newest).toISOString().replace(/\.\d+Z$/, "Z")) +
      "&points=" + Math.min(points, 2000);
  }
  if (params.get("since")) url += "&since=" + encodeURIComponent(params.get("since"));
  return url;
}

async function loadHistory(unit) {
  const url = historyUrl(unit);
  const div = document.getElementById("chart-" + unit.id);
  // The server reads one window at a time and asks the others to come
  // back after Retry-After seconds.
  let reply;
  for (let tries = 0; ; ++tries) {
    reply = await fetch(url);
    if (reply.status !== 503 || tries >= 10) break;
    const after = Number(reply.headers.get("Retry-After")) || 1;
    await new Promise((done) => setTimeout(done, after * 1000));
  }
  if (reply.status === 503) {
    historyLoaded[unit.id] = 0;  // busy throughout: asked again at the next refresh
    return;
  }
  if (!reply.ok) {
    div.replaceWith(Object.assign(text("div", "无历史 no history (--history)", "no-history"), {id: div.id}));
    return;
  }
  const history = await reply.json();
  const series = history.series.filter((s) => s.points.length > 0);
  if (series.length === 0) return;
  const fresh = series[0].points.map((p, i) =>
    [new Date(p[0])].concat(series.map((s) => s.points[i] ? [s.points[i][1], s.points[i][2], s.points[i][3]] : null)));
  let rows = fresh;
  if (chartRows[unit.id]) {
    rows = chartRows[unit.id].slice(0, -1).concat(fresh);  // its newest row is read again, whole
    // The last day stays in view, unless the page asked for a window of its own.
    if (!new URLSearchParams(window.location.search).get("since")) {
      const oldest = Date.now() - DAY_MS;
      rows = rows.filter((r) => r[0].getTime() >= oldest);
    }
  } else if (fresh.length > 1) {
    chartGrain[unit.id] = (fresh[fresh.length - 1][0] - fresh[0][0]) / (fresh.length - 1);
  }
  chartRows[unit.id] = rows;
  const labels = ["时间 time"].concat(series.map((s) => s.label + " " + s.label_en));
  const options = {labels: labels, customBars: true, ylabel: "°C", legend: "always", labelsSeparateLines: true,
    labelsDiv: document.getElementById("legend-" + unit.id),
    axes: {y: {valueFormatter: (v) => v.toFixed(1) + " °C", axisLabelFormatter: (v) => v + " °C"}}};
  if (charts[unit.id]) charts[unit.id].updateOptions(Object.assign({file: rows}, options));
  else charts[unit.id] = new Dygraph(div, rows, options);
  div.dataset.points = rows.length;
}

// The units' windows, one after the other.
const historyQueue = [];
let historyBusy = false;
async function loadHistories() {
  if (historyBusy) return;
  historyBusy = true;
  while (historyQueue.length > 0) await loadHistory(historyQueue.shift()).catch(() => {});
  historyBusy = false;
}

async function refresh() {
  try {
    const reply = await fetch("api/units");
    const status = await reply.json();
    renderLine(status.line);
    const waiting = document.querySelector(".waiting");
    if (waiting && status.units.length > 0) waiting.remove();
    for (const unit of status.units) {
      unitCard(unit, status.fields);
      const due = !historyLoaded[unit.id] || Date.now() - historyLoaded[unit.id] > 60000;
      if (due && unit.last_round) {
        historyLoaded[unit.id] = Date.now();
        historyQueue.push(unit);
        loadHistories();
      }
    }
    document.body.dataset.updated = new Date().toISOString();
  } catch (e) {
    document.getElementById("line").textContent = "orvo-host 无响应 not answering";
  }
}

loadSession().then((go) => {
  if (!go) return;
  refresh();
  setInterval(refresh, 1000);
});
