// The Java-based game's installations (its launch profiles): the list of "configurationData"
// with Play, create, duplicate, edit and delete, a version picker fed from "gameVersions", and the
// settings of the profiles file. A page of the product view: built once, then moved into its
// tab each time the view is drawn, so its model watches are made once.
import { live, watch } from "../bridge.js";
import { run, element } from "../control.js";
import { profileTitle, profileVersion, sortedProfiles, versionChoices } from "../profiles.js";
import { javaGame } from "../products.js";

const toggles = [
  ["enableSnapshots", "Offer snapshot versions"],
  ["enableHistorical", "Offer historical versions (old alpha and beta)"],
  ["enableAdvanced", "Advanced options (own Java executable and arguments)"],
  ["keepLauncherOpen", "Keep the launcher open while the game runs"],
  ["showGameLog", "Show the game's log while it runs"],
  ["crashAssistance", "Crash assistance"],
];

let data = { profiles: {}, settings: {} };
let versions = { versions: {}, latest: {} };

function icon(profile) {
  const name = profile.icon || "";
  const node = element("span", "", `profile-icon icon-${/^[A-Za-z]+$/.test(name) ? name : "Custom"}`);
  node.setAttribute("role", "img");
  node.setAttribute("aria-label", name ? `${name} icon` : "installation icon");
  node.title = name;
  return node;
}

function field(labelText, input) {
  const label = element("label", labelText);
  label.append(input);
  return label;
}

function textInput(name, value) {
  const input = element("input");
  input.name = name;
  input.value = value || "";
  return input;
}

// The editor of one profile; `id` null for a new one. Saving sends the complete record, since
// an update replaces every field.
function editor(container, id, profile) {
  const form = element("form", undefined, "profile-editor entry");
  form.setAttribute("aria-label", id ? `Edit ${profileTitle(profile)}` : "New installation");
  const name = textInput("name", profile.name);
  const version = element("select");
  version.name = "version";
  const current = profile.lastVersionId ||
    (profile.type && profile.type.startsWith("latest-") ? profile.type : "latest-release");
  for (const choice of versionChoices(versions, data.settings, current)) {
    const option = element("option", choice.label);
    option.value = choice.value;
    option.selected = choice.value === current;
    version.append(option);
  }
  const gameDir = textInput("gameDir", profile.gameDir);
  const width = textInput("width", profile.resolution ? profile.resolution.width : "");
  const height = textInput("height", profile.resolution ? profile.resolution.height : "");
  form.append(field("Name", name), field("Version", version), field("Game directory", gameDir),
    field("Width", width), field("Height", height));
  const javaDir = textInput("javaDir", profile.javaDir);
  const javaArgs = textInput("javaArgs", profile.javaArgs);
  if (data.settings && data.settings.enableAdvanced) {
    form.append(field("Java executable", javaDir), field("JVM arguments", javaArgs));
  }
  const save = element("button", "Save");
  save.type = "submit";
  const cancel = element("button", "Cancel");
  cancel.type = "button";
  form.append(save, cancel, element("p", "", "error"));
  cancel.addEventListener("click", () => form.remove());
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const record = { ...profile, name: name.value };
    record.lastVersionId = version.value;
    // A "latest-" type plays the newest version of its kind whatever lastVersionId says, so a
    // profile given one fixed version becomes a custom one.
    if (!record.type || (record.type.startsWith("latest-") && record.type !== version.value)) {
      record.type = "custom";
    }
    const optional = (key, value) => {
      if (value) record[key] = value; else delete record[key];
    };
    optional("gameDir", gameDir.value.trim());
    optional("javaDir", javaDir.value.trim());
    optional("javaArgs", javaArgs.value.trim());
    const w = Number.parseInt(width.value, 10);
    const h = Number.parseInt(height.value, 10);
    if (w > 0 && h > 0) record.resolution = { width: w, height: h }; else delete record.resolution;
    // The bridge takes a method's parameters in order: (id, configuration) and (configuration).
    const call = id ? run(save, "updateConfiguration", id, record)
      : run(save, "createConfiguration", record);
    call.then((answer) => { if (answer !== undefined) form.remove(); });
  });
  container.prepend(form);
  name.focus();
}

