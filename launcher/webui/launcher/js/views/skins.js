// The Java-based game's skins: the built-in and the user's own skins, adding one from a PNG,
// deleting and wearing one (with a cape) on the signed-in account's game profile, which is
// shown with its capes.
import { call, live, model, readChosenFile, watch } from "../bridge.js";
import { button, during, element, later } from "../control.js";

export const title = "Skins";

const pngPrefix = "data:image/png;base64,";

function dataUrlOf(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return pngPrefix + btoa(text);
}

// The signed-in account's local id, or "" without one.
function activeLocalId() {
  const accounts = model("accountData");
  return (accounts && accounts.activeAccountLocalId) || "";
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

export function render(target) {
  target.append(element("h3", "Skins"));
  if (!live("saveSkin")) {
    target.append(later("Skins come in a later version."));
    return;
  }
  let capes = [];
  const worn = element("section", undefined, "skin-worn");
  const list = element("ul", undefined, "skin-list");
  const adding = field();

  const name = element("input");
  name.placeholder = "Name";
  const slim = element("input");
  slim.type = "checkbox";
  const slimLabel = element("label", " Slim arms");
  slimLabel.prepend(slim);
  const add = button("Add a skin…");
  add.addEventListener("click", () =>
    during(add, () =>
      readChosenFile("Choose a skin image", ["image/png"]).then((bytes) => {
        if (!bytes) return undefined;
        return call("saveSkin", {
          skinImage: dataUrlOf(bytes),
          name: name.value || undefined,
          slim: slim.checked,
        }).then(() => {
          name.value = "";
        });
      })));
  adding.prepend(name, slimLabel, add);

  function showWorn() {
    const localId = activeLocalId();
    worn.replaceChildren(element("h4", "Worn now"));
    if (!localId) {
      worn.append(element("p", "Sign in to see and change the skin your profile wears."));
      return Promise.resolve();
    }
    return Promise.all([call("getActiveSkin", localId), call("getCapes", localId)])
      .then(([skin, owned]) => {
        capes = (owned && owned.capes) || [];
        worn.append(picture(skin, "The skin your profile wears"));
        const wornCape = capes.find((cape) => cape.id === skin.capeId);
        for (const cape of capes) {
          const entry = element("figure", undefined, "cape");
          const image = element("img");
          image.src = cape.capeImage;
          image.alt = cape.alias;
          entry.append(image, element("figcaption", cape === wornCape ? `${cape.alias} (worn)` : cape.alias));
          worn.append(entry);
        }
        drawList(model("skins"));
      })
      .catch(() => worn.append(element("p", "The profile could not be read. Try again later.")));
  }

  function capeChoice() {
    const select = element("select");
    select.append(new Option("No cape", ""));
    for (const cape of capes) select.append(new Option(cape.alias || cape.id, cape.id));
    return select;
  }

  function drawEntry(skin, own) {
    const entry = element("li", undefined, "entry");
    entry.append(picture(skin, skin.name || skin.id), element("span", skin.name || skin.id));
    if (activeLocalId()) {
      const cape = capeChoice();
      if (skin.capeId) cape.value = skin.capeId;
      const wear = button("Wear");
      wear.addEventListener("click", () =>
        during(wear, () =>
          call("activateSkin", { ...skin, capeId: cape.value || undefined }, activeLocalId())
            .then(showWorn)));
      entry.append(cape, wear);
    }
    if (own) {
      const remove = button("Delete", "link");
      remove.addEventListener("click", () => during(remove, () => call("deleteSkin", skin.id)));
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

  target.append(worn, adding, list);
  watch("skins", drawList);
  showWorn();
}
