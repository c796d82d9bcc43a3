/*
 * Gives a launcher page's main frame its script bridge and passes the launcher's messages on to
 * the extension handler and the page's model mirror. The bridge source is built and syntax-checked
 * once in the constructor, then evaluated in each new main-frame context whose address starts with
 * the origin. State is kept per page id: a nonzero context id marks a live binding, and it must be
 * released before the next one is made. Messages find the same state by page id, so model updates
 * are taken even while no context is bound.
 */
#include "launcher/cef_ui/bridge/LauncherAppRenderer.h"

#include "launcher/browser/VariantCodec.h"
#include "launcher/cef_ui/bridge/ExtensionSource.h"
#include "launcher/cef_ui/bridge/InternetStateScript.h"

namespace ui {

namespace {

int browserId(WebKitWebPage* page) { return static_cast<int>(webkit_web_page_get_id(page)); }

// The page id is copied here because the weak-reference callback runs while the page is being
// disposed and can no longer be asked for it. The renderer must outlive the page.
struct PageHook {
  LauncherAppRenderer* renderer;
  guint64 pageId;
};

// A message whose envelope does not decode is still routed by its name, with an empty argument
// list. The result tells WebKit whether the message was handled.
gboolean onUserMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
  auto* renderer = static_cast<LauncherAppRenderer*>(data);
  auto envelope = browser::fromEnvelope(webkit_user_message_get_parameters(message));
  browser::ProcessMessage received{webkit_user_message_get_name(message),
                                   envelope ? std::move(envelope->args) : browser::ListValue{}};
  return renderer->OnProcessMessageReceived(page, received);
}

}  // namespace

// Members are initialised in declaration order, so `source_` is built from `methods` before
// `handler_` moves them away. Declaring `handler_` earlier would build the source from a
// moved-from list.
LauncherAppRenderer::LauncherAppRenderer(std::vector<BridgeMethod> methods, std::string origin,
                                         const std::string& contentBaseUrl)
    : origin_(std::move(origin)),
      source_(ExtensionSource::bindNatives(ExtensionSource::build(methods))),
      internetStateScript_(
          InternetStateScript::build(InternetStateScript::probeFor(contentBaseUrl))),
      handler_(std::move(methods)) {
  // The source is checked once; a broken one leaves the pages without the bridge.
  JSCContext* scratch = jsc_context_new();
  JSCException* error = nullptr;
  // Parses the source without running it.
  const JSCCheckSyntaxResult check = jsc_context_check_syntax(
      scratch, source_.c_str(), -1, JSC_CHECK_SYNTAX_MODE_SCRIPT, "Launcher", 1, &error);
  if (check == JSC_CHECK_SYNTAX_RESULT_SUCCESS) {
    g_message("Javascript bridge extended in OnWebKitInitialized.");
  } else {
    g_critical("Failed to extend javascript bridge in OnWebKitInitialized!");
    // The empty source is the mark OnContextCreated tests before binding.
    source_.clear();
  }
  if (error) g_object_unref(error);
  g_object_unref(scratch);
}

LauncherAppRenderer::~LauncherAppRenderer() {
  // Contexts released earlier were set to null, so each remaining reference is dropped once.
  for (auto& [id, state] : pages_) {
    if (state.context) g_object_unref(state.context);
  }
}

bool LauncherAppRenderer::isLauncherPage(const char* url) const {
  // A prefix test: rfind from position 0 can match only at the start. An empty origin would be a
  // prefix of every address, so it matches nothing.
  return url && !origin_.empty() && std::string(url).rfind(origin_, 0) == 0;
}

void LauncherAppRenderer::send(WebKitWebPage* page, const browser::ProcessMessage& message) {
  const gchar* uri = webkit_web_page_get_uri(page);
  GVariant* parameters = browser::toEnvelope(uri ? uri : "", true, message.args);
  // No cancellable or callback is given, so a reply or a delivery failure is not reported here.
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(message.name.c_str(), parameters),
                                       nullptr, nullptr, nullptr);
}

void LauncherAppRenderer::OnBrowserCreated(WebKitWebPage* page) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(onUserMessage), this);
  // The page's end releases its context.
  g_object_weak_ref(
      G_OBJECT(page),
      [](gpointer data, GObject*) {
        auto* hook = static_cast<PageHook*>(data);
        hook->renderer->OnContextReleased(hook->pageId);
        delete hook;
      },
      new PageHook{this, webkit_web_page_get_id(page)});
}

