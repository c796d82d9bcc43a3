// A game's log window: the output lines arrive through the log listener of this window, as
// [time in ms, source, level, thread, message, logger]. The newest lines are kept, the view
// follows the end unless the user has scrolled up.
import { connected, ready } from "./bridge.js";

const kMostLines = 10000;
const log = document.getElementById("log");
let follow = true;
log.addEventListener("scroll", () => {
  follow = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
});

function clockTime(milliseconds) {
  const value = Number(milliseconds);
  return Number.isFinite(value) ? new Date(value).toLocaleTimeString() : String(milliseconds);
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

function append(entries) {
  const batch = document.createDocumentFragment();
  for (const entry of entries) batch.append(lineOf(entry));
  log.append(batch);
  while (log.childElementCount > kMostLines) log.firstElementChild.remove();
  if (follow) log.scrollTop = log.scrollHeight;
}

if (connected) {
  const id = Number(new URLSearchParams(location.search).get("token")) || 0;
  globalThis.RODedurova.setLogListener(id, append);
  ready();
} else {
  console.error("The launcher bridge is missing from this page.");
}
