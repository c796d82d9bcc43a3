/*
 * Answers what one browser reports to the launcher: messages from its page, navigations, load
 * errors, crashes and closing. A page message passes the sender checks, is dispatched by name and,
 * for a method call, runs on the UI thread, on a pool worker or on a waiting thread, with the
 * answer sent back under the page's call id. Navigation and load errors share errorPageUrl_, which
 * must be stored before the error page is loaded or the navigation rule would refuse it. Window
 * changes go on to the delegate, which may be detached at any time, so each use tests it for null.
 */
#include "launcher/cef_ui/ClientHandler.h"

#include <json/json.h>

#include <exception>
#include <sstream>

#include "common/src/logging/LogStatements.h"
#include "common/src/logging/LogSystem.h"
#include "common/src/text/Base64.h"
#include "common/src/threading/Executer.h"
#include "launcher/browser/Browser.h"
#include "launcher/cef_ui/BrowserSync.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/PageText.h"
#include "launcher/cef_ui/QMRunFileDialogCallback.h"
#include "launcher/cef_ui/RootWindow.h"
#include "launcher/cef_ui/RootWindowManager.h"
#include "launcher/cef_ui/ShellUrl.h"

namespace client {

namespace {

// Searching backwards from position 0 can match only at the very start, so a long URL is not
// scanned. An empty prefix matches every text, so callers with a prefix that may be empty test for
// that first.
bool startsWith(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Works character by character on the input, so an ampersand it writes is never escaped a second
// time: the three characters x&y come out as seven. Both kinds of quote are covered, which makes
// the result usable inside an attribute as well as in text.
std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Runs a method and turns whatever escapes it into an answer, so every call is answered.
MethodAnswer runSafely(const decltype(LauncherCore::runMethod)& runMethod,
                       const std::string& method, const std::string& json,
                       const std::stop_token& stop) {
  // Without these handlers an exception on a pool worker would end up in a future whose result
  // nobody reads, and the page would wait for an answer that never comes. The exception's own text
  // is what the page receives.
  try {
    return runMethod(method, json, stop);
  } catch (const std::exception& e) {
    return MethodAnswer::failure("UNDEFINED", e.what());
  } catch (...) {
    return MethodAnswer::failure("UNDEFINED", "Unknown exception");
  }
}

// Serialises a value from the page as JSON, for the telemetry call.
Json::Value toJson(const browser::Value& value) {
  const auto& v = value.storage();
  if (const bool* b = std::get_if<bool>(&v)) return *b;
  if (const int* i = std::get_if<int>(&v)) return *i;
  if (const double* d = std::get_if<double>(&v)) return *d;
  if (const std::string* s = std::get_if<std::string>(&v)) return *s;
  // Lists and dictionaries convert their items through this same function, so nesting is kept and
  // the recursion goes as deep as the value does.
  if (const auto* l = std::get_if<browser::ListValue>(&v)) {
    Json::Value array(Json::arrayValue);
    for (const auto& item : *l) array.append(toJson(item));
    return array;
  }
  if (const auto* d = std::get_if<browser::DictionaryValue>(&v)) {
    Json::Value object(Json::objectValue);
    for (const auto& [key, item] : *d) object[key] = toJson(item);
    return object;
  }
  // A value of none of the kinds above becomes JSON null.
  return Json::Value();
}

}  // namespace

ClientHandler::ClientHandler(BowserWindowDelegate* delegate, std::string startupUrl,
                             RootWindowKind kind)
    : startupUrl_(std::move(startupUrl)), kind_(kind), delegate_(delegate) {
  // A missing context is only logged: the handler is still built, with its resource manager left
  // as constructed.
  if (auto context = MainContext::Get()) {
    context->SetupResourceManager(resourceManager_);
  } else {
    QUILL_LOG_BREADCRUMB(Warning, startup) << "Unable to setup resource manager due to missing context";
  }
}

ClientHandler::~ClientHandler() { QUILL_LOG(Debug) << "~ClientHandler."; }

bool ClientHandler::IsTrustedSender(browser::Browser& browser,
                                    const browser::MessageSender& sender) const {
  // Only launcher and log windows carry launcher pages; the sender's word is checked against
  // the page the view shows.
  return (kind_ == RootWindowKind::Launcher || kind_ == RootWindowKind::Log) &&
         sender.mainFrame && startsWith(sender.frameUrl, kLauncherOrigin) &&
         startsWith(browser.mainFrameUrl(), kLauncherOrigin);
}

std::string ClientHandler::ErrorPageHtml(int code, const std::string& errorText,
                                         const std::string& failedUrl,
                                         const std::string& startUrl) {
  // A page of the launcher's own comes from the launcher itself: no connection can mend it.
  // Every other page (launcher content, which the launcher downloads, and the web's pages)
  // comes over the network.
  const bool ownPage = startsWith(failedUrl, kLauncherOrigin);
  // The error text and both addresses can come from outside the launcher, so each goes through
  // htmlEscaped before it is written into the page.
  std::ostringstream html;
  html << "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
          "<title>Page not loaded</title><style>"
          ":root{color-scheme:light dark}body{font:16px system-ui,sans-serif;margin:3em;"
          "max-width:40em;line-height:1.5}a{margin-right:1.5em}"
          "</style></head><body><h1>"
       << (ownPage ? "A page of the launcher could not be loaded."
                   : "The page could not be loaded.")
       << "</h1><p>"
       << (ownPage ? "This is a fault in the launcher, not a problem with your internet "
                     "connection. Try again; if it keeps failing, restart the launcher."
                   : "The cause is the network: the server of this page could not be "
                     "reached. Check your internet connection, then try again.")
       << "</p><p>";
  // Links only to addresses a launcher window may show or hand to the desktop.
  if (startsWith(failedUrl, "varnok://") || isShellSafeUrl(failedUrl)) {
    html << "<a href=\"" << htmlEscaped(failedUrl) << "\">Reload</a>";
  }
  // Left out when the start page is the one that failed, because the Reload link already leads
  // there.
  if (startsWith(startUrl, "varnok://") && startUrl != failedUrl) {
    html << "<a href=\"" << htmlEscaped(startUrl) << "\">Back to the launcher</a>";
  }
  html << "</p><p>Details: " << htmlEscaped(errorText) << " (code " << code
       << ").</p></body></html>";
  return html.str();
}

std::string ClientHandler::ErrorPageUrl(const std::string& html) {
  std::string url = "data:text/html;charset=utf-8;base64,";
  for (char c : varnok::text::base64Encode(html)) {
    switch (c) {
      case '+': url += "%2B"; break;
      case '/': url += "%2F"; break;
      case '=': url += "%3D"; break;
      default: url += c;
    }
  }
  return url;
}

void ClientHandler::OnAfterCreated(browser::Browser& browser) {
  if (delegate_) delegate_->OnBrowserCreated(browser);
}

bool ClientHandler::OnProcessMessageReceived(browser::Browser& browser,
                                             const browser::MessageSender& sender,
                                             const browser::ProcessMessage& message) {
  // Tested apart from IsTrustedSender, which repeats it, because a message from a sub-frame is
  // dropped without any reply, while a refused call from a main frame gets one.
  if (!sender.mainFrame) {
    QUILL_LOG(Error) << "Received process message from non-main frame.";
    return false;
  }
  if (!IsTrustedSender(browser, sender)) {
    QUILL_LOG(Warning) << "Refused process message " << printableText(message.name)
                       << " from a page outside the launcher";
    // A refused call is still answered, so the page's promise settles.
    if (message.name == "RunMethod" && message.args.size() > 1 && message.arg(1).is<int>()) {
      // The reply is matched by call id, so it is sent only when argument 1 exists and is an int;
      // the arguments of a refused page are not assumed to be well formed.
      browser.sendProcessMessage(buildMethodResult(
          message.arg(1).get<int>(),
          MethodAnswer::failure("OPERATION_FAILED",
                                "The launcher refused this call: the page is not the "
                                "launcher's own.")));
    }
    return false;
  }
  const std::string& name = message.name;
  if (name == "RunMethod") {
    // The parameters are optional: a call with just a method name and an id runs with empty
    // parameter text.
    return HandleRunMethod(browser, message.arg(0).get<std::string>(), message.arg(1).get<int>(),
                           message.args.size() > 2 ? message.arg(2).get<std::string>() : "");
  }
  if (name == "Log") {
    // The page's text is made printable before it is written. With no log system the line is
    // dropped, yet the message still counts as handled.
    if (auto log = logging::currentLogSystem()) {
      log->write(printableText(message.arg(0).get<std::string>()));
    }
    return true;
  }
  if (name == "PostTelemetryEvent") {
    HandlePostTelemetryEvent(message.arg(0).get<std::string>(), message.arg(1));
    return true;
  }
  if (name == "RendererReady") {
    QUILL_LOG(Info) << "Launcher page is ready: " << printableText(browser.mainFrameUrl());
    if (auto context = MainContext::Get()) {
      if (auto manager = context->GetRootWindowManager()) {
        // Set for any launcher or log page that reports ready; the forced sync below is for the
        // main window's browser alone, recognised by its id.
        manager->rendererReady = true;
        // A page that (re)loads in the main window gets every model again.
        auto main = manager->GetMainWindow();
        if (main && main->GetBrowser() && main->GetBrowser()->id() == browser.id()) {
          QUILL_LOG(Info) << "OnRenderViewReady: Force sync render data.";
          ui::BrowserSync::setRenderViewReady();
          ui::BrowserSync::ensureRunning();
        }
      }
    }
    return true;
  }
  if (name == "register_game_instance_log_listener") {
    return HandleRegisterLogListener(browser, message.arg(0).get<int>());
  }
  if (name == "open_file_dialog") {
    browser::FileDialog::Request request;
    // The cast accepts any int the page sends; HandleOpenFileDialog checks the range before a
    // dialog is opened.
    request.mode = static_cast<browser::FileDialog::Mode>(message.arg(0).get<int>());
    request.title = message.arg(1).get<std::string>();
    request.defaultPath = message.arg(2).get<std::string>();
    for (const auto& filter : message.arg(3).get<browser::ListValue>()) {
      request.filters.push_back(filter.get<std::string>());
    }
    request.selectedFilter = message.arg(4).get<int>();
    return HandleOpenFileDialog(browser, request, message.arg(5).get<bool>());
  }
  return false;
}

// Returns true only once the browser and token have been handed to the window manager; without a
// context or a manager nothing is attached.
bool ClientHandler::HandleRegisterLogListener(browser::Browser& browser, int token) {
  QUILL_LOG_BREADCRUMB(Info, game) << "Register game instance log listener using token: " << token;
  auto context = MainContext::Get();
  if (!context) {
    QUILL_LOG_BREADCRUMB(Warning, game)
        << "Failed Registering game instance log listener using token due to missing context: "
        << token;
    return false;
  }
  auto manager = context->GetRootWindowManager();
  if (!manager) {
    QUILL_LOG_BREADCRUMB(Warning, game) << "Failed Registering game instance log listener using "
                                           "token due to missing window manager: "
                                        << token;
    return false;
  }
  manager->AttachLogConsumer(browser, token);
  return true;
}

bool ClientHandler::HandleOpenFileDialog(browser::Browser& browser,
                                         const browser::FileDialog::Request& request,
                                         bool readFile) {
  // Compared as an int because the enum may hold a number that is no enumerator. The bound relies
  // on Save being the highest mode: one added after it would be refused until this test is
  // changed.
  const int mode = static_cast<int>(request.mode);
  if (mode < 0 || mode > static_cast<int>(browser::FileDialog::Mode::Save)) {
    QUILL_LOG(Warning) << "Refused a file dialog of unknown mode " << mode;
    return false;
  }
  QMRunFileDialogCallback::Open(browser, request, readFile);
  return true;
}

// Takes one of three routes, chosen by the core's two predicates, and answers under callId on each
// of them, including when the launcher is going down or too many calls are waiting.
bool ClientHandler::HandleRunMethod(browser::Browser& browser, const std::string& method,
                                    int callId, const std::string& parameterJson) {
  // A call may finish long after this function has returned, so the closure keeps this sender and
  // copies of its inputs, never the browser reference.
  auto send = browser.sender();
  auto context = MainContext::Get();
  if (!context || !context->core().runMethod) {
    QUILL_LOG_REPORT(Error) << "Failed to GetControllerInterface.";
    // The page's promise must settle even while the launcher goes down.
    send(buildMethodResult(callId, MethodAnswer::failure("SHUTTING_DOWN",
                                                         "The launcher is shutting down.")));
    return true;
  }
  QUILL_LOG(Debug) << "OnProcessMessageReceived: RunMethod: " << method;
  const LauncherCore& core = context->core();
  // The answer follows the model changes the call made (queued behind a pending sync).
  auto answer = [send, callId, method, parameterJson, runMethod = core.runMethod](
                    const std::stop_token& stop = {}) {
    // The method runs while the arguments are being evaluated, so it has finished, and its model
    // changes are made, before the answer is queued.
    ui::BrowserSync::queueDependentMessage(
        send, buildMethodResult(callId, runSafely(runMethod, method, parameterJson, stop)));
  };
  // A call that waits for a future gets a thread of its own: a whole installation on one of
  // the pool's two workers would leave every other worker call waiting behind it.
  if (core.waitsForFuture && core.waitsForFuture(method)) {
    if (!context->GetMethodWaits().run(answer)) {
      QUILL_LOG(Warning) << "Refused a call of " << printableText(method)
                         << ": too many calls are waiting";
      // Sent directly and not through the sync queue: the method never ran, so there are no model
      // changes for the answer to wait for.
      send(buildMethodResult(
          callId, MethodAnswer::failure("OPERATION_FAILED", "Too many calls are waiting for an answer")));
    }
    return true;
  }
  // Without a runsOnWorker predicate a method runs right here and holds up the UI thread until it
  // returns. Here and on the pool the stop token is the default one, which never reports a stop
  // request.
  if (!core.runsOnWorker || !core.runsOnWorker(method)) {
    answer();
    return true;
  }
  // Finished calls are dropped before the new one is added, so the list does not grow with every
  // call made over the window's life.
  PrunePendingCalls();
  pendingCalls_.push_back(context->GetExecuter()->submit([answer] { answer(); }, 0));
  return true;
}

void ClientHandler::HandlePostTelemetryEvent(const std::string& name, const browser::Value& value) {
  QUILL_LOG_BREADCRUMB(Info, analytics) << "Handling PostTelemetryEvent message";
  auto context = MainContext::Get();
  if (!context) {
    QUILL_LOG_BREADCRUMB(Error, messaging) << "Failed to GetControllerInterface due to missing context.";
  }
  // Covers both a missing context and a core without a telemetry callback; the event is dropped in
  // either case.
  if (!context || !context->core().postTelemetryEvent) {
    QUILL_LOG_REPORT(Error) << "Failed to GetControllerInterface.";
    return;
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  QUILL_LOG(Debug) << "Telemetry event data looks good. Dispatching to controller.";
  // The page names no privacy tag; its events are support data.
  context->core().postTelemetryEvent(name, LauncherCore::kSupportData,
                                     Json::writeString(writer, toJson(value)));
}

void ClientHandler::PrunePendingCalls() {
  // A wait of zero seconds only asks whether the call is done, so pruning never blocks the UI
  // thread; calls still running stay in the list.
  pendingCalls_.remove_if([](std::future<void>& call) {
    return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
}

void ClientHandler::openFollowedLink(browser::Browser& browser, const std::string& url) {
  // Holds the sender and not the browser, so that OpenUrlInShell can be given it for a failure
  // found later. A false return is a failure known at once and is reported here.
  const auto tell = [sender = browser.sender()] {
    sender({"CustomEvent", {browser::Value(kLinkNotOpenedEvent)}});
  };
  if (!OpenUrlInShell(url, tell)) tell();
}

bool ClientHandler::OnBeforeBrowse(browser::Browser& browser,
                                   const browser::Navigation& navigation) {
  QUILL_LOG(Debug) << "OnBeforeBrowse: id=" << browser.id() << " url=" << navigation.url;
  // Returning true stops the navigation. This test comes before those on the window kind, so going
  // back or forward is blocked in login windows too.
  if (navigation.backForward) {
    QUILL_LOG(Warning) << "OnBeforeBrowse: Blocked Forward/Back navigation.";
    return true;
  }
  if (kind_ == RootWindowKind::XalLogin) return false;
  if (kind_ == RootWindowKind::ChromeProtocol && startsWith(navigation.url, "webkit://")) return false;
  // A launcher window shows only the launcher's pages and the one error page it made itself.
  if (startsWith(navigation.url, "varnok://") || navigation.url == "about:blank" ||
      (!errorPageUrl_.empty() && navigation.url == errorPageUrl_)) {
    return false;
  }
  // Links to the web the user followed open in the desktop's browser; a frame loading
  // itself or a script never reaches the desktop.
  if (navigation.userFollowedLink) {
    openFollowedLink(browser, navigation.url);
  } else {
    QUILL_LOG(Warning) << "Refused a navigation the user did not start: "
                       << printableText(navigation.url);
  }
  return true;
}

void ClientHandler::OnOpenElsewhere(browser::Browser& browser,
                                    const browser::Navigation& navigation) {
  if (startsWith(navigation.url, "varnok://")) return;
  if (navigation.userFollowedLink) {
    openFollowedLink(browser, navigation.url);
  } else {
    QUILL_LOG(Warning) << "Refused a new window the user did not ask for: "
                       << printableText(navigation.url);
  }
}

void ClientHandler::OnLoadError(browser::Browser& browser, int code, const std::string& text,
                                const std::string& url, bool aborted) {
  // An aborted load leaves the page as it is: no log line and no error page.
  if (aborted) return;
  QUILL_LOG(Warning) << "Failed to load " << printableText(url) << ": " << printableText(text)
                     << " (code=" << code << ")";
  // The error page failing to load must not show itself again.
  if (!errorPageUrl_.empty() && url == errorPageUrl_) return;
  // Must be stored before loadUrl, because OnBeforeBrowse lets a data: address through only if it
  // equals this member. Each new error page replaces the address of the one before.
  errorPageUrl_ = ErrorPageUrl(ErrorPageHtml(code, text, url, startupUrl_));
  browser.loadUrl(errorPageUrl_);
}

void ClientHandler::OnConsoleMessage(browser::Browser&, browser::ConsoleLevel level,
                                     const std::string& message, const std::string& source,
                                     int line) {
  logging::Level logLevel = logging::Level::Info;
  switch (level) {
    case browser::ConsoleLevel::Verbose: logLevel = logging::Level::Debug; break;
    case browser::ConsoleLevel::Warning: logLevel = logging::Level::Warning; break;
    case browser::ConsoleLevel::Error: logLevel = logging::Level::Error; break;
    case browser::ConsoleLevel::Info: break;
  }
  // A message that mentions "Uncaught" is logged as an error whatever level the console gave it.
  if (message.find("Uncaught") != std::string::npos) logLevel = logging::Level::Error;
  const std::string file = printableText(source);
  logging::LogLine(logLevel, file, line) << "OnConsoleMessage: " << printableText(message);
}

// Brings the window back to its startup page after a renderer crash. Does nothing when there is no
// startup address, when that address is the crash page itself, or when the view shows no address.
void ClientHandler::OnRenderProcessTerminated(browser::Browser& browser, int status) {
  QUILL_LOG(Debug) << "OnRenderProcessTerminated: status=" << status;
  const std::string current = browser.mainFrameUrl();
  if (startupUrl_.empty() || startupUrl_ == "chrome://crash" || current.empty()) return;
  auto lower = [](std::string s) {
    // The step through unsigned char is needed because std::tolower is undefined for negative
    // values, which a plain char can hold for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // A prefix test, so the startup address with a query or fragment added still counts as the
  // startup page.
  if (startsWith(lower(current), lower(startupUrl_))) {
    // A crash on the startup page itself is reloaded once; a page that keeps crashing stays.
    if (reloadedStartupAfterCrash_) return;
    // Never set back, so this handler makes only one such reload in its life. A crash on another
    // page goes to the startup page without using it up.
    reloadedStartupAfterCrash_ = true;
  }
  browser.loadUrl(startupUrl_);
}

void ClientHandler::OnRenderViewReady(browser::Browser& browser) {
  QUILL_LOG(Debug) << "OnRenderViewReady: url=" << browser.mainFrameUrl();
}

void ClientHandler::OnAddressChange(browser::Browser&, const std::string& url) {
  if (delegate_) delegate_->OnSetAddress(url);
}

void ClientHandler::OnTitleChange(browser::Browser&, const std::string& title) {
  if (delegate_) delegate_->OnSetTitle(title);
}

void ClientHandler::OnLoadingStateChange(browser::Browser& browser, bool isLoading,
                                         bool canGoBack, bool canGoForward) {
  QUILL_LOG(Debug) << "OnLoadingStateChange: isLoading=" << isLoading
                   << " url=" << browser.mainFrameUrl();
  if (delegate_) delegate_->OnSetLoadingState(isLoading, canGoBack, canGoForward);
}

void ClientHandler::OnFullscreenModeChange(browser::Browser&, bool fullscreen) {
  if (delegate_) delegate_->OnSetFullscreen(fullscreen);
}

void ClientHandler::DoClose(browser::Browser& browser) {
  QUILL_LOG(Debug) << "DoClose: id=" << browser.id();
  QUILL_LOG_BREADCRUMB(Info, shutdown) << "NotifyBrowserClosing";
  auto context = MainContext::Get();
  if (!context) {
    QUILL_LOG_BREADCRUMB(Warning, shutdown)
        << "Unable to properly clean up current browser window due to missing context";
    return;
  }
  // The placement is saved now, while the manager can still find the window by its browser's id,
  // and before the delegate hears of the closing.
  if (auto manager = context->GetRootWindowManager()) {
    if (auto window = manager->GetWindowForBrowser(browser.id())) window->SavePlacement();
  }
  PrunePendingCalls();
  if (delegate_) delegate_->OnBrowserClosing(browser);
}

// The closing notice from DoClose and this closed notice are separate; a delegate detached in
// between does not get this one.
void ClientHandler::OnBeforeClose(browser::Browser& browser) {
  QUILL_LOG(Debug) << "OnBeforeClose: id=" << browser.id();
  QUILL_LOG_BREADCRUMB(Info, shutdown) << "NotifyBrowserClosed";
  if (delegate_) delegate_->OnBrowserClosed(browser);
}

}  // namespace client
