// Launch profiles and game versions as people read them. Pure functions.

const builtInTitles = { "latest-release": "Latest release", "latest-snapshot": "Latest snapshot" };

// The name shown for a profile: its own, or for a built-in profile without one what it plays.
export function profileTitle(profile) {
  if (profile && profile.name) return profile.name;
  return builtInTitles[profile && profile.type] || "Unnamed installation";
}

// The version a profile plays, as a label.
export function profileVersion(profile) {
  const id = (profile && profile.lastVersionId) || (profile && profile.type) || "";
  if (builtInTitles[id]) return builtInTitles[id];
  return id || "Latest release";
}

// The profiles of "configurationData" as [id, profile] pairs in the order the settings ask
// for: by name, or the most recently played first (lastUsed texts compare as times).
export function sortedProfiles(data) {
  const entries = Object.entries((data && data.profiles) || {});
  const byName = data && data.settings && data.settings.profileSorting === "ByName";
  return entries.sort(([idA, a], [idB, b]) => {
    if (byName) return profileTitle(a).localeCompare(profileTitle(b)) || idA.localeCompare(idB);
    const order = String(b.lastUsed || "").localeCompare(String(a.lastUsed || ""));
    return order || idA.localeCompare(idB);
  });
}

// The installation the product view's Play plays, as [id, profile]: the most recently used
// one (its lastUsed), whatever order the list is sorted in; null when there is none.
export function playedProfile(data) {
  return sortedProfiles({ profiles: data && data.profiles, settings: {} })[0] || null;
}

// Which installation a Play plays, in words: "Installation: Mine, 1.0".
export function playsText(profile) {
  const name = profileTitle(profile);
  const version = profileVersion(profile);
  return `Installation: ${name === version ? name : `${name}, ${version}`}`;
}

// A version's status speaks of its version file only: "Ready" is a file that matches the
// catalogue, whether or not the game's files were downloaded yet, so it is never "installed".
const statusTexts = {
  Ready: "up to date", OutOfDate: "update available", LocalOnly: "on this computer only",
  Unavailable: "not downloaded yet",
};
const issueTexts = {
  needs_download: "needs a download", modded: "modified", not_compliant: "not compliant",
  system_incompatible: "not for this system",
};

// "1.0 (up to date; not compliant)": a version with its status and issues. A version whose
// file still needs a download is not called up to date.
export function versionLabel(info) {
  const issues = Array.from(info.issues || []);
  const missing = info.status === "Ready" && issues.includes("needs_download");
  const parts = [missing ? statusTexts.Unavailable : statusTexts[info.status] || "unknown state"];
  for (const issue of issues) {
    if (!(missing && issue === "needs_download")) parts.push(issueTexts[issue] || issue);
  }
  return `${info.id} (${parts.join("; ")})`;
}

// Whether the settings of the profiles file offer versions of this type.
function offered(type, settings) {
  if (type === "release") return !settings || settings.enableReleases !== false;
  if (type === "snapshot") return Boolean(settings && settings.enableSnapshots);
  if (type === "old_alpha" || type === "old_beta") return Boolean(settings && settings.enableHistorical);
  return true;
}

// The choices of the version picker: the two "latest" entries, then every known version the
// settings offer, newest release time first; `current` stays offered whatever the settings say.
export function versionChoices(gameVersions, settings, current) {
  const choices = [
    { value: "latest-release", label: "Latest release" },
    { value: "latest-snapshot", label: "Latest snapshot" },
  ];
  const versions = Object.values((gameVersions && gameVersions.versions) || {})
    .filter((info) => info.id && (offered(info.type, settings) || info.id === current))
    .sort((a, b) => String(b.releaseTime || "").localeCompare(String(a.releaseTime || ""))
      || a.id.localeCompare(b.id));
  for (const info of versions) choices.push({ value: info.id, label: versionLabel(info) });
  if (current && !choices.some((choice) => choice.value === current)) {
    choices.push({ value: current, label: `${current} (unknown)` });
  }
  return choices;
}
