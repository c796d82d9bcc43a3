// The franchise's community votes: the player's votes for one event, and casting new ones.
import { call, live } from "../bridge.js";
import { button, during, element, later } from "../control.js";
import { PageError } from "../errors.js";

export const title = "Community votes";

// A failure of a vote method as the user reads it.
function inWords(error) {
  const code = String((error && error.errorCode) || "");
  const message = String((error && error.message) || "");
  if (code === "UNABLE_TO_GET_QMTOKEN") {
    return new PageError("failed", "Sign in with a Microsoft account to vote.");
  }
  if (/voting service URI/.test(message)) {
    return new PageError("failed", "The voting service cannot be found right now. Try again later.");
  }
  if (code === "COMMUNITYVOTE_GET_FAILED") {
    return new PageError("failed", "Your votes could not be read. Try again later.");
  }
  if (code === "COMMUNITYVOTE_SET_FAILED") {
    return new PageError("failed", "Your vote was not taken. Try again later.");
  }
  return error;
}

function rethrownInWords(error) {
  throw inWords(error);
}

// Built once and moved into the tab whenever the product's pages are drawn again, so what the
// user typed stays.
let page = null;

export function render(target) {
  if (!page) page = build();
  target.append(page);
}

function build() {
  const target = element("div");
  target.append(element("h3", "Community votes"));
  if (!live("getCommunityVotes")) {
    target.append(later("Community votes come in a later version."));
    return target;
  }
  const form = element("div", undefined, "field vote-form");
  const event = element("input");
  event.placeholder = "Event";
  event.setAttribute("aria-label", "Event");
  const votes = element("input");
  votes.placeholder = "Your choices, separated by commas";
  votes.setAttribute("aria-label", "Your choices, separated by commas");
  const current = element("ul", undefined, "vote-list");
  current.setAttribute("aria-label", "Your votes");
  current.setAttribute("aria-live", "polite");
  const show = button("Show my votes");
  const cast = button("Vote");

  function eventName() {
    const name = event.value.trim();
    if (!name) throw new PageError("failed", "Enter the event first.");
    return name;
  }
  function reload() {
    const name = eventName();
    return call("getCommunityVotes", name, []).catch(rethrownInWords).then((answer) => {
      current.replaceChildren();
      const chosen = (answer && answer.votes) || [];
      if (chosen.length === 0) current.append(element("li", "No votes yet."));
      for (const vote of chosen) current.append(element("li", vote));
    });
  }
  show.addEventListener("click", () => during(show, reload, "The voting service"));
  cast.addEventListener("click", () =>
    during(cast, () => {
      const name = eventName();
      const chosen = votes.value.split(",").map((vote) => vote.trim()).filter(Boolean);
      if (chosen.length === 0) throw new PageError("failed", "Enter at least one choice.");
      return call("setCommunityVotes", name, chosen).catch(rethrownInWords).then(() => {
        votes.value = "";
        return reload();
      });
    }, "The voting service"));
  form.append(event, votes, show, cast, element("span", undefined, "error"));
  target.append(form, current);
  return target;
}
