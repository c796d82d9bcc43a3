// The Java-based game's skins: the built-in and the user's own skins, adding one from a PNG,
// deleting and wearing one (with a cape) on the signed-in account's game profile, which is
// shown with its capes.
import { call, live, model, readChosenFile, watch } from "../bridge.js";
import { button, during, element, later } from "../control.js";
import { PageError } from "../errors.js";

export const title = "Skins";

const pngPrefix = "data:image/png;base64,";
const pngSignature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function dataUrlOf(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return pngPrefix + btoa(text);
}

// Why `bytes` cannot be a skin, in words, or "" when they can: a PNG whose header says 64 × 64
// (or the older 64 × 32).
export function skinFileProblem(bytes) {
  if (bytes.length < 24 || pngSignature.some((byte, i) => bytes[i] !== byte)) {
    return "That file is not a PNG image. Choose a skin saved as PNG.";
  }
  const size = (at) => ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
  const width = size(16);
  const height = size(20);
  if (width !== 64 || (height !== 64 && height !== 32)) {
    return `A skin is 64 × 64 pixels; this image is ${width} × ${height}.`;
  }
  return "";
}

// A failure of a skin method as the user reads it: the cases the page knows have its own words,
// the rest keep theirs.
function inWords(error) {
  const code = String((error && error.errorCode) || "");
  const message = String((error && error.message) || "");
  const known = {
    LOGIN_REQUIRED: "Your sign-in has run out. Sign in again to see and change your skin.",
    NO_SUCH_ACCOUNT: "That account is no longer signed in. Sign in again.",
    FAILED_TO_FETCH_PROFILE: "This account has no game profile yet. Create one, then try again.",
    INVALID_CREDENTIALS: "Your sign-in has run out. Sign in again to change your skin.",
  }[code];
  if (known) return new PageError("failed", known);
  if (message === "Invalid skin image") {
    return new PageError("failed", "That skin's image cannot be used. Add the skin again from its PNG file.");
  }
  if (/cape/.test(message)) return new PageError("failed", "The cape could not be changed. Try again later.");
  if (/quillmere services/.test(message)) {
    return new PageError("failed", "The game services did not take the skin. Try again later.");
  }
  return error;
}

// The capes to show after a read of the profile: the capes read, or while the read lists none,
// the ones shown before for the same account. The launcher answers no capes while its copy of
// the profile has run out, and a fresh read lists them again.
export function capesToShow(read, shownBefore, sameAccount) {
  const fresh = Array.from(read || []);
  return fresh.length === 0 && sameAccount ? Array.from(shownBefore || []) : fresh;
}

function rethrownInWords(error) {
  throw inWords(error);
}

function picture(skin, label) {
  const image = element("img", undefined, "skin-picture");
  image.src = skin.modelImage || skin.skinImage;
  image.alt = label;
  return image;
}

function field() {
  const node = element("div", undefined, "field");
  node.append(element("span", undefined, "error"));
  return node;
}

// Built once and moved into the tab whenever the product's pages are drawn again (the
// products change often while a download runs), so nothing is read again for that.
let page = null;

export function render(target) {
  if (!page) page = build();
  target.append(page);
}

