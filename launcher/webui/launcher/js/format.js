// Numbers and states as people read them. Pure functions.
import { launchFailure } from "./errors.js";

const units = ["B", "KB", "MB", "GB", "TB"];

// A size in bytes; "unknown" for what is not a size (a missing total is not "0 B").
export function bytes(value) {
  if (value === undefined || value === null || value === "") return "unknown";
  let n = Number(value);
  if (!Number.isFinite(n) || n < 0) return "unknown";
  let unit = 0;
  while (n >= 1000 && unit < units.length - 1) {
    n /= 1000;
    unit += 1;
  }
  return `${unit === 0 ? n : n.toFixed(1)} ${units[unit]}`;
}

export function percent(fraction) {
  const n = Number(fraction);
  if (!Number.isFinite(n)) return "0%";
  return `${Math.round(Math.min(Math.max(n, 0), 1) * 100)}%`;
}

// Done and total of a transfer: "1.5 GB of 3.0 GB", or only what is known.
export function progressText(current, total) {
  const known = (v) => v !== undefined && v !== null && v !== "" && Number(v) > 0;
  if (!known(total)) return known(current) ? `${bytes(current)} so far, size unknown` : "Size unknown";
  return `${bytes(known(current) ? current : 0)} of ${bytes(total)}`;
}

