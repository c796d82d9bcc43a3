// Numbers and states as people read them. Pure functions.

const units = ["B", "KB", "MB", "GB", "TB"];

export function bytes(value) {
  let n = Number(value);
  if (!Number.isFinite(n) || n < 0) return "–";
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

const downloadStates = {
  Idle: "Waiting", Preparing: "Preparing", Downloading: "Downloading", Paused: "Paused",
  Finalizing: "Finishing", CheckingDependencies: "Checking what else is needed",
  Succeeded: "Done", Errored: "Failed", Cancelled: "Cancelled",
};
export function downloadState(state) {
  return downloadStates[state] || "Unknown";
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

// The label of a product's one large button, from its state in the product model.
export function actionLabel(product) {
  if (!product) return "Play";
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

// The method the button calls for a product in that state; none while work runs.
export function actionMethod(product) {
  switch (actionLabel(product)) {
    case "Install": return "installProduct";
    case "Update":
    case "Repair": return "repairProduct";
    case "Play": return "launchProduct";
    default: return "";
  }
}