function build() {
  const target = element("div");
  target.append(element("h3", "Skins"));
  if (!live("saveSkin")) {
    target.append(later("Skins come in a later version."));
    return target;
  }
  // The signed-in account's local id ("" without one) and what its profile wears; the capes
  // are those of the account `capesOf`.
  let localId = "";
  let capes = [];
  let capesOf = "";
  let wornSkin = null;
  const worn = element("section", undefined, "skin-worn");
  worn.setAttribute("aria-live", "polite");
  const list = element("ul", undefined, "skin-list");
  const adding = field();
  adding.classList.add("skin-add");

  const name = element("input");
  name.placeholder = "Name";
  name.setAttribute("aria-label", "Name of the new skin");
  const slim = element("input");
  slim.type = "checkbox";
  const slimLabel = element("label", " Slim arms");
  slimLabel.prepend(slim);
  const add = button("Add a skin…");
  add.addEventListener("click", () =>
    during(add, () =>
      readChosenFile("Choose a skin image", ["image/png"]).then((bytes) => {
        if (!bytes) return undefined;
        const problem = skinFileProblem(bytes);
        if (problem) throw new PageError("failed", problem);
        return call("saveSkin", {
          skinImage: dataUrlOf(bytes),
          name: name.value || undefined,
          slim: slim.checked,
        }).then(() => {
          name.value = "";
        });
      })));
  adding.prepend(name, slimLabel, add);

  // Reads run one after another when the account changes quickly: only the last one shows.
  let reads = 0;
  function showWorn() {
    const turn = ++reads;
    const heading = element("h4", "Worn now");
    if (!localId) {
      wornSkin = null;
      capes = [];
      worn.replaceChildren(heading, element("p", "Sign in to see and change the skin your profile wears."));
      drawList(model("skins"));
      return Promise.resolve();
    }
    worn.replaceChildren(heading, element("p", "Reading your profile…", "notice"));
    return Promise.all([call("getActiveSkin", localId), call("getCapes", localId)])
      .then(([skin, owned]) => {
        if (turn !== reads) return;
        wornSkin = skin;
        capes = capesToShow(owned && owned.capes, capes, capesOf === localId);
        capesOf = localId;
        const wornCape = capes.find((cape) => cape.id === skin.capeId);
        const capeList = element("ul", undefined, "cape-list");
        capeList.setAttribute("aria-label", "Your capes");
        for (const cape of capes) {
          const entry = element("li", undefined, cape === wornCape ? "cape worn" : "cape");
          const image = element("img");
          image.src = cape.capeImage;
          image.alt = "";
          entry.append(image, element("span", cape === wornCape ? `${cape.alias} (worn)` : cape.alias));
          capeList.append(entry);
        }
        if (capes.length === 0) capeList.append(element("li", "No capes.", "cape"));
        worn.replaceChildren(heading, picture(skin, "The skin your profile wears"), capeList);
      })
      .catch((error) => {
        if (turn !== reads) return;
        wornSkin = null;
        capes = [];
        worn.replaceChildren(heading, element("p", inWords(error).message, "error"));
      })
      .finally(() => {
        if (turn === reads) drawList(model("skins"));
      });
  }

  // The cape offered with a skin: the one the profile wears with it when it is the worn skin,
  // else the one the skin was last worn with.
  function capeChoice(skin, label, isWorn) {
    const select = element("select");
    select.setAttribute("aria-label", `Cape to wear with ${label}`);
    select.append(new Option("No cape", ""));
    for (const cape of capes) select.append(new Option(cape.alias || cape.id, cape.id));
    const chosen = isWorn ? wornSkin.capeId : skin.capeId;
    select.value = chosen && capes.some((cape) => cape.id === chosen) ? chosen : "";
    return select;
  }

  function drawEntry(skin, own) {
    const entry = element("li", undefined, "entry");
    entry.dataset.skin = skin.id;
    const label = skin.name || (own ? "Unnamed skin" : skin.id);
    entry.append(picture(skin, label), element("span", label, "skin-name"));
    // The profile's skin is known by its image: after "Wear" the launcher answers the skin as
    // it was sent, without the texture id the game services gave it.
    const isWorn = Boolean(wornSkin) && skin.skinImage === wornSkin.skinImage;
    if (isWorn) entry.append(element("span", "Worn", "badge"));
    if (localId) {
      const cape = capeChoice(skin, label, isWorn);
      const wear = button("Wear");
      wear.setAttribute("aria-label", `Wear ${label}`);
      wear.addEventListener("click", () =>
        during(wear, () =>
          call("activateSkin", { ...skin, capeId: cape.value || undefined }, localId)
            .catch(rethrownInWords)
            .then(showWorn)));
      entry.append(cape, wear);
    }
    if (own) {
      const remove = button("Delete", "link");
      remove.setAttribute("aria-label", `Delete ${label}`);
      remove.addEventListener("click", () =>
        during(remove, () => call("deleteSkin", skin.id).catch(rethrownInWords)));
      entry.append(remove);
    }
    entry.append(element("span", undefined, "error"));
    return entry;
  }

  function drawList(skins) {
    list.replaceChildren();
    if (!skins) return;
    for (const skin of Object.values(skins.defaultSkins || {})) list.append(drawEntry(skin, false));
    for (const skin of Object.values(skins.customSkins || {})) list.append(drawEntry(skin, true));
  }

  // The active account comes with the account state, which the launcher announces anew after
  // every sign-in, switch or sign-out.
  function readAccount() {
    const asked = live("getAccountData") ? call("getAccountData", false) : Promise.resolve(null);
    return asked
      .then((data) => (data && data.activeAccount) || "", () => "")
      .then((id) => {
        localId = id;
        return showWorn();
      });
  }

  target.append(worn, adding, list);
  watch("skins", drawList);
  addEventListener("ACCOUNT_DATA_EVENT", readAccount);
  readAccount();
  return target;
}