// A duration in seconds as people read it: "45 s", "3 min", "2 h 5 min".
export function duration(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  if (s < 60) return `${s} s`;
  const minutes = Math.round(s / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h${minutes % 60 ? ` ${minutes % 60} min` : ""}`;
}

// The speed of each download, from the bytes its entry reports over time: `sample(id, bytes,
// now)` gives the bytes a second (an average over the last samples, null until two samples
// a moment apart), `forget(ids)` drops the downloads no longer listed. `now` in milliseconds.
export function speedMeter(spanMs = 5000) {
  const samples = new Map();
  return {
    sample(id, bytes, now) {
      const n = Number(bytes);
      if (!Number.isFinite(n)) return null;
      const list = (samples.get(id) || []).filter((s) => now - s.at <= spanMs && s.bytes <= n);
      list.push({ at: now, bytes: n });
      samples.set(id, list);
      const first = list[0];
      return now - first.at >= 500 ? ((n - first.bytes) * 1000) / (now - first.at) : null;
    },
    forget(ids) {
      for (const id of [...samples.keys()]) if (!ids.includes(id)) samples.delete(id);
    },
  };
}

// The numbers of a download's work: percentage, bytes, and while it runs its speed and the
// time left (`speed` in bytes a second, when known); a finished one only its size when known.
export function transferText(entry, speed) {
  if (entry.state === "Succeeded") {
    const total = Number(entry.totalBytes);
    return total > 0 ? bytes(total) : "";
  }
  const parts = [percent(entry.progress), progressText(entry.currentBytes, entry.totalBytes)];
  if (entry.state === "Downloading" && speed > 0) {
    parts.push(`${bytes(speed)}/s`);
    const left = Number(entry.totalBytes) - Number(entry.currentBytes);
    if (left > 0) parts.push(`${duration(left / speed)} left`);
  }
  return parts.join(" · ");
}

const downloadStates = {
  Idle: "Waiting", Preparing: "Preparing", Downloading: "Downloading", Paused: "Paused",
  Finalizing: "Finishing", CheckingDependencies: "Checking what else is needed",
  Succeeded: "Done", Errored: "Failed", Cancelled: "Cancelled",
};
export function downloadState(state) {
  return downloadStates[state] || "Unknown";
}

// Active downloads first, then waiting ones, then the finished.
const downloadOrder = { Downloading: 0, Finalizing: 0, CheckingDependencies: 0, Preparing: 1,
  Paused: 1, Idle: 2, Errored: 3, Cancelled: 4, Succeeded: 4 };
export function downloadRank(state) {
  return state in downloadOrder ? downloadOrder[state] : 5;
}

// Why a download failed, in words: the error's name or details, never a bare code.
export function downloadFailure(error) {
  if (!error) return "The download stopped.";
  const details = String(error.details || error.name || "").trim();
  if (details && /\s/.test(details) && !/^[A-Z0-9_]+$/.test(details)) return details;
  return "The download stopped before it was complete.";
}

const instanceStates = {
  Waiting: "Waiting", Downloading: "Downloading", LaunchFailed: "Could not start",
  Ready: "Ready", Running: "Playing", Ended: "Ended", Crashed: "Crashed",
  InstallFailed: "Install failed", UpdateFailed: "Update failed", Cancelled: "Cancelled",
  Paused: "Paused",
};
export function instanceState(state) {
  return instanceStates[state] || "Unknown";
}

// A game a product started, as a line of its product's games: the product's name and the
// game's state; "" while the game is only being prepared or installed, which the product's
// action shows.
export function gameLine(instance, title) {
  if (!instance || ["Waiting", "Downloading", "Paused", "Ready"].includes(instance.state)) return "";
  return `${title}: ${instanceState(instance.state)}`;
}

// Whether a download entry's work is under way (or waits, paused): not ended, not only listed.
const workingStates = ["Preparing", "Downloading", "Paused", "Finalizing", "CheckingDependencies"];
export function downloadActive(entry) {
  return Boolean(entry) && workingStates.includes(entry.state);
}

// The controls a download offers in its state, as [label, method] pairs; Retry for a failed one.
export function downloadActions(entry, failed) {
  const actions = [];
  if (entry.state === "Downloading") actions.push(["Pause", "pauseDownload"]);
  if (entry.state === "Paused") actions.push(["Resume", "resumeDownload"]);
  if (failed) actions.push(["Retry", "resumeDownload"]);
  if (!["Succeeded", "Errored", "Cancelled"].includes(entry.state)) actions.push(["Cancel", "cancelDownload"]);
  return actions;
}

// What an install, update or repair takes: "1.2 GB to download, 3.4 GB on disk"; only what is known.
export function updateSizes(pending) {
  if (!pending) return "";
  const known = (v) => v !== undefined && v !== null && v !== "";
  const parts = [];
  if (known(pending.downloadRequiredForAction)) parts.push(`${bytes(pending.downloadRequiredForAction)} to download`);
  const disk = known(pending.storageUsedAfter) ? pending.storageUsedAfter : pending.storageRequiredForAction;
  if (known(disk)) parts.push(`${bytes(disk)} on disk`);
  return parts.join(", ");
}

const busyLabels = { Install: "Installing…", Update: "Updating…", Repair: "Repairing…" };

// The label of a product's one large button, from its state in the product model and its work:
// `work.download` its download entry, `work.game` its game instance (both optional).
export function actionLabel(product, work = {}) {
  if (!product) return "Play";
  if (work.game && work.game.state === "Running") return "Playing…";
  if (downloadActive(work.download)) {
    if (work.download.state === "Paused") return "Paused";
    if (work.download.state === "Finalizing") return "Finishing…";
    return busyLabels[work.download.intent] || "Installing…";
  }
  switch (product.state) {
    case "InstallProduct": return "Installing…";
    case "RepairProduct": return "Repairing…";
    case "LaunchProduct": return "Playing…";
    case "RemoveProduct":
    case "RemoveProductAndSave": return "Removing…";
    case "UpdateProductInfo": return "Checking…";
    default: break;
  }
  if (!product.isInstalled) return "Install";
  if (product.pendingUpdate) return product.pendingUpdate.isRepair ? "Repair" : "Update";
  return "Play";
}

// The method the button calls for a product in that state; none while work runs. An update
// installs what changed; a repair checks every file again.
export function actionMethod(product, work) {
  switch (actionLabel(product, work)) {
    case "Install":
    case "Update": return "installProduct";
    case "Repair": return "repairProduct";
    case "Play": return "launchProduct";
    default: return "";
  }
}

// What went wrong the last time, from the product's game instance; "" when nothing did.
export function lastProblem(game) {
  if (!game) return "";
  const errors = game.errors ? Array.from(game.errors) : [];
  switch (game.state) {
    case "InstallFailed": return `The installation failed. ${downloadFailure(errors[0])}`;
    case "UpdateFailed": return `The update failed. ${downloadFailure(errors[0])}`;
    case "LaunchFailed": return "The game could not start.";
    case "Crashed": return "The game stopped unexpectedly.";
    default: return "";
  }
}

// The Java-based game's one button, from its latest launch: Play, or what the launch does now.
export function playLabel(game) {
  switch (game && game.state) {
    case "Waiting":
    case "Downloading": return "Starting…";
    case "Running": return "Playing…";
    default: return "Play";
  }
}

// Whether a launch of the Java-based game is being prepared (its files checked and fetched).
export function launchPreparing(game) {
  return Boolean(game) && ["Waiting", "Downloading"].includes(game.state);
}

// The Java-based game's latest launch in words; "" before the first.
export function launchState(game) {
  if (!game) return "";
  switch (game.state) {
    case "Waiting": return "Getting ready to play";
    case "Downloading": return "Preparing the game's files";
    case "Running": return "Playing";
    case "Ended": return "The game has ended.";
    case "Crashed": {
      const file = game.crash && game.crash.crashReportFile;
      return `The game stopped unexpectedly.${file ? ` Its crash report is ${file}.` : ""}`;
    }
    case "LaunchFailed": return `The game could not start. ${launchFailure(game.errors)}`;
    default: return instanceState(game.state);
  }
}

export function sentences(...parts) {
  return parts.filter(Boolean).join(" · ");
}

// The state in words, below the button: with the sizes of what the button would do, the
// work under way, and what went wrong the last time.
export function productState(product, work = {}) {
  if (!product) return "";
  // The action says that the game does not run here, and the button what work runs now; the
  // work's progress is beside its bar.
  if (!product.hasPlatformSupport || downloadActive(work.download)) return "";
  const sizes = updateSizes(product.pendingUpdate);
  const problem = lastProblem(work.game);
  switch (actionLabel(product, work)) {
    case "Install": return sentences("Not installed", sizes, problem);
    case "Update": return sentences("An update is ready", sizes, problem);
    case "Repair": return sentences("Needs a repair", sizes, problem);
    case "Play": return sentences("Installed", problem);
    default: return actionLabel(product, work).replace("…", "");
  }
}

// A language tag in its own words ("American English"); the tag when none is known.
export function languageName(tag) {
  try {
    const names = new Intl.DisplayNames([tag], { type: "language" });
    return names.of(tag) || tag;
  } catch {
    return tag;
  }
}

// The Language choices as [value, label]: the system's own first, then English, each language
// once whatever the form of its tag ("en_US", "en-US"); the setting `current` keeps its own tag.
export function languageChoices(systemTags, current) {
  const key = (tag) => {
    try {
      return Intl.getCanonicalLocales(String(tag).replace(/_/g, "-"))[0];
    } catch {
      return String(tag);
    }
  };
  const tags = new Map();
  for (const tag of [...(systemTags || []), "en-US"]) {
    if (tag && !tags.has(key(tag))) tags.set(key(tag), tag);
  }
  if (current) tags.set(key(current), current);
  return [["", "As the system is set"], ...[...tags.values()].map((tag) => [tag, languageName(tag)])];
}

// The name of an account in the corner: a legacy account's player name (its e-mail address or
// user name is shown only inside the open menu), a Microsoft account's gamertag.
export function accountName(account) {
  if (!account) return "";
  return account.type !== "Xbox" && account.javaProfileName ? account.javaProfileName : account.username;
}

// What a product's button will do once its work is built, for the sentence said instead.
export function laterText(method) {
  switch (method) {
    case "installProduct": return "Installing products comes in a later version.";
    case "repairProduct": return "Updating and repairing products comes in a later version.";
    case "launchProduct": return "Starting products comes in a later version.";
    case "downloadConfiguration": return "Playing the game comes in a later version.";
    default: return "This comes in a later version.";
  }
}

// The system as its user knows it: from the system model's display name and kernel.
export function systemText(system) {
  if (!system) return "";
  const name = system.displayName || system.name || "";
  const kernel = system.kernel ? `, ${system.kernel}` : "";
  return `${name}${kernel}${system.arch ? ` (${system.arch})` : ""}`;
}