void LauncherAppRenderer::OnContextCreated(WebKitWebPage* page, WebKitFrame* frame,
                                           JSCContext* context) {
  // Must come before the release below: a subframe shares the page id, and its context would
  // otherwise end the main frame's binding.
  if (!webkit_frame_is_main_frame(frame)) {
    g_message("OnContextCreated: non-main frame, browser id=%d", browserId(page));
    return;
  }
  // Done before the address test, so that moving from a launcher page to any other page also ends
  // the old binding.
  OnContextReleased(webkit_web_page_get_id(page));
  const char* url = webkit_frame_get_uri(frame);
  g_message("OnContextCreated: main frame. Url=%s browser id=%d", url ? url : "", browserId(page));
  if (!isLauncherPage(url) || source_.empty()) return;
  g_message("OnContextCreated: Create JS bindings in main browser.");
  PageState& state = pages_[webkit_web_page_get_id(page)];
  state.url = url;
  // Ids start at 1, since 0 stands for no context.
  state.contextId = nextContextId_++;
  state.context = static_cast<JSCContext*>(g_object_ref(context));
  handler_.addContext(context, state.contextId, browserId(page),
                      [page](browser::ProcessMessage message) { send(page, message); });

  // The source evaluates to a function that takes the natives object and returns the bridge
  // object.
  JsValue factory = JsValue::adopt(
      jsc_context_evaluate_with_source_uri(context, source_.c_str(), -1, "Launcher", 1));
  std::string exception;
  JsValue bridge = factory.call({handler_.makeNatives(context)}, &exception);
  if (!bridge.isObject()) {
    g_critical("Failed to extend javascript bridge: %s", exception.c_str());
    // The context stays registered with the handler although the page gets neither global; the
    // next release undoes that.
    return;
  }
  // Not writable and not configurable: the page cannot swap the bridge for its own.
  JsValue global = JsValue::adopt(jsc_context_get_global_object(context));
  jsc_value_object_define_property_data(global.get(), ExtensionSource::kObjectName,
                                        JSC_VALUE_PROPERTY_ENUMERABLE, bridge.get());
  state.mirror->bind(context);
  if (url == origin_ + "index.html") runInternetStateScript(context);
}

void LauncherAppRenderer::runInternetStateScript(JSCContext* context) {
  JsValue::adopt(jsc_context_evaluate_with_source_uri(context, internetStateScript_.c_str(), -1,
                                                      "Launcher", 1));
  // The evaluation's value is dropped; a throw shows only as the exception left on the context.
  JSCException* exception = jsc_context_get_exception(context);
  if (!exception) {
    g_message("Javascript bridge extended in OnContextCreated.");
    return;
  }
  const char* message = jsc_exception_get_message(exception);
  if (message) {
    g_critical("JS exception: %s", message);
  } else {
    g_critical("Eval failed, but JS exception was not provided.");
  }
  // Cleared only after logging, because the message text belongs to the exception.
  jsc_context_clear_exception(context);
  g_critical("Failed to extend javascript bridge in OnContextCreated!");
}

void LauncherAppRenderer::OnContextReleased(guint64 pageId) {
  const auto found = pages_.find(pageId);
  // Makes a repeated release harmless, such as the page's end after its context was already
  // released.
  if (found == pages_.end() || !found->second.contextId) return;
  PageState& state = found->second;
  g_message("OnContextReleased: main frame. Url=%s browser id=%d", state.url.c_str(),
            static_cast<int>(pageId));
  g_message("OnContextReleased: Release JS bindings in main browser.");
  handler_.OnContextReleased(state.contextId);
  state.mirror->release();
  state.contextId = 0;
  if (state.context) g_object_unref(state.context);
  state.context = nullptr;
}

bool LauncherAppRenderer::OnProcessMessageReceived(WebKitWebPage* page,
                                                   const browser::ProcessMessage& message) {
  const std::string& name = message.name;
  // Creates the state if the page has none yet. An update that arrives before any context still
  // reaches the stores, and a later bind starts from those values.
  PageState& state = pages_[webkit_web_page_get_id(page)];
  if (name == "update_app_model") {
    state.mirror->applyModelUpdate(message.args);
    return true;
  }
  if (name == "MethodResult") {
    handler_.onMethodResult(message);
    return true;
  }
  if (name == "open_file_dialog_callback") {
    handler_.onFileDialogResult(browserId(page), message);
    return true;
  }
  if (name == "game_instance_log") {
    handler_.onGameInstanceLog(message);
    return true;
  }
  if (name == "CustomEvent") {
    // Without a bound context the event is dropped, yet still reported as handled.
    if (state.context) handler_.onCustomEvent(state.context, message);
    return true;
  }
  return false;
}

}  // namespace ui
