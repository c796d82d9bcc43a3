// Runs a launcher call from a control: the control is busy while the call runs, and a
// rejection is shown in words next to it (the field's message element), with "Try again"
// where trying again can help.
import { call, explain } from "./bridge.js";

function messageFor(control) {
  const field = control.closest(".field, .entry, .product-action");
  return field ? field.querySelector(".error") : null;
}

// A new element with text and optional class.
export function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (className) node.className = className;
  return node;
}

// A button of type "button".
export function button(label, className) {
  const node = element("button", label, className);
  node.type = "button";
  return node;
}

export function run(control, method, ...args) {
  return during(control, () => call(method, ...args));
}

// As run, for work of more than one step: `work` returns a promise. `what` names the service
// a network failure could not reach.
export function during(control, work, what) {
  const message = messageFor(control);
  if (message) message.replaceChildren();
  control.disabled = true;
  control.setAttribute("aria-busy", "true");
  return Promise.resolve()
    .then(work)
    .catch((error) => {
      const { text, retry } = explain(error, what);
      if (message) {
        message.append(element("span", text));
        if (retry) {
          const again = button("Try again", "link");
          again.addEventListener("click", () => during(control, work, what));
          message.append(" ", again);
        }
      }
      return undefined;
    })
    .finally(() => {
      control.disabled = false;
      control.removeAttribute("aria-busy");
    });
}

// Where a control of work not built yet would be: the plain sentence instead.
export function later(text) {
  return element("p", text, "notice later");
}
