// The gateway's status page: a snapshot and then every change from the /live WebSocket. Every
// text from the gateway (names, card ids, records) goes into the page as textContent only.
"use strict";

const MAX_EVENTS = 100;
const RETRY_FIRST_MS = 1000;
const RETRY_LAST_MS = 30000;

const page = {
  latest: new Map(),    // "bus/address" -> {event, record}, the newest by seq
  events: [],           // newest first, at most MAX_EVENTS
  rows: new Map(),      // "bus/address" -> the cells of that terminal's row
  retryMs: RETRY_FIRST_MS,
  retryTimer: 0,
  downSince: null,
};

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

function pad(n) { return String(n).padStart(2, "0"); }

// "14:00:05" for today, "2026-05-01 14:00:05" otherwise, in the browser's time zone.
function shortTime(text) {
  const t = new Date(text);
  if (isNaN(t.getTime())) return text || "";
  const clock = pad(t.getHours()) + ":" + pad(t.getMinutes()) + ":" + pad(t.getSeconds());
  const now = new Date();
  if (t.toDateString() === now.toDateString()) return clock;
  return t.getFullYear() + "-" + pad(t.getMonth() + 1) + "-" + pad(t.getDate()) + " " + clock;
}

function keyOf(bus, address) { return bus + "/" + address; }

function newer(a, b) {
  if (!a) return b || null;
  if (!b) return a;
  return (b.seq > a.seq) ? b : a;
}

function remember(bus, address, field, item) {
  const key = keyOf(bus, address);
  const entry = page.latest.get(key) || {event: null, record: null};
  entry[field] = newer(entry[field], item);
  page.latest.set(key, entry);
  return entry[field];
}

// A time cell's content: the short time, the full one as its title, then the text.
function fillItem(cell, item, text) {
  cell.textContent = "";
  if (!item) {
    cell.appendChild(el("span", "quiet", "none"));
    return;
  }
  const time = el("span", "quiet", shortTime(item.time) + " ");
  time.title = item.time || "";
  cell.appendChild(time);
  cell.appendChild(el("span", "", text));
}

function eventText(e) { return (e.kind === "keypad" ? "keypad " : "card ") + (e.body || ""); }

function stateCell(cell, online) {
  cell.textContent = "";
  cell.className = "state " + (online ? "online" : "offline");
  // The word carries the state; the mark and the colour only repeat it.
  cell.appendChild(el("span", "", online ? "\u25CF online" : "\u2715 offline"));
}

// The clock as last read: its drift in seconds with its sign, and its state in words.
function clockText(c) {
  if (!c) return "\u2013";
  const d = c.drift;
  const drift = d === null || d === undefined ? "no date" : (d > 0 ? "+" : d < 0 ? "\u2212" : "") +
    Math.abs(d) + " s";
  return drift + " " + c.state;
}

// A count with its thousands apart ("9 990"), a no-break space between them.
function grouped(n) { return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, "\u00A0"); }

// A list's last apply in words: "cards: 9 990 held · 10 lacking · applying", then what went
// wrong when something did.
function listText(name, l) {
  const parts = [grouped(l.unchanged + l.added + l.updated) + " held",
                 grouped(l.lacking) + " lacking", l.state];
  for (const [key, word] of [["refused", "refused"], ["failed", "failed"], ["errors", "bad rows"]])
    if (l[key]) parts.push(grouped(l[key]) + " " + word);
  if (l.counted !== null && l.counted !== undefined) parts.push("count " + grouped(l.counted));
  return name + ": " + parts.join(" \u00B7 ");
}

function fillLists(cell, t) {
  cell.textContent = "";
  const shown = ["cards", "meals"].filter((name) => t[name]);
  if (!shown.length) cell.appendChild(el("span", "quiet", "\u2013"));
  for (const name of shown) {
    const l = t[name];
    const line = el("div", "list", listText(name, l));
    line.dataset.list = name;
    line.title = [l.source, l.applied ? "applied " + l.applied : "not applied yet", l.detail]
        .filter((part) => part).join("\n");
    cell.appendChild(line);
  }
}

