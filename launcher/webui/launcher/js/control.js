// Runs a launcher call from a control: the control is busy while the call runs, and a
// rejection is shown in words next to it (the message element after it, if any).
import { call, errorText } from "./bridge.js";

function messageFor(control) {
  const field = control.closest(".field, .entry, .product");
  return field ? field.querySelector(".error") : null;
}

export function run(control, method, ...args) {
  return during(control, () => call(method, ...args));
}

// As run, for work of more than one step: `work` returns a promise.
export function during(control, work) {
  const message = messageFor(control);
  if (message) message.textContent = "";
  control.disabled = true;
  control.setAttribute("aria-busy", "true");
  return Promise.resolve()
    .then(work)
    .catch((error) => {
      if (message) message.textContent = errorText(error);
      return undefined;
    })
    .finally(() => {
      control.disabled = false;
      control.removeAttribute("aria-busy");
    });
}

// A new element with text and optional class.
export function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (className) node.className = className;
  return node;
}
