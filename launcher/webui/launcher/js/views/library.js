// The library: the products in the side bar and the selected one's main view (art, name, one
// large action button, the state in words, and the product's own pages as tabs). A product of
// the product model also shows its work under way (progress, Pause, Resume, Cancel) and, once
// installed, Remove with the choice to delete its saved games. The Java-based game's Play plays
// the most recently used installation and shows its launch: the preparation's progress, the
// game's state and what went wrong, with the game's log a click away.
import { live, model, watch } from "../bridge.js";
import { run, element, button, later } from "../control.js";
import {
  actionLabel, actionMethod, productState, laterText, gameLine, downloadActive, downloadActions,
  playLabel, launchPreparing, launchState, sentences, speedMeter, transferText,
} from "../format.js";
import { playedProfile, playsText } from "../profiles.js";
import { libraryOf, selectedOf, workOf } from "../products.js";
import * as installations from "./installations.js";
import * as skins from "./skins.js";
import * as votes from "./votes.js";

const speeds = speedMeter();

// A product's own pages, by the name its entry lists them under.
const pages = { installations, skins, votes };

let chosen = "";
let list = [];
let shown = true;
let onSelect = () => {};
let openTab = "";

function current() {
  return selectedOf(list, chosen);
}

export function selectedTitle() {
  const product = current();
  return product ? product.productTitle : "Library";
}

// Whether the product view is the one on screen: the side bar marks its product then.
export function setShown(visible) {
  shown = visible;
  markSelected();
}

function markSelected() {
  const product = current();
  document.querySelectorAll("#products button").forEach((b) => {
    if (shown && product && b.dataset.product === product.productId) b.setAttribute("aria-current", "page");
    else b.removeAttribute("aria-current");
  });
}

function renderList() {
  const target = document.getElementById("products");
  target.replaceChildren(...list.map((product) => {
    const item = element("li", undefined, product.hasPlatformSupport ? "" : "unsupported");
    const entry = button(undefined);
    entry.dataset.product = product.productId;
    const name = product.subtitle ? `${product.productTitle}, ${product.subtitle.toLowerCase()}` : product.productTitle;
    entry.setAttribute("aria-label", name);
    entry.title = name;
    const art = element("img");
    art.src = product.art;
    art.alt = "";
    const names = element("span", undefined, "names label");
    names.append(element("span", product.productTitle));
    if (product.subtitle) names.append(element("small", product.subtitle));
    entry.append(art, names);
    entry.addEventListener("click", () => {
      chosen = product.productId;
      document.querySelector(".product-action .error").replaceChildren();
      renderProduct();
      onSelect();
    });
    item.append(entry);
    return item;
  }));
  markSelected();
}

function currentWork(product) {
  return product
    ? workOf(product.instanceProductId || product.productId, model("downloads"), model("gameInstances")) : {};
}

// The Java-based game's Play: the installation `playedProfile` picks, chosen when pressed; while
// a launch is under way the button says what it does.
function playAction(product, work) {
  const label = playLabel(work.game);
  const go = button(label, "action");
  go.dataset.method = product.method;
  go.disabled = label !== "Play" || !playedProfile(model("configurationData"));
  go.addEventListener("click", () => {
    const installation = playedProfile(model("configurationData"));
    if (installation) run(go, product.method, ...product.arguments(installation[0]));
  });
  return go;
}

// The latest launch's log window.
function logAction(game) {
  const log = button("Game log");
  log.dataset.method = "showLog";
  log.addEventListener("click", () => run(log, "showLog", game.id));
  return log;
}

// The one action of the product: its button, or the sentence that says the work comes later.
function action(product, work) {
  if (!product.hasPlatformSupport) return later("This game does not run on Linux.");
  const method = product.method || actionMethod(product, work);
  if (!method) {
    const busy = button(actionLabel(product, work), "action");
    busy.disabled = true;
    return busy;
  }
  if (!live(method)) return later(laterText(method));
  if (product.method) return playAction(product, work);
  const go = button(actionLabel(product, work), "action");
  go.dataset.method = method;
  go.addEventListener("click", () => run(go, method, product.productId));
  return go;
}

// Remove, behind a disclosure so that it is never hit by chance, with the saved-games choice.
function removal(product) {
  const box = element("details", undefined, "removal");
  box.append(element("summary", "Remove…"));
  const label = element("label");
  const keep = element("input");
  keep.type = "checkbox";
  keep.id = "remove-saves";
  label.append(keep, " Also delete saved games");
  const remove = button(`Remove ${product.productTitle}`);
  remove.dataset.method = "removeProduct";
  remove.addEventListener("click", () => run(remove, "removeProduct", product.productId, keep.checked));
  box.append(label, remove);
  return box;
}

// The work under way: phase, progress and sizes, and the controls its state offers (their
// failures are shown with the action's).
function progressOf(product, download) {
  const box = element("div", undefined, "work");
  const bar = element("progress");
  bar.max = 1;
  bar.setAttribute("aria-label", `${product.productTitle}: progress`);
  box.append(bar, element("p", "", "sizes"));
  for (const [label, method] of downloadActions(download, false)) {
    if (!live(method)) continue;
    const control = button(label);
    control.dataset.method = method;
    control.addEventListener("click", () => run(control, method, download.id));
    box.append(control);
  }
  return box;
}

