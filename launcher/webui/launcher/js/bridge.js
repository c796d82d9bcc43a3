// The one door of the page to the launcher: method calls as promises, the models in
// "appData" and their change events. Views never touch the global objects themselves.
const native = globalThis.RODedurova;

export const connected = Boolean(native);

// Calls a launcher method; a name the launcher does not offer rejects.
export function call(method, ...args) {
  const fn = native && native[method];
  if (typeof fn !== "function") {
    return Promise.reject(new Error(`The launcher does not offer "${method}".`));
  }
  return fn(...args);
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

// Tells the launcher the page listens: models pushed before that could be lost.
export function ready() {
  if (native) native.rendererReady();
}

// A failure as words for the user.
export function errorText(error) {
  if (error && error.message) return error.message;
  return "Something went wrong.";
}

// Asks the user for a folder with the desktop's own chooser, titled `title` and opened at
// `path` when one is given: the chosen folder's path, or null when the user cancelled.
export function chooseFolder(title, path) {
  return new Promise((resolve) => {
    if (!native) throw new Error("The launcher cannot show a folder chooser here.");
    native.openFileDialog({
      mode: "open_folder",
      title,
      path: path || "",
      onSuccess: (paths) => resolve(paths[0]),
      onCancelled: () => resolve(null),
    });
  });
}
