/*
 * Wraps a WebKit web view and turns its signals into calls on a BrowserClient. The constructor
 * builds the view, connects the handlers in Signals and starts the first load; from then on WebKit
 * drives the client through those handlers. Messages to the page go through the function from
 * sender(), which shares a small state block with the browser and may outlive it. Every way of
 * closing ends in the view's destroy signal and onDestroyed(), which clears view_; the methods
 * check that pointer and do nothing, or return something empty, afterwards. Apart from calling a
 * sender, everything here belongs on the UI thread.
 */
#include "launcher/browser/WebViewBrowser.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include "launcher/browser/BrowserClient.h"
#include "launcher/browser/Engine.h"
#include "launcher/browser/UiThread.h"
#include "launcher/browser/VariantCodec.h"
#include "launcher/browser/WebMessages.h"

namespace browser {

namespace {

// Name under which a view carries a pointer to its browser: set in the constructor, read by
// browserForView() and cleared in onDestroyed().
constexpr char kBrowserKey[] = "quill-browser";

std::atomic<int> nextBrowserId{1};

// Splits 0xAARRGGBB into fractions from 0 to 1, with alpha last as GdkRGBA orders its fields.
// 0x80FF0000 gives red 1.0, green and blue 0, alpha 128/255, about 0.5.
GdkRGBA toRgba(unsigned int argb) {
  return GdkRGBA{((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                 (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0};
}

// Level 1 and any number outside 0 to 3 count as Info.
ConsoleLevel consoleLevel(int level) {
  switch (level) {
    case 0: return ConsoleLevel::Verbose;
    case 2: return ConsoleLevel::Warning;
    case 3: return ConsoleLevel::Error;
    default: return ConsoleLevel::Info;
  }
}

// Sends to the page of `view`; none (the view is gone) drops the message. UI thread.
void sendToPage(WebKitWebView* view, const ProcessMessage& message) {
  if (!view) return;
  // The message takes over the floating parameters and the send call takes over the message, so
  // nothing is released here. No callback is passed, so a reply or a failed send goes unnoticed.
  GVariant* parameters = toEnvelope("", true, message.args);
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(message.name.c_str(), parameters), nullptr, nullptr, nullptr);
}

}  // namespace

// Null for a null view, for a view that no WebViewBrowser made, and for one whose browser has
// already handled its destruction.
WebViewBrowser* browserForView(WebKitWebView* view) {
  if (!view) return nullptr;
  return static_cast<WebViewBrowser*>(g_object_get_data(G_OBJECT(view), kBrowserKey));
}

// The view's signals, turned into the client's hooks.
struct WebViewBrowser::Signals {
  // The data of each handler is the browser passed at connection; onDestroyed() disconnects by
  // that same pointer, so no handler runs with it later.
  static WebViewBrowser& self(gpointer data) { return *static_cast<WebViewBrowser*>(data); }

  // Decides where a navigation goes. TRUE tells WebKit that the decision has been made here; FALSE
  // leaves it to WebKit's default handling.
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer data) {
    WebViewBrowser& b = self(data);
    // Must come before the cast below: a response decision is not a navigation decision.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    Navigation navigation;
    navigation.url = webkit_uri_request_get_uri(request);
    navigation.newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    navigation.backForward = webkit_navigation_action_get_navigation_type(action) ==
                             WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
    // Scripts run by the embedder count as the user's gestures too: only a link click is the
    // user's own choice of where to go.
    navigation.userFollowedLink = webkit_navigation_action_is_user_gesture(action) &&
                                  webkit_navigation_action_get_navigation_type(action) ==
                                      WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    // Button 2 is the middle one. A Ctrl+click on a link therefore sets this flag, and the page
    // stays where it is while the client gets the address.
    navigation.openElsewhere = webkit_navigation_action_get_mouse_button(action) == 2 ||
                               (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    if (navigation.newWindow || navigation.openElsewhere) {
      webkit_policy_decision_ignore(decision);
      b.client_.OnOpenElsewhere(b, navigation);
      return TRUE;
    }
    // True from the client cancels the navigation. Targets meant for elsewhere have already
    // returned above, so the client is not asked about them here.
    if (b.client_.OnBeforeBrowse(b, navigation)) {
      webkit_policy_decision_ignore(decision);
    } else {
      webkit_policy_decision_use(decision);
    }
    return TRUE;
  }

  // Reports aborted loads as well, marked as such, so the client can tell a cancelled or
  // policy-stopped load from a real failure. TRUE keeps WebKit from showing its own error page.
  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                             gpointer data) {
    WebViewBrowser& b = self(data);
    const bool aborted =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    b.client_.OnLoadError(b, error->code, error->message, uri ? uri : "", aborted);
    return TRUE;
  }

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    WebViewBrowser& b = self(data);
    // Only the first commit of a web process is reported; later navigations find the flag set.
    // terminated() clears it, so the first commit after a crash reports again.
    if (event == WEBKIT_LOAD_COMMITTED && !b.committedSinceStart_) {
      b.committedSinceStart_ = true;
      b.client_.OnRenderViewReady(b);
    }
  }