function terminalRow(bus, t) {
  const row = el("tr");
  row.dataset.bus = bus;
  row.dataset.address = t.address;
  const cells = {};
  const add = (name, label, className) => {
    const cell = el("td", className);
    cell.dataset.label = label;
    cell.dataset.field = name;
    row.appendChild(cell);
    cells[name] = cell;
  };
  add("address", "Terminal", "num");
  add("state", "State");
  add("event", "Last event", "text");
  add("record", "Last record", "text");
  add("rate", "Polls/s", "num");
  add("polls", "Polls", "num");
  add("failures", "Failures", "num");
  add("clock", "Clock", "text");
  add("lists", "Lists", "text");
  cells.address.textContent = t.address;
  cells.row = row;
  return cells;
}

function updateRow(cells, bus, t) {
  cells.row.className = t.online ? "online" : "offline";
  stateCell(cells.state, t.online);
  const e = remember(bus, t.address, "event", t.last_event);
  fillItem(cells.event, e, e ? eventText(e) : "");
  const r = remember(bus, t.address, "record", t.last_record);
  fillItem(cells.record, r, r ? r.record : "");
  cells.rate.textContent = (Number(t.poll_rate) || 0).toFixed(1);
  cells.polls.textContent = t.polls;
  cells.failures.textContent = t.failures;
  cells.clock.textContent = clockText(t.clock);
  if (t.clock) cells.clock.title = "read " + t.clock.checked;
  fillLists(cells.lists, t);
}

function busSection(bus) {
  const section = el("section", "bus");
  section.dataset.bus = bus.name;
  const title = el("h3");
  title.appendChild(el("span", "name", bus.name + " "));
  title.appendChild(el("span", "port", bus.port + " "));
  title.appendChild(el("span", bus.open ? "open" : "closed",
                       bus.open ? "port open" : "\u2715 port closed"));
  section.appendChild(title);
  const table = el("table");
  const columns = el("colgroup");
  for (const name of ["address", "state", "event", "record", "rate", "polls", "failures",
                      "clock", "lists"])
    columns.appendChild(el("col", name));
  table.appendChild(columns);
  const head = el("thead");
  const headRow = el("tr");
  for (const name of ["Terminal", "State", "Last event", "Last record", "Polls/s", "Polls",
                      "Failures", "Clock", "Lists"])
    headRow.appendChild(el("th", "", name));
  head.appendChild(headRow);
  table.appendChild(head);
  const body = el("tbody");
  for (const t of bus.terminals || []) {
    const cells = terminalRow(bus.name, t);
    updateRow(cells, bus.name, t);
    page.rows.set(keyOf(bus.name, t.address), cells);
    body.appendChild(cells.row);
  }
  table.appendChild(body);
  section.appendChild(table);
  return section;
}

function renderSinks(sinks) {
  const list = document.getElementById("sinks");
  list.textContent = "";
  for (const s of sinks || []) {
    const item = el("li");
    item.dataset.sink = s.name;
    item.appendChild(el("strong", "", s.name + ": "));
    item.appendChild(el("span", s.connected ? "open" : "closed",
                        s.connected ? "connected" : "\u2715 not connected"));
    item.appendChild(el("span", "quiet", ", backlog " + s.backlog));
    list.appendChild(item);
  }
}

// The store's line beside the sinks: whether it writes (a full disk stops it), and its size.
function renderStore(store) {
  if (!store) return;
  const item = el("li");
  item.dataset.store = "";
  item.appendChild(el("strong", "", "store: "));
  item.appendChild(el("span", store.writable ? "open" : "closed",
                      store.writable ? "writes" : "\u2715 cannot write: " + store.fault));
  if (store.bytes !== null)
    item.appendChild(el("span", "quiet", ", " + (store.bytes / 1048576).toFixed(1) + " MiB"));
  document.getElementById("sinks").appendChild(item);
}

