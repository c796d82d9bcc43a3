// The Java-based game's skins. The skins work fills this page; until the launcher can keep
// skins it says so where they would be.
import { live } from "../bridge.js";
import { element, later } from "../control.js";

export const title = "Skins";

export function render(target) {
  target.append(element("h3", "Skins"));
  if (!live("saveSkin")) {
    target.append(later("Skins come in a later version."));
  }
}