  static void terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                         gpointer data) {
    WebViewBrowser& b = self(data);
    b.committedSinceStart_ = false;
    b.client_.OnRenderProcessTerminated(b, static_cast<int>(reason));
  }

  static void notifyUri(WebKitWebView* view, GParamSpec*, gpointer data) {
    // WebKit may have no address or title yet, and std::string must not be built from null, hence
    // the empty text here and in notifyTitle.
    const gchar* uri = webkit_web_view_get_uri(view);
    self(data).client_.OnAddressChange(self(data), uri ? uri : "");
  }

  static void notifyTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
    const gchar* title = webkit_web_view_get_title(view);
    self(data).client_.OnTitleChange(self(data), title ? title : "");
  }

  static void notifyLoading(WebKitWebView* view, GParamSpec*, gpointer data) {
    self(data).client_.OnLoadingStateChange(
        self(data), webkit_web_view_is_loading(view), webkit_web_view_can_go_back(view),
        webkit_web_view_can_go_forward(view));
  }

  // FALSE lets WebKit carry on with the change; the client is only told of it. The same holds for
  // leaving.
  static gboolean enterFullscreen(WebKitWebView*, gpointer data) {
    self(data).client_.OnFullscreenModeChange(self(data), true);
    return FALSE;
  }

  static gboolean leaveFullscreen(WebKitWebView*, gpointer data) {
    self(data).client_.OnFullscreenModeChange(self(data), false);
    return FALSE;
  }

  static gboolean contextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                              WebKitHitTestResult* hit, gpointer data) {
    const bool selectionOrEditable = webkit_hit_test_result_context_is_selection(hit) ||
                                     webkit_hit_test_result_context_is_editable(hit);
    // The sense is reversed: when the client returns true, FALSE goes to WebKit and the menu
    // appears; when it returns false, TRUE suppresses the menu.
    return !self(data).client_.OnBeforeContextMenu(self(data), selectionOrEditable);
  }

  static gboolean userMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    WebViewBrowser& b = self(data);
    auto envelope = fromEnvelope(webkit_user_message_get_parameters(message));
    // Parameters that do not form an envelope leave the message unhandled.
    if (!envelope) return FALSE;
    const std::string name = webkit_user_message_get_name(message);
    if (name == kConsoleMessage) {
      b.client_.OnConsoleMessage(b, consoleLevel(envelope->args.size() > 0 ? envelope->args[0].get<int>() : 1),
                                 envelope->args.size() > 1 ? envelope->args[1].get<std::string>() : "",
                                 envelope->args.size() > 2 ? envelope->args[2].get<std::string>() : "",
                                 envelope->args.size() > 3 ? envelope->args[3].get<int>() : 0);
      return TRUE;
    }
    return b.client_.OnProcessMessageReceived(
        b, MessageSender{envelope->frameUrl, envelope->mainFrame},
        ProcessMessage{name, std::move(envelope->args)});
  }

  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no popup windows: decide-policy hands their target elsewhere
  }

  // Arrives when the page agrees to a try_close() or closes itself by script.
  static void close(WebKitWebView*, gpointer data) { self(data).onClosing(); }

  // Arrives however the view is destroyed, including along with the window that holds it.
  static void destroy(GtkWidget*, gpointer data) { self(data).onDestroyed(); }
};

