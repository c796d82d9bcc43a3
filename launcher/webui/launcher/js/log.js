// A game's log window: the output lines arrive through the log listener of this window, as
// [time in ms, source, level, thread, message, logger]. The newest lines are kept, the view
// follows the end unless the user has scrolled up.
import { connected, ready } from "./bridge.js";

const kMostLines = 10000;
const log = document.getElementById("log");
// Entries not shown yet: they go into the list once per frame, so a game that writes fast
// costs one layout a frame rather than one a batch, and only the newest are ever built. Holds
// at most twice the lines kept.
let pending = [];
let frameAsked = false;

// One formatter for every line: toLocaleTimeString builds a new one on each call, a tenth of a
// millisecond a line.
const timeOfDay = new Intl.DateTimeFormat(undefined,
  { hour: "numeric", minute: "numeric", second: "numeric" });

function clockTime(milliseconds) {
  const value = Number(milliseconds);
  return Number.isFinite(value) ? timeOfDay.format(value) : String(milliseconds);
}

function lineOf(entry) {
  const [time, source, level, thread, message, logger] = Array.isArray(entry)
    ? entry
    : ["", "", "Info", "", String(entry), ""];
  const line = document.createElement("li");
  line.className = "level-" + String(level || "Info").toLowerCase();
  const parts = [
    [time === "" ? "" : clockTime(time), "time"],
    [level, "level"],
    [thread, "thread"],
    [logger && source ? `${source}/${logger}` : logger || source, "logger"],
  ];
  for (const [text, name] of parts) {
    if (!text) continue;
    const span = document.createElement("span");
    span.className = name;
    span.textContent = text;
    line.append(span);
  }
  line.append(document.createTextNode(message || ""));
  return line;
}

function atEnd() {
  return log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
}

function show() {
  frameAsked = false;
  // Whether to follow is read before the new lines change the height.
  const follow = atEnd();
  const batch = document.createDocumentFragment();
  for (const entry of pending.slice(-kMostLines)) batch.append(lineOf(entry));
  pending = [];
  log.append(batch);
  for (let extra = log.childElementCount - kMostLines; extra > 0; --extra) {
    log.firstElementChild.remove();
  }
  if (follow) log.scrollTop = log.scrollHeight;
}

function append(entries) {
  for (const entry of entries) pending.push(entry);
  if (pending.length > 2 * kMostLines) pending = pending.slice(-kMostLines);
  if (!frameAsked) {
    frameAsked = true;
    requestAnimationFrame(show);
  }
}

if (connected) {
  const id = Number(new URLSearchParams(location.search).get("token")) || 0;
  globalThis.RODedurova.setLogListener(id, append);
  ready();
} else {
  console.error("The launcher bridge is missing from this page.");
}
