// Downloads: each entry of the download model titled with its product's name, the active ones
// first, with progress, sizes, speed and time left as people read them, and a failure named
// with Retry; the finished ones last, under "Finished". Running
// games are shown under their product, not here.
import { live, model, watch } from "../bridge.js";
import { run, element, button, later } from "../control.js";
import { downloadState, downloadRank, downloadFailure, downloadActions, speedMeter, transferText }
  from "../format.js";
import { downloadTitle, libraryOf } from "../products.js";

const speeds = speedMeter();

function downloadEntry(entry, instances, products) {
  const box = element("div", undefined, "entry");
  const title = downloadTitle(entry, instances, products);
  const bar = element("progress");
  bar.max = 1;
  bar.value = Number(entry.progress) || 0;
  bar.setAttribute("aria-label", `${title}: progress`);
  box.append(element("h3", title), element("p", downloadState(entry.state), "state"), bar,
             element("p", transferText(entry, speeds.sample(entry.id, entry.currentBytes, performance.now()))));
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
    speeds.forget(entries.map((entry) => entry.id));
    // Finished downloads go below the others, under a heading of their own.
    const finished = entries.filter((entry) => entry.state === "Succeeded");
    const open = entries.filter((entry) => entry.state !== "Succeeded");
    const shown = open.length
      ? open.map((entry) => downloadEntry(entry, instances, products))
      : [element("p", "Nothing is downloading.", "notice")];
    if (finished.length) {
      shown.push(element("h3", "Finished", "group"),
                 ...finished.map((entry) => downloadEntry(entry, instances, products)));
    }
    downloads.replaceChildren(...shown);
  };
  ["downloads", "gameInstances", "productInfo"].forEach((name) => watch(name, render));
}
