// A game's log window: the output lines arrive through the log listener of this window, as
// [time in ms, source, level, thread, message, logger]. The newest lines are kept, the view
// follows the end unless the user has scrolled up, also when the window changes size.
import { call, connected, ready } from "./bridge.js";
import { openByHand } from "./errors.js";

const kMostLines = 10000;
const log = document.getElementById("log");
const message = document.getElementById("log-message");
// Entries not shown yet: they go into the list once per frame, so a game that writes fast
// costs one layout a frame rather than one a batch, and only the newest are ever built. Holds
// at most twice the lines kept.
let pending = [];
let frameAsked = false;
// Whether the view keeps the newest line in sight: true until the user scrolls up.
let following = true;
// The list's size when the observer last saw it: a scroll while it differs is the layout's.
let seenSize = "";
// Every other line is shaded; a mark of its own rather than a positional rule, which would
// restyle every line kept whenever the oldest leave.
let shaded = false;

// One formatter for every line: toLocaleTimeString builds a new one on each call, a tenth of a
// millisecond a line.
const timeOfDay = new Intl.DateTimeFormat(undefined,
  { hour: "numeric", minute: "numeric", second: "numeric" });

// A game writes many lines a second: the second last formatted and its text.
let shownSecond = NaN;
let shownClock = "";

function clockTime(milliseconds) {
  const value = Number(milliseconds);
  if (!Number.isFinite(value)) return String(milliseconds);
  const second = Math.floor(value / 1000);
  if (second !== shownSecond) {
    shownSecond = second;
    shownClock = timeOfDay.format(value);
  }
  return shownClock;
}

// One line: a cell per column (empty where the entry has no such field), then the message.
function lineOf(entry) {
  const [time, source, level, thread, text, logger] = Array.isArray(entry)
    ? entry
    : ["", "", "Info", "", String(entry), ""];
  const line = document.createElement("li");
  line.className = "level-" + String(level || "Info").toLowerCase();
  shaded = !shaded;
  if (shaded) line.dataset.even = "";
  const parts = [
    [time === "" ? "" : clockTime(time), "time"],
    [level, "level"],
    [thread, "thread"],
    [logger && source ? `${source}/${logger}` : logger || source, "logger"],
  ];
  for (const [value, name] of parts) {
    const span = document.createElement("span");
    span.className = name;
    span.textContent = value || "";
    line.append(span);
  }
  line.append(document.createTextNode(text || ""));
  return line;
}

function atEnd() {
  return log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
}

function toEnd() {
  log.scrollTop = log.scrollHeight;
}

function sizeOf() {
  return `${log.clientWidth}x${log.clientHeight}`;
}

// Once a frame: builds only the newest of the pending entries, and takes the oldest lines out in
// one step.
function show() {
  frameAsked = false;
  const batch = document.createDocumentFragment();
  const newest = pending.length > kMostLines ? pending.slice(-kMostLines) : pending;
  for (const entry of newest) batch.append(lineOf(entry));
  pending = [];
  const extra = log.childElementCount + newest.length - kMostLines;
  if (extra >= log.childElementCount) {
    log.replaceChildren(batch);
  } else {
    if (extra > 0) {
      // One removal of the oldest lines rather than one per line.
      const oldest = document.createRange();
      oldest.setStart(log, 0);
      oldest.setEnd(log, extra);
      oldest.deleteContents();
    }
    log.append(batch);
  }
  if (following) toEnd();
}

function append(entries) {
  for (const entry of entries) pending.push(entry);
  if (pending.length > 2 * kMostLines) pending = pending.slice(-kMostLines);
  if (!frameAsked) {
    frameAsked = true;
    requestAnimationFrame(show);
  }
}

// The whole log as text, a line per entry, its fields separated by tabs.
function allText() {
  return [...log.children].map((line) =>
    [...line.childNodes].map((node) => node.textContent).join("\t")).join("\n");
}

function copyAll() {
  const text = allText();
  const done = () => { message.textContent = `Copied ${log.childElementCount} lines.`; };
  const fallback = () => {
    // Without the clipboard interface: select the lines and let the engine copy them.
    const range = document.createRange();
    range.selectNodeContents(log);
    const selection = getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    const copied = document.execCommand("copy");
    selection.removeAllRanges();
    message.textContent = copied ? `Copied ${log.childElementCount} lines.`
      : "The lines could not be copied. Select them and press Ctrl+C instead.";
  };
  if (navigator.clipboard && navigator.clipboard.writeText) {
    navigator.clipboard.writeText(text).then(done, fallback);
  } else {
    fallback();
  }
}

function mountBar() {
  document.getElementById("copy-all").addEventListener("click", copyAll);
  const open = document.getElementById("open-folder");
  const folder = new URLSearchParams(location.search).get("logs") || "";
  if (!folder) {
    open.hidden = true;
    return;
  }
  open.title = folder;
  open.addEventListener("click", () => {
    message.textContent = "";
    call("openDirectory", folder).catch(() => {
      message.textContent = openByHand("The log folder", folder);
    });
  });
}

if (connected) {
  // A scroll the user makes decides whether to follow; one the layout makes while the window
  // changes size (a clamped position) does not: the observer decides then.
  log.addEventListener("scroll", () => {
    if (sizeOf() === seenSize) following = atEnd();
  });
  new ResizeObserver(() => {
    seenSize = sizeOf();
    if (following) toEnd();
  }).observe(log);
  mountBar();
  const id = Number(new URLSearchParams(location.search).get("token")) || 0;
  globalThis.RODedurova.setLogListener(id, append);
  ready();
} else {
  console.error("The launcher bridge is missing from this page.");
}
