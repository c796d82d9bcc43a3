// About: version, channel, system and the licence notices of the credits model.
import { watch, model } from "../bridge.js";
import { element } from "../control.js";

function facts(target) {
  const versions = model("versions");
  const settings = model("launcherSettings");
  const system = model("systemInfo");
  const rows = [
    ["Launcher version", versions && versions.core ? versions.core.name : ""],
    ["Channel", settings ? settings.channel : ""],
    ["System", system ? `${system.name} ${system.version} (${system.arch})` : ""],
  ];
  target.replaceChildren(...rows.flatMap(([name, value]) => [element("dt", name), element("dd", value || "–")]));
}

export function mount() {
  const target = document.getElementById("about-facts");
  ["versions", "launcherSettings", "systemInfo"].forEach((name) => watch(name, () => facts(target)));
  const credits = document.getElementById("credits");
  watch("credits", (value) => {
    const libraries = value && value.libraries ? Array.from(value.libraries) : [];
    credits.replaceChildren(...libraries.map((library) => {
      const box = element("details", undefined, "licence");
      box.append(element("summary", `${library.name} ${library.version || ""}`.trim()),
                 element("pre", library.license || ""));
      return box;
    }));
  });
}