function row(list, id, profile) {
  const item = element("li", undefined, "profile entry");
  item.dataset.profileId = id;
  const text = element("div", undefined, "profile-text");
  text.append(element("strong", profileTitle(profile), "profile-name"),
    element("span", profileVersion(profile), "profile-version"));
  // Its launch shows in the product view's action area, above the tabs.
  const play = element("button", "Play");
  play.type = "button";
  play.className = "profile-play";
  play.dataset.method = javaGame.method;
  play.setAttribute("aria-label", `Play ${profileTitle(profile)}`);
  play.addEventListener("click", () => run(play, javaGame.method, ...javaGame.arguments(id)));
  const edit = element("button", "Edit");
  edit.type = "button";
  edit.className = "profile-edit";
  edit.addEventListener("click", () => editor(document.getElementById("profile-editors"), id, profile));
  const duplicate = element("button", "Duplicate");
  duplicate.type = "button";
  duplicate.className = "profile-duplicate";
  duplicate.addEventListener("click", () => run(duplicate, "duplicateConfiguration", id));
  const remove = element("button", "Delete");
  remove.type = "button";
  remove.className = "profile-delete";
  remove.addEventListener("click", () => run(remove, "deleteConfiguration", id));
  item.append(icon(profile), text);
  if (live(javaGame.method)) item.append(play);
  item.append(edit, duplicate, remove, element("p", "", "error"));
  list.append(item);
}

function settingsPanel(container) {
  const panel = element("fieldset", undefined, "profile-settings");
  panel.append(element("legend", "Installation settings"));
  const sorting = element("select");
  sorting.id = "profile-sorting";
  for (const [value, label] of [["ByLastPlayed", "Last played"], ["ByName", "Name"]]) {
    const option = element("option", label);
    option.value = value;
    sorting.append(option);
  }
  const sortField = element("div", undefined, "field");
  sortField.append(field("Sort by ", sorting), element("p", "", "error"));
  panel.append(sortField);
  const boxes = {};
  for (const [key, label] of toggles) {
    const box = element("input");
    box.type = "checkbox";
    box.id = `profile-setting-${key}`;
    boxes[key] = box;
    const line = element("div", undefined, "field");
    // The box first, apart from its words, as a checkbox reads.
    const toggle = element("label", undefined, "toggle");
    toggle.append(box, label);
    line.append(toggle, element("p", "", "error"));
    panel.append(line);
  }
  // The launcher takes the settings whole: the current ones with the one change.
  const send = (control, change) => run(control, "updateConfigurationData",
    { ...(data.settings || {}), ...change });
  sorting.addEventListener("change", () => send(sorting, { profileSorting: sorting.value }));
  for (const [key, box] of Object.entries(boxes)) {
    box.addEventListener("change", () => send(box, { [key]: box.checked }));
  }
  container.append(panel);
  return (settings) => {
    sorting.value = (settings && settings.profileSorting) || "ByLastPlayed";
    for (const [key, box] of Object.entries(boxes)) box.checked = Boolean(settings && settings[key]);
  };
}

export const title = "Installations";

let page = null;

export function render(target) {
  if (!page) page = build();
  target.append(page);
}

function build() {
  const container = element("div");
  container.id = "profiles";
  const create = element("button", "New installation");
  create.type = "button";
  create.id = "profile-create";
  const editors = element("div");
  editors.id = "profile-editors";
  const list = element("ul", undefined, "profiles");
  list.id = "profile-list";
  list.setAttribute("aria-label", "Installations");
  container.append(create, editors, list);
  const showSettings = settingsPanel(container);
  const known = element("ul", undefined, "game-versions");
  known.id = "version-list";
  known.setAttribute("aria-label", "Game versions");
  container.append(element("h3", "Game versions"), known);
  create.addEventListener("click", () => editor(editors, null, { name: "", type: "custom" }));
  const redraw = () => {
    list.replaceChildren();
    for (const [id, profile] of sortedProfiles(data)) row(list, id, profile);
    showSettings(data.settings);
  };
  watch("configurationData", (value) => {
    data = value || { profiles: {}, settings: {} };
    redraw();
  });
  watch("gameVersions", (value) => {
    versions = value || { versions: {}, latest: {} };
    // Every known version with its status and issues, as the version picker offers them.
    known.replaceChildren(...versionChoices(versions, { enableSnapshots: true, enableHistorical: true }, "")
      .slice(2).map((choice) => element("li", choice.label)));
  });
  return container;
}
