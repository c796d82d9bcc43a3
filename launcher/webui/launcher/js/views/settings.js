// Settings of the launcher: language, update channel, hardware acceleration, the update check
// and the library folder.
import { call, chooseFolder, live, model, watch } from "../bridge.js";
import { run, during, element } from "../control.js";
import { languageChoices } from "../format.js";

// Fills `select` with `values` (value and label pairs), `current` selected and always listed
// (named by `label`).
function fill(select, values, current, label = (value) => value) {
  const list = current && !values.some(([value]) => value === current)
    ? [[current, label(current)], ...values] : values;
  select.replaceChildren(...list.map(([value, label]) => {
    const option = element("option", label);
    option.value = value;
    option.selected = value === current;
    return option;
  }));
}

function mountLanguage() {
  const locale = document.getElementById("locale");
  const render = () => {
    const settings = model("launcherSettings");
    const system = model("systemInfo");
    const current = settings && settings.locale ? settings.locale : "";
    fill(locale, languageChoices(system && system.languages ? Array.from(system.languages) : [], current),
         current);
  };
  ["launcherSettings", "systemInfo"].forEach((name) => watch(name, render));
  locale.addEventListener("change", () => run(locale, "setLocale", locale.value));
}

function mountUpdates() {
  const channel = document.getElementById("channel");
  const check = document.getElementById("check-updates");
  const updateState = document.getElementById("update-state");
  let channels = [];
  const render = () => {
    const versions = model("versions");
    const settings = model("launcherSettings");
    channels = versions && versions.availableChannels ? Array.from(versions.availableChannels) : [];
    const core = versions && versions.core;
    document.getElementById("settings-version").textContent = core ? core.name : "";
    updateState.textContent = core && core.updateAvailable
      ? `version ${core.upstreamVersion || "newer"} is available` : "no update known yet";
    fill(channel, channels.map((name) => [name, name]), settings ? settings.channel || "" : "");
  };
  ["versions", "launcherSettings"].forEach((name) => watch(name, render));
  channel.addEventListener("change", () => run(channel, "setChannel", channel.value));
  check.addEventListener("click", () => during(check, () => {
    updateState.textContent = "checking…";
    return call("checkForUpdates").then((answer) => {
      updateState.textContent = answer && answer.value ? "a newer version is available" : "up to date";
    }, (error) => {
      // A check that failed knows nothing: no stale "up to date".
      updateState.textContent = "not known, the last check failed";
      throw error;
    });
  }, "The update service"));
}

function mountGpu() {
  const gpu = document.getElementById("disable-gpu");
  watch("launcherSettings", (settings) => {
    gpu.checked = Boolean(settings && settings.disableGPU);
  });
  gpu.addEventListener("change", () => run(gpu, "setDisableGPU", gpu.checked));
}

// The library folder: the one set, or the folder actually used while none is.
function mountLibrary() {
  const chooseLibrary = document.getElementById("choose-library");
  const libraryChoice = document.getElementById("library-choice");
  let folder = "";
  const render = () => {
    const settings = model("launcherSettings");
    const constants = model("constants");
    const chosen = (settings && settings.productLibraryDir) || "";
    const fallback = (constants && constants.defaultGameDirectory) || "";
    folder = chosen || fallback;
    document.getElementById("library-dir").textContent = folder || "Not known yet";
    document.getElementById("library-note").textContent = chosen
      ? "Games are installed in this folder."
      : "No folder is chosen yet: games go into the launcher's own folder, shown above.";
  };
  ["launcherSettings", "constants"].forEach((name) => watch(name, render));
  if (!live("setProductLibraryDir")) {
    chooseLibrary.hidden = true;
    libraryChoice.textContent = "Choosing the library folder comes in a later version.";
    return;
  }
  // The launcher checks and stores the folder; the settings model then shows it.
  chooseLibrary.addEventListener("click", () => during(chooseLibrary, () => {
    libraryChoice.textContent = "";
    return chooseFolder("Choose the library folder", folder).then((picked) => {
      if (picked === null) {
        libraryChoice.textContent = "No folder chosen; the library folder stays as it was.";
        return undefined;
      }
      return call("setProductLibraryDir", picked);
    });
  }));
}

export function mount() {
  mountLanguage();
  mountUpdates();
  mountGpu();
  mountLibrary();
}