// Draws the action area again only when its shape changed; progress is updated in place, so
// that focus and a running call's busy mark stay on their controls.
function renderAction(product) {
  const target = document.getElementById("product-action");
  const state = document.getElementById("product-state");
  if (!product) {
    target.dataset.shape = "";
    target.replaceChildren(element("p", "No games are known yet.", "notice"));
    state.textContent = "";
    return;
  }
  const work = currentWork(product);
  // The Java-based game's launch shows its entry for as long as it prepares.
  const working = product.method ? launchPreparing(work.game) : downloadActive(work.download);
  const download = working && work.download ? work.download : null;
  const label = product.method ? playLabel(work.game) : actionLabel(product, work);
  const offered = download ? downloadActions(download, false).map(([name]) => name) : [];
  const removable = !product.method && product.isInstalled && !download && label !== "Playing…"
    && product.hasPlatformSupport && live("removeProduct");
  const installation = product.method ? playedProfile(model("configurationData")) : null;
  const logged = product.method && work.game && live("showLog") ? work.game.id : null;
  const shape = JSON.stringify([product.productId, label, product.hasPlatformSupport, removable,
    download && download.id, offered, installation && installation[0], logged]);
  if (target.dataset.shape !== shape) {
    target.dataset.shape = shape;
    const parts = [action(product, work)];
    if (logged !== null) parts.push(logAction(work.game));
    if (download) parts.push(progressOf(product, download));
    if (removable) parts.push(removal(product));
    target.replaceChildren(...parts);
  }
  if (download) {
    target.querySelector(".work progress").value = Number(download.progress) || 0;
    // The button says the work's state; here only its numbers.
    target.querySelector(".work .sizes").textContent =
      transferText(download, speeds.sample(download.id, download.currentBytes, performance.now()));
  }
  state.textContent = product.method
    ? sentences(installation ? playsText(installation[1]) : "No installation to play: create one under Installations",
      launchState(work.game))
    : productState(product, work);
}

function renderTabs(product) {
  const tabs = document.getElementById("product-tabs");
  const target = document.getElementById("product-pages");
  const names = product ? product.pages : [];
  // The tab the user chose stays open when the products change and the tabs are drawn again.
  const open = Math.max(0, names.indexOf(openTab));
  tabs.hidden = names.length === 0;
  const panels = names.map((name, index) => {
    const panel = element("div", undefined, "page");
    panel.id = `page-${name}`;
    panel.setAttribute("role", "tabpanel");
    panel.setAttribute("aria-labelledby", `tab-${name}`);
    panel.tabIndex = 0;
    panel.hidden = index !== open;
    pages[name].render(panel, product);
    return panel;
  });
  const buttons = names.map((name, index) => {
    const tab = button(pages[name].title);
    tab.id = `tab-${name}`;
    tab.setAttribute("role", "tab");
    tab.setAttribute("aria-controls", `page-${name}`);
    tab.setAttribute("aria-selected", String(index === open));
    tab.tabIndex = index === open ? 0 : -1;
    return tab;
  });
  const select = (index) => {
    openTab = names[index];
    buttons.forEach((tab, i) => {
      tab.setAttribute("aria-selected", String(i === index));
      tab.tabIndex = i === index ? 0 : -1;
      panels[i].hidden = i !== index;
    });
    buttons[index].focus();
  };
  buttons.forEach((tab, index) => {
    tab.addEventListener("click", () => select(index));
    // Arrow keys move between tabs, as a tab list does.
    tab.addEventListener("keydown", (event) => {
      const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
      if (step) select((index + step + buttons.length) % buttons.length);
    });
  });
  tabs.replaceChildren(...buttons);
  target.replaceChildren(...panels);
}

// The games started from this product, with their state: shown here, not under Downloads. The
// Java-based game owns the instances of no listed product.
function renderGames() {
  const product = current();
  const instances = Object.values((model("gameInstances") || {}).instances || {});
  const others = new Set(list.filter((p) => !p.method).map((p) => p.productId));
  const mine = product ? instances.filter((instance) => (product.method
    ? !others.has(instance.productId) : instance.productId === product.productId)) : [];
  const lines = mine.map((instance) => gameLine(instance, product.productTitle)).filter(Boolean);
  document.getElementById("product-games").replaceChildren(...lines.map((line) => element("li", line)));
}

function renderProduct() {
  const product = current();
  document.getElementById("product-title").textContent = product ? product.productTitle : "No games";
  const art = document.getElementById("product-art");
  art.src = product ? product.art : "art/product.svg";
  renderAction(product);
  renderTabs(product);
  renderGames();
  markSelected();
}

// `select` runs when the user picks a product in the side bar.
// The action and its state follow the product and its work together. One message of the
// launcher changes the downloads, the game instances and the launch profiles before the
// products: their changes draw the action once the message is through, never from a product
// that lags behind its download; every drawing reads the products as the model holds them.
export function mount(select) {
  onSelect = select;
  const fresh = () => {
    list = libraryOf(model("productInfo"));
    return current();
  };
  let actionQueued = false;
  const drawActionLater = () => {
    if (actionQueued) return;
    actionQueued = true;
    setTimeout(() => {
      actionQueued = false;
      renderAction(fresh());
    });
  };
  watch("productInfo", () => {
    fresh();
    renderList();
    renderProduct();
  });
  watch("gameInstances", () => {
    fresh();
    renderGames();
    drawActionLater();
  });
  watch("downloads", drawActionLater);
  // The installation Play plays follows the launch profiles.
  watch("configurationData", drawActionLater);
}