WebViewBrowser::WebViewBrowser(BrowserClient& client, const std::string& url, Options options)
    : client_(client), id_(nextBrowserId++), sends_(std::make_shared<SendState>()) {
  const Engine::Settings& engine = Engine::settings();
  // A new isolated context comes with a reference to give back, while the shared one is only
  // borrowed; hence the conditional unref further down.
  WebKitWebContext* context = options.isolated ? Engine::newIsolatedContext() : Engine::sharedContext();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, engine.developerExtras);
  if (!engine.hardwareAcceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  if (options.isolated) g_object_unref(context);  // the view keeps its own reference
  // A new widget's reference is floating. Sinking it keeps the view valid even when its container
  // lets go, until onDestroyed() drops it.
  g_object_ref_sink(view_);  // ours until the view is destroyed
  g_object_set_data(G_OBJECT(view_), kBrowserKey, this);
  sends_->view.store(view_);

  if (options.backgroundColor != 0) {
    GdkRGBA rgba = toRgba(options.backgroundColor);
    webkit_web_view_set_background_color(view_, &rgba);
  }
  if (!options.isolated && !engine.corsAllowList.empty()) {
    // A null-terminated array of pointers into the settings' own strings, which must stay in place
    // until the call below. Isolated views do not get this list.
    std::vector<const gchar*> patterns;
    for (const auto& p : engine.corsAllowList) patterns.push_back(p.c_str());
    patterns.push_back(nullptr);
    webkit_web_view_set_cors_allowlist(view_, patterns.data());
  }
  // Files dropped on the window must not navigate it.
  gtk_drag_dest_unset(GTK_WIDGET(view_));

  // Connected before the load starts, so the client sees the first navigation's signals too. Each
  // connection passes this as data, which onDestroyed() relies on to remove them together.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::terminated), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(Signals::notifyUri), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(Signals::notifyTitle), this);
  g_signal_connect(view_, "notify::is-loading", G_CALLBACK(Signals::notifyLoading), this);
  g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(Signals::enterFullscreen), this);
  g_signal_connect(view_, "leave-fullscreen", G_CALLBACK(Signals::leaveFullscreen), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(Signals::contextMenu), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(Signals::userMessage), this);
  g_signal_connect(view_, "create", G_CALLBACK(Signals::create), this);
  g_signal_connect(view_, "close", G_CALLBACK(Signals::close), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(Signals::destroy), this);

  // The client meets the browser before anything loads, though still inside the constructor.
  client_.OnAfterCreated(*this);
  webkit_web_view_load_uri(view_, url.c_str());
}

// Destroying a live view runs onDestroyed(), so the client can still get DoClose and OnBeforeClose
// from here and must outlive this object. After an earlier close nothing happens.
WebViewBrowser::~WebViewBrowser() {
  if (view_) gtk_widget_destroy(GTK_WIDGET(view_));
}

