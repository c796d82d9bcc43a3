// The account corner of the top bar. The accounts work adds the signed-in account, its picture
// and the menu; until the launcher can sign in it says so here.
import { live } from "../bridge.js";
import { element } from "../control.js";

export function mount() {
  const corner = document.getElementById("account");
  const avatar = element("span", "?", "avatar");
  avatar.setAttribute("aria-hidden", "true");
  corner.replaceChildren(avatar, element("span", live("loginWithXbox")
    ? "Not signed in" : "Signing in comes in a later version."));
}
