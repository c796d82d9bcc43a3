// Failures as the user reads them: what went wrong in words and the next step, never a method
// name or an error code. Pure.

// Why a call was refused before it reached the launcher.
export class PageError extends Error {
  constructor(kind, message) {
    super(message);
    this.kind = kind;
  }
}

// Codes of failures to reach a service; the user can try again.
const networkCodes = new Set(["CONNECTION_OFFLINE", "XAL_NETWORK_ERROR", "XAL_TIMEOUT",
  "XAL_CONNECTION_TERMINATED_ABNORMALLY", "XAL_SERVICE_OUTAGE", "XAL_SERVER_ADDRESS_ERROR"]);

// Account failures whose own messages speak of the launcher's inside: what the user reads.
const accountWords = {
  XAL_SIGN_IN_CANCELLED: { text: "Sign-in was cancelled.", retry: false },
  INVALID_CREDENTIALS: { text: "The e-mail address, user name or password is not right. Check them, then try again.",
                         retry: false },
  ACCOUNT_MIGRATED: { text: "This account has moved to a Microsoft account: sign in with Microsoft instead.",
                      retry: false },
  LOGIN_REQUIRED: { text: "Your sign-in has run out. Sign in again, then try again.", retry: false },
  SILENT_SIGNIN_FAILED: { text: "Your account could not be signed in again at start. Sign in once more.",
                          retry: false },
  NO_SUCH_ACCOUNT: { text: "That account is no longer there.", retry: false },
  FAILED_TO_CREATE_PROFILE: { text: "The player name could not be set. Try another name.", retry: true },
};

// What a failure means for the user: "notLive", "network", "refused", "forbidden" (a path
// the launcher may not use), "signIn" (a game that starts only for a signed-in account) or
// "failed".
export function errorKind(error) {
  if (!error) return "failed";
  if (error.kind) return error.kind === "unknown" ? "failed" : error.kind;
  const code = String(error.errorCode || "");
  const message = String(error.message || "");
  if (/is not available yet/.test(message)) return "notLive";
  if (networkCodes.has(code) || /^Network request failed/.test(message)) return "network";
  if (code === "OPERATION_FAILED" && /refused/.test(message)) return "refused";
  if (code === "FORBIDDEN_PATH") return "forbidden";
  if (/missing ActiveXUID/.test(message)) return "signIn";
  return "failed";
}

// Whether `text` is fit to show: plain words, no code and no method name.
function readable(text) {
  return /\s/.test(text) && !/^[A-Z0-9_]+$/.test(text) && !/method|'[a-z]+[A-Z]\w*'|\b[a-z]+[A-Z]\w*\(/.test(text)
    && !/\b[A-Z]{2,}_[A-Z_]+\b/.test(text);
}

// A failure as words for the user, with the next step: { text, retry } (retry: the failed work
// may simply be tried again).
export function explain(error, what) {
  switch (errorKind(error)) {
    case "notLive":
      return { text: "This comes in a later version of the launcher.", retry: false };
    case "network":
      return { text: `${what || "The service"} could not be reached. Check your internet connection, then try again.`,
               retry: true };
    case "refused":
      return { text: "The launcher refused this request from the page. Restart the launcher, then try again.",
               retry: false };
    case "forbidden":
      return { text: "The launcher cannot use that folder. Choose another one.", retry: false };
    case "signIn":
      return { text: "Sign in to play this game, then try again.", retry: false };
    default: break;
  }
  const words = error && accountWords[String(error.errorCode || "")];
  if (words) return words;
  const message = error && error.message ? String(error.message) : "";
  if (message && readable(message)) return { text: message.endsWith(".") ? message : `${message}.`, retry: true };
  return { text: "That did not work. Try again; if it keeps failing, the launcher's log says more.", retry: true };
}

// A failure's words where no "Try again" control stands beside them: the next step is said.
export function inWordsWithNextStep(error, what) {
  const { text, retry } = explain(error, what);
  return retry && !/try again/i.test(text) ? `${text} Try again.` : text;
}

// What the desktop could not open (`what`: "The log folder", "The link"), and the address the
// user can open by hand instead.
export function openByHand(what, address) {
  return `${what} could not be opened here. Open ${address} by hand.`;
}

// Why a launch of the Java-based game failed, by the code of its error: what the user reads
// and can do next. Codes not listed read as the last sentence.
const launchWords = [
  [["FAILED_TO_DOWNLOAD", "FAILED_TO_START_DOWNLOAD"],
   "The game's files could not be downloaded. Check your internet connection, then try again."],
  [["MISSING_FILES_OFFLINE"],
   "Some of the game's files are missing and the launcher is offline. Connect to the internet, then try again."],
  [["DOWNLOAD_HASH_MISMATCH"], "A downloaded file was damaged on the way. Try again."],
  [["NOT_ENOUGH_SPACE_FOR_OPERATION"], "There is not enough free disk space. Free some space, then try again."],
  [["CORRUPT_VERSION", "INVALID_MANIFEST", "CANT_READ_ASSET_INDEX", "CORRUPT_ASSET_INDEX",
    "FAILED_TO_RESOLVE_DEPENDENCIES", "FAILED_TO_INSTALL_VERSION", "GAME_MISSING"],
   "The game version is damaged or incomplete. Try again; if it keeps failing, choose another version."],
  [["JAVA_MISSING", "CANT_RUN_JAVA", "CANT_RUN_PROGRAM"],
   "Java could not be started. Check the installation's Java executable, or leave it empty to use the launcher's own."],
  [["INVALID_GAME_DIR"], "The installation's game directory cannot be used. Choose another one in its settings."],
  [["CANT_WRITE_FILE", "CANT_CREATE_DIRECTORY", "CANT_MOVE_FILE", "CANT_COPY_FILE", "CANT_DELETE_FILE",
    "CANT_DELETE_CORRUPT_FILE", "CANT_SET_PERMISSIONS", "CANT_CREATE_SYMLINK", "CANT_ACCESS_FILE",
    "CANT_CREATE_TEMP_DIR", "CANT_WRITE_ON_PRODUCT_DIR", "CANT_EXTRACT_NATIVES", "CANT_DECOMPRESS",
    "INVALID_LIBRARY_ZIP", "UNSUPPORTED_COMPRESSION"],
   "The launcher could not prepare the game's files on this computer. Check the folder's permissions and free space, then try again."],
];
const launchTexts = new Map(launchWords.flatMap(([codes, text]) => codes.map((code) => [code, text])));

// One launch error in words, with its readable details (the first line) when it has some.
function launchErrorText(error) {
  const code = String((error && error.error) || "");
  if (code === "JAVA_VERSION_REQ_NOT_MET") {
    const data = error.data || {};
    return `This version needs Java ${data.RequiredJREVersion || "of another version"}, and the installation's `
      + `Java is ${data.JREVersion || "another"}. Choose another Java executable in its settings, or leave it empty.`;
  }
  const words = launchTexts.get(code)
    || "Something went wrong while preparing the game. Try again; if it keeps failing, the game's log says more.";
  const details = String((error && error.details) || "").split("\n")[0].trim();
  return details && readable(details) ? `${words} (${details.replace(/\.$/, "")}.)` : words;
}

// The errors of a failed launch in words, each sentence once, in their order.
export function launchFailure(errors) {
  const texts = Array.from(errors || []).map(launchErrorText);
  return [...new Set(texts)].join(" ") || "Try again; if it keeps failing, the game's log says more.";
}