// Empty once the view is gone, and also while it has no address.
std::string WebViewBrowser::mainFrameUrl() const {
  const gchar* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

void WebViewBrowser::loadUrl(const std::string& url) {
  if (view_) webkit_web_view_load_uri(view_, url.c_str());
}

std::function<void(ProcessMessage)> WebViewBrowser::sender() const {
  // Captures the shared state and not this, so the function stays usable after the browser is
  // deleted; the view in it is null by then and messages are dropped.
  return [state = sends_](ProcessMessage message) {
    // On the UI thread with no earlier send still queued, the message goes at once (a turn of
    // the loop sooner); else through the queue, so that sends from every thread keep the order
    // of the calls.
    if (UiThread::isCurrent() && state->queued.load() == 0) {
      sendToPage(state->view.load(), message);
      return;
    }
    // Counted before posting. If a worker has queued A, the count is 1, so a later send of B on
    // the UI thread queues behind A instead of overtaking it.
    ++state->queued;
    UiThread::post([state, message = std::move(message)] {
      // Runs on the UI thread, as does the direct path, so no direct send can slip in between this
      // decrement and the delivery below.
      --state->queued;
      sendToPage(state->view.load(), message);
    });
  };
}

void WebViewBrowser::close(bool force) {
  if (!view_) return;
  // Forcing skips the page's consent. Otherwise the page may refuse, and then nothing changes; if
  // it agrees, the close signal leads to onClosing().
  if (force) {
    gtk_widget_destroy(GTK_WIDGET(view_));
  } else {
    webkit_web_view_try_close(view_);
  }
}

GtkWidget* WebViewBrowser::widget() const { return view_ ? GTK_WIDGET(view_) : nullptr; }

void WebViewBrowser::terminateWebProcessForTesting() {
  if (view_) webkit_web_view_terminate_web_process(view_);
}

void WebViewBrowser::runScriptForTesting(const std::string& script) {
  if (!view_) return;
  // The length is passed, so the script need not end at a zero byte. Without a callback its result
  // and any script error are dropped.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Calls done at once with an empty snapshot when the view is gone; otherwise done runs later, when
// WebKit has finished the picture.
void WebViewBrowser::snapshotForTesting(std::function<void(Snapshot)> done) {
  if (!view_) {
    done({});
    return;
  }
  // The C callback carries just one pointer, so the function moves to the heap; the unique_ptr in
  // the callback takes it back and frees it on every path.
  auto* callback = new std::function<void(Snapshot)>(std::move(done));
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Snapshot)>> done(
            static_cast<std::function<void(Snapshot)>*>(data));
        Snapshot snapshot;
        // On failure the surface is null, and the snapshot is delivered empty with width and
        // height 0.
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (surface) {
          // Pending drawing must reach memory before the pixels are read directly.
          cairo_surface_flush(surface);
          snapshot.width = cairo_image_surface_get_width(surface);
          snapshot.height = cairo_image_surface_get_height(surface);
          const int stride = cairo_image_surface_get_stride(surface);
          const unsigned char* data = cairo_image_surface_get_data(surface);
          // The stride is in bytes and may include padding, so rows are located by stride but only
          // width pixels are copied. With width 100 and stride 448, row 2 starts at byte 896 and
          // 400 bytes of it are kept.
          for (int y = 0; data && y < snapshot.height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
            snapshot.pixels.insert(snapshot.pixels.end(), row, row + snapshot.width);
          }
          cairo_surface_destroy(surface);
        }
        (*done)(std::move(snapshot));
      },
      callback);
}

// Handles the page's own close. The flag is set before the client is called, so neither a repeated
// signal nor the destruction below reports DoClose again. The view is checked again afterwards
// because DoClose may already have destroyed it.
void WebViewBrowser::onClosing() {
  if (closingReported_) return;
  closingReported_ = true;
  client_.DoClose(*this);
  // The page agreed to close: the view goes, which ends the browser.
  if (view_) gtk_widget_destroy(GTK_WIDGET(view_));
}

// The common end of every closing path. The null check makes a repeated destroy signal harmless,
// and DoClose is sent here only if onClosing() has not done so, as with a forced close or a
// destroyed window.
void WebViewBrowser::onDestroyed() {
  if (!view_) return;
  if (!closingReported_) {
    closingReported_ = true;
    client_.DoClose(*this);
  }
  WebKitWebView* view = view_;
  // Cleared before the last client call, so that during OnBeforeClose closed() is already true and
  // senders drop their messages. The local copy serves to disconnect the handlers and give up the
  // reference taken in the constructor.
  view_ = nullptr;
  sends_->view.store(nullptr);
  g_signal_handlers_disconnect_by_data(view, this);
  g_object_set_data(G_OBJECT(view), kBrowserKey, nullptr);
  g_object_unref(view);
  // Comes last: by now the browser is fully detached from the view, and no member is used after
  // this call.
  client_.OnBeforeClose(*this);
}

}  // namespace browser
