// A game's log window: the output lines arrive through the log listener of this window, as
// [time in ms, source, level, thread, message, logger]. The newest lines are kept, the view
// follows the end unless the user has scrolled up, also when the window changes size. However
// fast the game writes, a frame builds a bounded number of lines: the newest first, the older
// kept ones above them in the frames after.
import { call, connected, ready } from "./bridge.js";
import { openByHand } from "./errors.js";

const kMostLines = 10000;
// The most lines one frame builds: the newest first, then kept ones above them, so that a frame
// lays out the same few lines however fast the game writes and however many are kept. More than
// the tallest window shows.
const kLinesPerFrame = 200;
// How many frames' worth of new lines a view that follows the end may be behind before it starts
// again from the newest: a short burst goes on at the end, and the lines shown stay.
const kFramesBehind = 5;
// The list holds its lines in blocks of this many: a frame that adds or drops lines lays out the
// blocks it touches, not every line kept.
const kBlockLines = 200;
const log = document.getElementById("log");
const message = document.getElementById("log-message");
// The entries kept, oldest first, by the number each got in arrival order: kept[0] is number
// keptFirst, and the next entry to come gets number next. Holds at most twice the lines kept;
// only the newest kMostLines of them count.
let kept = [];
let keptFirst = 0;
let next = 0;
// The numbers of the lines in the list: from shownFirst up to, but not including, shownNext.
let shownFirst = 0;
let shownNext = 0;
let frameAsked = false;
// Whether the view keeps the newest line in sight: true until the user scrolls up.
let following = true;
// The list's size when the observer last saw it: a scroll while it differs is the layout's.
let seenSize = "";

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

// What one entry shows: its level, then the texts of its time, level, thread and logger cells
// (empty where the entry has no such field) and its message.
function fieldsOf(entry) {
  const [time, source, level, thread, text, logger] = Array.isArray(entry)
    ? entry
    : ["", "", "Info", "", String(entry), ""];
  return [String(level || "Info").toLowerCase(), time === "" ? "" : clockTime(time),
    level || "", thread || "", (logger && source ? `${source}/${logger}` : logger || source) || "",
    text || ""];
}

const cellNames = ["time", "level", "thread", "logger"];

// The line of entry number `number`: a cell per column, then the message. Every other line is
// shaded by its number, a mark of its own rather than a positional rule, which would restyle
// every line kept whenever the oldest leave.
function lineOf(number) {
  const [level, ...texts] = fieldsOf(kept[number - keptFirst]);
  const line = document.createElement("div");
  line.setAttribute("role", "listitem");
  line.className = "level-" + level;
  if (number % 2 === 0) line.dataset.even = "";
  cellNames.forEach((name, i) => {
    const span = document.createElement("span");
    span.className = name;
    span.textContent = texts[i];
    line.append(span);
  });
  line.append(document.createTextNode(texts[4]));
  return line;
}

// The lines of entries `from` up to `to`, in one fragment.
function linesOf(from, to) {
  const lines = document.createDocumentFragment();
  for (let number = from; number < to; ++number) lines.append(lineOf(number));
  return lines;
}

// Adds the lines of entries `from` up to `to` at the end of the list, or at its start: into the
// block at that edge while it has room, then in new blocks.
function addLines(from, to, atEnd) {
  while (from < to) {
    const edge = atEnd ? log.lastElementChild : log.firstElementChild;
    const room = edge ? kBlockLines - edge.childElementCount : 0;
    const count = Math.min(to - from, room > 0 ? room : kBlockLines);
    const lines = atEnd ? linesOf(from, from + count) : linesOf(to - count, to);
    let into = edge;
    let added = lines;
    if (room <= 0) {
      into = log;
      added = document.createElement("div");
      added.className = "block";
      added.append(lines);
    }
    if (atEnd) {
      into.append(added);
      from += count;
    } else {
      into.prepend(added);
      to -= count;
    }
  }
}

function oldestKept() {
  return Math.max(keptFirst, next - kMostLines);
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

function askFrame() {
  if (frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(show);
}

// Takes the `count` oldest lines out of the list: whole blocks, then the first lines of the
// next in one step.
function dropOldest(count) {
  while (count > 0 && log.firstElementChild) {
    const block = log.firstElementChild;
    if (count >= block.childElementCount) {
      count -= block.childElementCount;
      block.remove();
    } else {
      const oldest = document.createRange();
      oldest.setStart(block, 0);
      oldest.setEnd(block, count);
      oldest.deleteContents();
      count = 0;
    }
  }
}

// Once a frame, at most kLinesPerFrame new lines: the next entries at the end, then, while the
// frame has room, older kept ones above what is shown, until every kept entry is a line. When
// entries come faster than frames show them, a view that follows the end starts the list again
// from the newest once it is kFramesBehind frames behind; one the user reads above the end keeps
// its lines until they leave.
function show() {
  frameAsked = false;
  const oldest = oldestKept();
  const behind = next - shownNext;
  if ((following && behind > kFramesBehind * kLinesPerFrame) || shownNext < oldest) {
    log.replaceChildren();
    shownFirst = shownNext = next - kLinesPerFrame;
  }
  if (shownFirst < oldest) {
    dropOldest(oldest - shownFirst);
    shownFirst = oldest;
  }
  const newest = Math.min(next, shownNext + kLinesPerFrame);
  const room = kLinesPerFrame - (newest - shownNext);
  addLines(shownNext, newest, true);
  shownNext = newest;
  if (room > 0 && shownFirst > oldest) {
    const from = Math.max(oldest, shownFirst - room);
    // A reader above the end keeps the lines in view where they are.
    const below = following ? 0 : log.scrollHeight - log.scrollTop;
    addLines(from, shownFirst, false);
    shownFirst = from;
    if (!following) log.scrollTop = log.scrollHeight - below;
  }
  if (following) toEnd();
  if (shownFirst > oldest || shownNext < next) askFrame();
}

function append(entries) {
  for (const entry of entries) kept.push(entry);
  next += entries.length;
  if (kept.length > 2 * kMostLines) {
    kept = kept.slice(-kMostLines);
    keptFirst = next - kept.length;
  }
  askFrame();
}

// The whole log as text, a line per kept entry, its fields separated by tabs.
function allText() {
  const lines = [];
  for (let number = oldestKept(); number < next; ++number) {
    lines.push(fieldsOf(kept[number - keptFirst]).slice(1).join("\t"));
  }
  return lines.join("\n");
}

function copyAll() {
  const text = allText();
  const done = () => { message.textContent = `Copied ${next - oldestKept()} lines.`; };
  const fallback = () => {
    // Without the clipboard interface: select the lines shown and let the engine copy them.
    const range = document.createRange();
    range.selectNodeContents(log);
    const selection = getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    const copied = document.execCommand("copy");
    selection.removeAllRanges();
    message.textContent = copied ? `Copied ${shownNext - shownFirst} lines.`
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
