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
// the launcher may not use) or "failed".
export function errorKind(error) {
  if (!error) return "failed";
  if (error.kind) return error.kind === "unknown" ? "failed" : error.kind;
  const code = String(error.errorCode || "");
  const message = String(error.message || "");
  if (/is not available yet/.test(message)) return "notLive";
  if (networkCodes.has(code) || /^Network request failed/.test(message)) return "network";
  if (code === "OPERATION_FAILED" && /refused/.test(message)) return "refused";
  if (code === "FORBIDDEN_PATH") return "forbidden";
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
    default: break;
  }
  const words = error && accountWords[String(error.errorCode || "")];
  if (words) return words;
  const message = error && error.message ? String(error.message) : "";
  if (message && readable(message)) return { text: message.endsWith(".") ? message : `${message}.`, retry: true };
  return { text: "That did not work. Try again; if it keeps failing, the launcher's log says more.", retry: true };
}

