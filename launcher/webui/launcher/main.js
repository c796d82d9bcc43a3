// The main page: the side bar switches between the selected product's view and the launcher's
// own views (Downloads, Settings, About); each view is mounted once, then the ready call.
import { connected, onEvent, ready } from "./js/bridge.js";
import { openByHand } from "./js/errors.js";
import * as library from "./js/views/library.js";
import * as account from "./js/views/account.js";
import * as downloads from "./js/views/downloads.js";
import * as settings from "./js/views/settings.js";
import * as about from "./js/views/about.js";

const titles = { downloads: "Downloads", settings: "Settings", about: "About" };

// Shows the view `name` ("product" or one of the side bar's views).
function show(name) {
  document.querySelectorAll("#views button").forEach((button) => {
    if (button.dataset.view === name) button.setAttribute("aria-current", "page");
    else button.removeAttribute("aria-current");
  });
  document.querySelectorAll("#content > section").forEach((section) => {
    section.hidden = section.id !== `view-${name}`;
  });
  library.setShown(name === "product");
  document.getElementById("view-title").textContent =
    name === "product" ? library.selectedTitle() : titles[name];
}

document.querySelectorAll("#views button").forEach((button) => {
  button.addEventListener("click", () => show(button.dataset.view));
});

// The last link to the web the user followed: what to open by hand when the desktop could not.
let followed = "";
document.addEventListener("click", (event) => {
  const link = event.target instanceof Element && event.target.closest("a[href^='http']");
  if (!link) return;
  followed = link.href;
  document.getElementById("link-failure").textContent = "";
});

if (connected) {
  onEvent("EXTERNAL_LINK_NOT_OPENED", () => {
    document.getElementById("link-failure").textContent = openByHand("The link", followed);
  });
  library.mount(() => show("product"));
  [account, downloads, settings, about].forEach((view) => view.mount());
  show("product");
  ready();
} else {
  console.error("The launcher bridge is missing from this page.");
}
