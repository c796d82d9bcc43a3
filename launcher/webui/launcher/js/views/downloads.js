// Downloads: each entry of the download model titled with its product's name, the active ones
// first, with progress and sizes as people read them, and a failure named with Retry. Running
// games are shown under their product, not here.
import { live, model, watch } from "../bridge.js";
import { run, element, button, later } from "../control.js";
import { percent, progressText, downloadState, downloadRank, downloadFailure, downloadActions }
  from "../format.js";
import { libraryOf } from "../products.js";

// The name a download is known by: its game's product, a product named in its id, or the id.
function titleOf(entry, instances, products) {
  const instance = instances.find((game) => game.id === entry.gameInstanceId);
  const productId = instance && instance.productId;
  const byId = products.find((p) => p.productId === productId)
    || products.find((p) => String(entry.id).split(/[-_]/).includes(p.productId));
  return byId ? byId.productTitle : String(entry.id || "Download");
}

function downloadEntry(entry, instances, products) {
  const box = element("div", undefined, "entry");
  const title = titleOf(entry, instances, products);
  const bar = element("progress");
  bar.max = 1;
  bar.value = Number(entry.progress) || 0;
  bar.setAttribute("aria-label", `${title}: progress`);
  box.append(element("h3", title), element("p", downloadState(entry.state), "state"), bar,
             element("p", `${percent(entry.progress)} · ${progressText(entry.currentBytes, entry.totalBytes)}`));
  const failed = entry.state === "Errored";
  if (failed) {
    const instance = instances.find((game) => game.id === entry.gameInstanceId);
    const errors = instance && instance.errors ? Array.from(instance.errors) : [];
    box.append(element("p", downloadFailure(errors[0]), "error"));
  }
  const actions = downloadActions(entry, failed);
  const offered = actions.filter(([, method]) => live(method));
  for (const [label, method] of offered) {
    const control = button(label);
    control.dataset.method = method;
    control.addEventListener("click", () => run(control, method, entry.id));
    box.append(control);
  }
  if (offered.length < actions.length) {
    box.append(later("Pausing, resuming and cancelling downloads come in a later version."));
  }
  box.append(element("p", "", "error"));
  return box;
}

export function mount() {
  const downloads = document.getElementById("downloads");
  const render = () => {
    const queue = model("downloads");
    const instances = Object.values((model("gameInstances") || {}).instances || []);
    const products = libraryOf(model("productInfo"));
    const entries = queue && queue.pool ? Object.values(queue.pool) : [];
    entries.sort((a, b) => downloadRank(a.state) - downloadRank(b.state));
    downloads.replaceChildren(...(entries.length
      ? entries.map((entry) => downloadEntry(entry, instances, products))
      : [element("p", "Nothing is downloading.", "notice")]));
  };
  ["downloads", "gameInstances", "productInfo"].forEach((name) => watch(name, render));
}
