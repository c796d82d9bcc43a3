// The Java-based game's installations (its launch profiles). The versions-and-profiles work
// fills this page; until the launcher can create them it says so where the list would be.
import { live } from "../bridge.js";
import { element, later } from "../control.js";

export const title = "Installations";

export function render(target) {
  target.append(element("h3", "Installations"));
  if (!live("createConfiguration")) {
    target.append(later("Installations come in a later version."));
  }
}
