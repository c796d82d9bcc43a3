// The one door of the page to the launcher: method calls as promises, the models in
// "appData" and their change events. Views never touch the global
// objects themselves.
import { PageError } from "./errors.js";

export { explain } from "./errors.js";

const native = globalThis.RODedurova;

export const connected = Boolean(native);

// The launcher's methods whose subsystem is not built yet: known before any click.
const notLive = new Set(native && Array.isArray(native.unavailableMethods)
  ? native.unavailableMethods : []);

// Whether the launcher offers `method` and it does its work in this version.
export function live(method) {
  return Boolean(native) && typeof native[method] === "function" && !notLive.has(method);
}

// Calls a launcher method; a name the launcher does not offer, or one not live yet, rejects.
export function call(method, ...args) {
  if (!native || typeof native[method] !== "function") {
    return Promise.reject(new PageError("unknown", "The launcher cannot do this."));
  }
  if (notLive.has(method)) {
    return Promise.reject(new PageError("notLive", "This comes in a later version of the launcher."));
  }
  return native[method](...args);
}

// The current value of a model, or undefined before the launcher sent it.
export function model(name) {
  return globalThis.appData ? globalThis.appData[name] : undefined;
}

// Calls `listener` with the model now and after every change; returns the unsubscribe.
export function watch(name, listener) {
  const handler = () => listener(model(name));
  addEventListener(`coreEvent.${name}`, handler);
  handler();
  return () => removeEventListener(`coreEvent.${name}`, handler);
}

// Calls `listener` whenever the launcher raises the custom event `name` (it carries no data).
export function onEvent(name, listener) {
  addEventListener(name, () => listener());
}

// Tells the launcher the page listens: models pushed before that could be lost.
export function ready() {
  if (native) native.rendererReady();
}

// Asks the user for a folder with the desktop's own chooser, titled `title` and opened at
// `path`: the chosen folder's path, or null when the user cancelled.
export function chooseFolder(title, path) {
  return new Promise((resolve) => {
    if (!native) throw new PageError("unknown", "The launcher cannot show a folder chooser here.");
    native.openFileDialog({
      mode: "open_folder",
      title,
      path: path || "",
      onSuccess: (paths) => resolve(paths[0]),
      onCancelled: () => resolve(null),
    });
  });
}

// Asks the user for one file with the desktop's own chooser and reads it: its bytes as a
// Uint8Array, or null when the user cancelled. `filters` are the chooser's patterns.
export function readChosenFile(title, filters) {
  return new Promise((resolve, reject) => {
    if (!native) {
      reject(new PageError("unknown", "The launcher cannot show a file chooser here."));
      return;
    }
    native.openFileDialog({
      mode: "read_file",
      title,
      path: "",
      filters: filters || [],
      // The launcher hands the contents over as Base64 text.
      onSuccess: (path, contents) => resolve(Uint8Array.from(atob(contents || ""), (c) => c.charCodeAt(0))),
      onCancelled: () => resolve(null),
    });
  });
}
