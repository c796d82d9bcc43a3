// The main page: navigation between the views, each view mounted once, then the ready call.
import { connected, ready } from "./js/bridge.js";
import * as play from "./js/views/play.js";
import * as downloads from "./js/views/downloads.js";
import * as installations from "./js/views/installations.js";
import * as settings from "./js/views/settings.js";
import * as about from "./js/views/about.js";

function show(name) {
  document.querySelectorAll("#views button").forEach((button) => {
    if (button.dataset.view === name) button.setAttribute("aria-current", "page");
    else button.removeAttribute("aria-current");
  });
  document.querySelectorAll("main > section").forEach((section) => {
    section.hidden = section.id !== `view-${name}`;
  });
}

document.querySelectorAll("#views button").forEach((button) => {
  button.addEventListener("click", () => show(button.dataset.view));
});

if (connected) {
  [play, downloads, installations, settings, about].forEach((view) => view.mount());
  ready();
} else {
  console.error("The launcher bridge is missing from this page.");
}
