// Settings of the launcher: update channel, hardware acceleration, update check, library folder.
import { call, chooseFolder, watch } from "../bridge.js";
import { run, during, element } from "../control.js";

export function mount() {
  const channel = document.getElementById("channel");
  const gpu = document.getElementById("disable-gpu");
  const check = document.getElementById("check-updates");
  const updateState = document.getElementById("update-state");
  const chooseLibrary = document.getElementById("choose-library");
  const libraryChoice = document.getElementById("library-choice");
  let channels = [];
  let current = "";
  let libraryDir = "";

  const fillChannels = () => {
    const names = channels.includes(current) || !current ? channels : [current, ...channels];
    channel.replaceChildren(...names.map((name) => {
      const option = element("option", name);
      option.value = name;
      option.selected = name === current;
      return option;
    }));
  };
  watch("versions", (versions) => {
    channels = (versions && versions.availableChannels) ? Array.from(versions.availableChannels) : [];
    const core = versions && versions.core;
    document.getElementById("settings-version").textContent = core ? core.name : "";
    updateState.textContent = core && core.updateAvailable
      ? `version ${core.upstreamVersion || "newer"} is available` : "up to date as far as known";
    fillChannels();
  });
  watch("launcherSettings", (settings) => {
    current = settings ? settings.channel || "" : "";
    gpu.checked = Boolean(settings && settings.disableGPU);
    libraryDir = (settings && settings.productLibraryDir) || "";
    document.getElementById("library-dir").textContent = libraryDir || "the default folder";
    fillChannels();
  });
  channel.addEventListener("change", () => run(channel, "setChannel", channel.value));
  gpu.addEventListener("change", () => run(gpu, "setDisableGPU", gpu.checked));
  // The launcher checks and stores the folder; the settings model then shows it.
  chooseLibrary.addEventListener("click", () => during(chooseLibrary, () => {
    libraryChoice.textContent = "";
    return chooseFolder("Choose the library folder", libraryDir).then((folder) => {
      if (folder === null) {
        libraryChoice.textContent = "No folder chosen; the library folder stays as it was.";
        return undefined;
      }
      return call("setProductLibraryDir", folder);
    });
  }));
  check.addEventListener("click", () => run(check, "checkForUpdates").then((answer) => {
    if (answer) updateState.textContent = answer.value ? "a newer version is available" : "up to date";
  }));
}
