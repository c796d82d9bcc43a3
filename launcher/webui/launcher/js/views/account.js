// The account corner of the top bar: the active account's picture and name, and a menu with
// every account (switch, sign out), the Microsoft sign-in, the legacy sign-in form and, for a
// Microsoft account without a player name, the step that picks one. The state comes only from
// "getAccountData", read again after every account event and after each change made here.
import { call, live, onEvent } from "../bridge.js";
import { inWordsWithNextStep } from "../errors.js";
import { button, element, later } from "../control.js";
import { accountName } from "../format.js";

const avatarPrefix = "data:image/png;base64,";

let corner;
let toggle;
let menu;
let data = null;          // the last answer of "getAccountData"
let reading = null;       // the read running now
let readAgain = false;    // an event came while it ran
// The last change's failure, shown beside its control again after every redraw (an account
// event redraws the menu, often before the failed call has answered): { key, text }.
let failure = null;
let legacyLogin = "";     // what the legacy form's login field held, kept across redraws

// Reads the accounts and draws them; reads once more when something changed meanwhile.
function reload() {
  if (reading) {
    readAgain = true;
    return reading;
  }
  reading = call("getAccountData", false)
    .then((answer) => {
      data = answer;
      draw();
    })
    .catch((error) => drawFailure(error))
    .finally(() => {
      reading = null;
      if (readAgain) {
        readAgain = false;
        reload();
      }
    });
  return reading;
}

function accounts() {
  return (data && Array.isArray(data.accounts)) ? data.accounts : [];
}

function activeAccount() {
  const id = data && data.activeAccount;
  return accounts().find((account) => account.id === id);
}

// The account's picture, or its initial where it has none.
function avatarOf(account, className) {
  const picture = account && typeof account.avatar === "string" ? account.avatar : "";
  if (picture.startsWith(avatarPrefix) && picture.length > avatarPrefix.length) {
    const image = element("img", undefined, className);
    image.src = picture;
    image.alt = "";
    return image;
  }
  const initial = account && account.username ? account.username.trim().charAt(0).toUpperCase() : "?";
  const placeholder = element("span", initial || "?", className);
  placeholder.setAttribute("aria-hidden", "true");
  return placeholder;
}

function kindOf(account) {
  return account.type === "Xbox" ? "Microsoft account" : "Legacy account";
}

// A field: the control's own messages go to its ".error".
function field(className) {
  const node = element("div", undefined, `field ${className || ""}`.trim());
  return node;
}

// An input with the label that names it; `properties` are set on the input.
function labelled(id, text, properties) {
  const input = element("input");
  input.id = id;
  Object.assign(input, properties);
  const label = element("label", text);
  label.htmlFor = id;
  return { label, input };
}

function errorLine() {
  const line = element("p", undefined, "error");
  line.setAttribute("role", "alert");
  return line;
}

// A change made here: its control is busy meanwhile; afterwards the accounts are read and
// drawn again, with the failure, if any, beside the control of the same key.
function change(control, work) {
  failure = null;
  control.disabled = true;
  control.setAttribute("aria-busy", "true");
  return Promise.resolve()
    .then(work)
    .catch((error) => {
      failure = { key: control.dataset.key, text: inWordsWithNextStep(error, "The account service") };
    })
    .then(reload);
}

function keyed(control, key) {
  control.dataset.key = key;
  return control;
}

// Shows the last failure next to its control, when that control is drawn.
function showFailure() {
  if (!failure) return;
  const control = [...menu.querySelectorAll("[data-key]")].find((node) => node.dataset.key === failure.key);
  const holder = control && control.closest(".field, .entry");
  const line = holder && holder.querySelector(".error");
  if (!line) return;
  line.replaceChildren(element("span", failure.text));
  const details = control.closest("details");
  if (details) details.open = true;
}

