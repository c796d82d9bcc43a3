// The franchise's community votes: the player's votes for one event, and casting new ones.
import { call, live } from "../bridge.js";
import { button, during, element, later } from "../control.js";

export const title = "Community votes";

export function render(target) {
  target.append(element("h3", "Community votes"));
  if (!live("getCommunityVotes")) {
    target.append(later("Community votes come in a later version."));
    return;
  }
  const form = element("div", undefined, "field");
  const event = element("input");
  event.placeholder = "Event";
  const votes = element("input");
  votes.placeholder = "Your choices, separated by commas";
  const current = element("ul", undefined, "vote-list");
  const show = button("Show my votes");
  const cast = button("Vote");

  function reload() {
    return call("getCommunityVotes", event.value, []).then((answer) => {
      current.replaceChildren();
      const chosen = (answer && answer.votes) || [];
      if (chosen.length === 0) current.append(element("li", "No votes yet."));
      for (const vote of chosen) current.append(element("li", vote));
    });
  }
  show.addEventListener("click", () => during(show, reload, "the voting service"));
  cast.addEventListener("click", () =>
    during(cast, () => {
      const chosen = votes.value.split(",").map((vote) => vote.trim()).filter(Boolean);
      return call("setCommunityVotes", event.value, chosen).then(reload);
    }, "the voting service"));
  form.append(event, votes, show, cast, element("span", undefined, "error"));
  target.append(form, current);
}
