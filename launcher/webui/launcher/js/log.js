// A game's log window: the output lines arrive through the log listener of this window.
import { connected, ready } from "./bridge.js";

const log = document.getElementById("log");
let follow = true;
log.addEventListener("scroll", () => {
  follow = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
});

function append(entries) {
  for (const entry of entries) {
    const [time, level, thread, text] = Array.isArray(entry) ? entry : ["", "INFO", "", String(entry)];
    const line = document.createElement("li");
    line.className = level || "INFO";
    for (const [part, name] of [[time, "time"], [thread, "thread"]]) {
      if (!part) continue;
      const span = document.createElement("span");
      span.className = name;
      span.textContent = part;
      line.append(span);
    }
    line.append(document.createTextNode(text || ""));
    log.append(line);
  }
  if (follow) log.scrollTop = log.scrollHeight;
}

if (connected) {
  const id = Number(new URLSearchParams(location.search).get("token")) || 0;
  globalThis.RODedurova.setLogListener(id, append);
  ready();
} else {
  console.error("The launcher bridge is missing from this page.");
}