function renderSummary(status) {
  let terminals = 0, online = 0;
  for (const bus of status.buses || [])
    for (const t of bus.terminals || []) {
      ++terminals;
      if (t.online) ++online;
    }
  const buses = (status.buses || []).length;
  document.getElementById("summary").textContent =
      buses + (buses === 1 ? " bus, " : " buses, ") + terminals + " terminals: " + online +
      " online, " + (terminals - online) + " offline. Updated " + shortTime(status.time) + ".";
}

function applyStatus(status) {
  document.getElementById("gateway").textContent = status.gateway || "";
  document.title = (status.gateway ? status.gateway + " \u00B7 " : "") + "korvel-gateway";
  renderSinks(status.sinks);
  renderStore(status.store);
  renderSummary(status);
  const buses = document.getElementById("buses");
  buses.textContent = "";
  page.rows.clear();
  for (const bus of status.buses || []) buses.appendChild(busSection(bus));
  mergeEvents(status.events || []);
}

function mergeEvents(list) {
  const bySeq = new Map();
  for (const e of page.events.concat(list)) bySeq.set(e.seq, e);
  page.events = Array.from(bySeq.values()).sort((a, b) => b.seq - a.seq).slice(0, MAX_EVENTS);
  renderEvents();
}

function renderEvents() {
  const list = document.getElementById("events");
  list.textContent = "";
  for (const e of page.events) {
    const item = el("li");
    item.dataset.seq = e.seq;
    const time = el("span", "time", shortTime(e.time));
    time.title = e.time || "";
    item.appendChild(time);
    item.appendChild(el("span", "where", e.bus + "/" + e.address));
    item.appendChild(el("span", "kind", e.kind));
    item.appendChild(el("span", "body", e.body));
    list.appendChild(item);
  }
  document.getElementById("no-events").hidden = page.events.length > 0;
}

function applyEvent(e) {
  const shown = remember(e.bus, e.address, "event", e);
  const cells = page.rows.get(keyOf(e.bus, e.address));
  if (cells && shown) fillItem(cells.event, shown, eventText(shown));
  mergeEvents([e]);
}

function applyRecord(r) {
  const shown = remember(r.bus, r.address, "record", r);
  const cells = page.rows.get(keyOf(r.bus, r.address));
  if (cells && shown) fillItem(cells.record, shown, shown.record);
}

function setConnected(up) {
  const line = document.getElementById("connection");
  document.body.classList.toggle("stale", !up);
  line.classList.toggle("down", !up);
  line.dataset.state = up ? "live" : "disconnected";
  if (up) {
    page.downSince = null;
    line.textContent = "\u25CF live";
  }
}

function showRetry(delayMs) {
  const line = document.getElementById("connection");
  const next = new Date(Date.now() + delayMs);
  line.textContent = "\u2715 disconnected since " + shortTime(page.downSince.toISOString()) +
      "; the data below may be old. Next try at " + shortTime(next.toISOString()) + ".";
}

function onMessage(message) {
  let data;
  try {
    data = JSON.parse(message.data);
  } catch (e) {
    return;
  }
  if (data.type === "status") {
    applyStatus(data);
    setConnected(true);
    page.retryMs = RETRY_FIRST_MS;
  } else if (data.type === "event") {
    applyEvent(data);
  } else if (data.type === "record") {
    applyRecord(data);
  }
}

// A socket that closed: the login form when the token is no longer good, else a new try after
// a wait that doubles up to half a minute.
function onClosed() {
  if (!page.downSince) page.downSince = new Date();
  setConnected(false);
  const delay = page.retryMs;
  page.retryMs = Math.min(page.retryMs * 2, RETRY_LAST_MS);
  showRetry(delay);
  fetch("/api/status", {credentials: "same-origin", cache: "no-store"})
      .then((reply) => {
        if (reply.status === 401) window.location.assign("/login");
      })
      .catch(() => {});
  clearTimeout(page.retryTimer);
  page.retryTimer = setTimeout(connect, delay);
}

function connect() {
  const scheme = window.location.protocol === "https:" ? "wss:" : "ws:";
  let socket;
  try {
    socket = new WebSocket(scheme + "//" + window.location.host + "/live");
  } catch (e) {
    onClosed();
    return;
  }
  socket.onmessage = onMessage;
  socket.onclose = onClosed;
}

connect();