function drawCorner() {
  const active = activeAccount();
  const label = element("span", active ? accountName(active) : "Sign in", "account-name");
  toggle.replaceChildren(avatarOf(active, "avatar"), label);
  toggle.setAttribute("aria-label", active ? `Account: ${accountName(active)}` : "Sign in");
}

function entryOf(account, isActive) {
  const item = element("li", undefined, `entry account-entry${isActive ? " active" : ""}`);
  if (isActive) item.setAttribute("aria-current", "true");
  const names = element("div", undefined, "account-names");
  names.append(element("span", account.username, "account-name"));
  const about = account.javaProfileName ? `${kindOf(account)}, player ${account.javaProfileName}` : kindOf(account);
  names.append(element("small", isActive ? `${about}, in use` : about));
  const actions = element("div", undefined, "account-actions");
  if (!isActive) {
    const switchTo = keyed(button("Switch"), `switch ${account.id}`);
    switchTo.setAttribute("aria-label", `Switch to ${account.username}`);
    switchTo.addEventListener("click", () => change(switchTo, () => call("switchAccount", account.id)));
    actions.append(switchTo);
  }
  const signOut = keyed(button("Sign out"), `sign out ${account.id}`);
  signOut.setAttribute("aria-label", `Sign out ${account.username}`);
  signOut.addEventListener("click", () => change(signOut, () => call("logoutAccount", account.id)));
  actions.append(signOut);
  item.append(avatarOf(account, "avatar"), names, actions, errorLine());
  return item;
}

// The player-name step of a Microsoft account without a game profile: the name is checked as
// the user types, then created.
function playerNameStep() {
  const step = field("player-name");
  const { label, input } = labelled("player-name", "Choose your player name",
    { autocomplete: "off", spellcheck: false, maxLength: 16 });
  const verdict = element("p", undefined, "state");
  verdict.id = "player-name-check";
  verdict.setAttribute("role", "status");
  const create = keyed(button("Use this name"), "create player name");
  create.id = "create-player-name";
  create.disabled = true;
  let asked = 0;
  let timer = 0;
  input.addEventListener("input", () => {
    clearTimeout(timer);
    create.disabled = true;
    const name = input.value.trim();
    const mine = ++asked;
    verdict.textContent = name ? "Checking…" : "";
    step.querySelector(".error").replaceChildren();
    if (!name) return;
    timer = setTimeout(() => {
      call("profileNameAvailable", name).then((answer) => {
        if (mine !== asked) return;
        const free = Boolean(answer && answer.available);
        verdict.textContent = free ? `${name} is free.` : `${name} is taken. Try another name.`;
        create.disabled = !free;
      }).catch((error) => {
        if (mine !== asked) return;
        verdict.textContent = "";
        step.querySelector(".error").replaceChildren(element("span", inWordsWithNextStep(error)));
      });
    }, 400);
  });
  create.addEventListener("click", () =>
    change(create, () => call("createQuillmereProfile", input.value.trim())));
  step.append(label, element("p", "Your player name is how others see you in the game.", "state"),
    input, verdict, create, errorLine());
  return step;
}

function microsoftSignIn() {
  const part = field("sign-in-microsoft");
  if (!live("loginWithXbox")) {
    part.append(later("Signing in comes in a later version."));
    return part;
  }
  const start = keyed(button(accounts().length ? "Add a Microsoft account" : "Sign in with Microsoft", "primary"),
    "microsoft");
  start.id = "sign-in-microsoft";
  start.addEventListener("click", () => change(start, () => call("loginWithXbox")));
  part.append(start, element("p", "A sign-in window opens; the launcher never sees your password.", "state"),
    errorLine());
  return part;
}

