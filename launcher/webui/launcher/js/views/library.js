// The library: the products in the side bar and the selected one's main view (art, name, one
// large action button, the state in words, and the product's own pages as tabs).
import { live, model, watch } from "../bridge.js";
import { run, element, button, later } from "../control.js";
import { actionLabel, actionMethod, productState, laterText, instanceState } from "../format.js";
import { libraryOf, selectedOf } from "../products.js";
import * as installations from "./installations.js";
import * as skins from "./skins.js";
import * as votes from "./votes.js";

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
      renderProduct();
      onSelect();
    });
    item.append(entry);
    return item;
  }));
  markSelected();
}

// The one action of the product: its button, or the sentence that says the work comes later.
function action(product) {
  if (!product.hasPlatformSupport) return later("This game does not run on Linux.");
  const method = product.method || actionMethod(product);
  if (!method) {
    const busy = button(actionLabel(product), "action");
    busy.disabled = true;
    return busy;
  }
  if (!live(method)) return later(laterText(method));
  const go = button(product.method ? "Play" : actionLabel(product), "action");
  go.dataset.method = method;
  // A product of the product model is named by its id; the Java-based game's action takes what
  // its entry's `arguments` gives (the installation to play).
  go.addEventListener("click", () => run(go, method,
    ...(product.arguments ? product.arguments() : [product.productId])));
  return go;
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
  document.getElementById("product-games").replaceChildren(...mine.map((instance) =>
    element("li", `Game ${instance.id}: ${instanceState(instance.state)}`)));
}

function renderProduct() {
  const product = current();
  document.getElementById("product-title").textContent = product ? product.productTitle : "No games";
  const art = document.getElementById("product-art");
  art.src = product ? product.art : "art/product.svg";
  document.getElementById("product-action").replaceChildren(
    product ? action(product) : element("p", "No games are known yet.", "notice"));
  document.getElementById("product-state").textContent = product && !product.method ? productState(product) : "";
  document.querySelector(".product-action .error").replaceChildren();
  renderTabs(product);
  renderGames();
  markSelected();
}

// `select` runs when the user picks a product in the side bar.
export function mount(select) {
  onSelect = select;
  watch("productInfo", (info) => {
    list = libraryOf(info);
    renderList();
    renderProduct();
  });
  watch("gameInstances", renderGames);
}
