// Long work: the entries of the download model and the game instances, with their progress.
import { watch } from "../bridge.js";
import { run, element } from "../control.js";
import { bytes, percent, downloadState, instanceState } from "../format.js";

function downloadEntry(entry) {
  const box = element("div", undefined, "entry");
  const bar = element("progress");
  bar.max = 1;
  bar.value = Number(entry.progress) || 0;
  bar.setAttribute("aria-label", `${entry.id} progress`);
  box.append(element("strong", entry.id), element("p", downloadState(entry.state), "state"), bar,
             element("p", `${percent(entry.progress)} · ${bytes(entry.currentBytes)} of ${bytes(entry.totalBytes)}`));
  // Pause or resume, and cancel, while the entry is still at work.
  const actions = [];
  if (entry.state === "Downloading") actions.push(["Pause", "pauseDownload"]);
  if (entry.state === "Paused") actions.push(["Resume", "resumeDownload"]);
  if (!["Succeeded", "Errored", "Cancelled"].includes(entry.state)) actions.push(["Cancel", "cancelDownload"]);
  for (const [label, method] of actions) {
    const button = element("button", label);
    button.type = "button";
    button.dataset.method = method;
    button.addEventListener("click", () => run(button, method, entry.id));
    box.append(button);
  }
  box.append(element("p", "", "error"));
  return box;
}

export function mount() {
  const downloads = document.getElementById("downloads");
  watch("downloads", (queue) => {
    const entries = queue && queue.pool ? Object.values(queue.pool) : [];
    downloads.replaceChildren(...(entries.length ? entries.map(downloadEntry)
                                                 : [element("p", "Nothing is downloading.", "notice")]));
  });
  const instances = document.getElementById("instances");
  watch("gameInstances", (model) => {
    const list = model && model.instances ? Object.values(model.instances) : [];
    instances.replaceChildren(...(list.length ? list.map((instance) => {
      const box = element("div", undefined, "entry");
      box.append(element("strong", instance.productId || `Game ${instance.id}`),
                 element("p", instanceState(instance.state), "state"));
      return box;
    }) : [element("p", "No game is running.", "notice")]));
  });
}