function legacySignIn() {
  const part = element("details", undefined, "legacy-sign-in");
  part.append(element("summary", "Sign in with a legacy account"));
  const form = element("form", undefined, "field");
  form.id = "legacy-sign-in";
  const login = labelled("legacy-login", "E-mail address or user name",
    { autocomplete: "username", required: true, value: legacyLogin });
  const { label: passwordLabel, input: password } = labelled("legacy-password", "Password",
    { type: "password", autocomplete: "current-password", required: true });
  const keep = labelled("legacy-keep", "Keep me signed in", { type: "checkbox", checked: true });
  const keepLine = element("div", undefined, "check");
  keepLine.append(keep.input, keep.label);
  const submit = keyed(element("button", "Sign in"), "legacy");
  submit.type = "submit";
  form.append(login.label, login.input, passwordLabel, password, keepLine, submit, errorLine());
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const secret = password.value;
    // The password leaves the page's fields at once.
    password.value = "";
    legacyLogin = login.input.value;
    change(submit, () => call("loginWithCredentials", legacyLogin.trim(), secret, keep.input.checked)
      .then(() => { legacyLogin = ""; }));
  });
  part.append(form);
  return part;
}

// What the last read says beside the accounts: no service, no safe storage, a failed sign-in.
function notices() {
  const list = [];
  if (data && data.hasConnection === false) {
    list.push(element("p", "The account services cannot be reached right now. Check your internet connection.", "notice"));
  }
  if (data && data.hasSecureStorageAccess === false) {
    list.push(element("p", "This system offers no safe place for sign-in secrets: you will have to sign in at every start.", "notice"));
  }
  for (const error of (data && Array.isArray(data.errors)) ? data.errors : []) {
    const line = element("p", inWordsWithNextStep({ errorCode: error.errorCode, message: error.message }), "error");
    line.setAttribute("role", "alert");
    list.push(line);
  }
  return list;
}

function draw() {
  // The control that had the keyboard gets it back in the new drawing.
  const focused = menu.contains(document.activeElement) ? document.activeElement : null;
  const focusedKey = focused ? (focused.dataset.key || focused.id) : "";
  drawCorner();
  const active = activeAccount();
  const parts = [element("h2", "Accounts"), ...notices()];
  const list = element("ul", undefined, "account-list");
  list.setAttribute("aria-label", "Accounts");
  for (const account of accounts()) list.append(entryOf(account, active && account.id === active.id));
  if (accounts().length) parts.push(list);
  if (active && active.type === "Xbox" && !active.javaProfileName) parts.push(playerNameStep());
  parts.push(microsoftSignIn(), legacySignIn());
  menu.replaceChildren(...parts);
  showFailure();
  if (focusedKey) {
    const again = [...menu.querySelectorAll("[data-key], [id]")]
      .find((node) => (node.dataset.key || node.id) === focusedKey);
    if (again) again.focus();
  }
}

function drawFailure(error) {
  drawCorner();
  menu.replaceChildren(element("h2", "Accounts"), element("p", inWordsWithNextStep(error), "error"));
}

function setOpen(open) {
  menu.hidden = !open;
  toggle.setAttribute("aria-expanded", String(open));
  if (open) {
    const first = menu.querySelector("button, input, summary");
    if (first) first.focus();
  }
}

export function mount() {
  corner = document.getElementById("account");
  toggle = button(undefined, "account-toggle");
  toggle.id = "account-toggle";
  toggle.setAttribute("aria-haspopup", "dialog");
  toggle.setAttribute("aria-controls", "account-menu");
  toggle.setAttribute("aria-expanded", "false");
  menu = element("div", undefined, "account-menu");
  menu.id = "account-menu";
  menu.setAttribute("role", "dialog");
  menu.setAttribute("aria-label", "Accounts");
  menu.hidden = true;
  corner.replaceChildren(toggle, menu);
  toggle.addEventListener("click", () => setOpen(menu.hidden));
  corner.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && !menu.hidden) {
      setOpen(false);
      toggle.focus();
    }
  });
  document.addEventListener("click", (event) => {
    if (!menu.hidden && !corner.contains(event.target)) setOpen(false);
  });
  data = null;
  draw();
  if (!live("getAccountData")) return;
  onEvent("ACCOUNT_DATA_EVENT", reload);
  reload();
}
