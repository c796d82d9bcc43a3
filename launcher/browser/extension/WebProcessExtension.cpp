// The web-process side of the browser layer, loaded by the engine into every web process of
// the shared context (third-party pages run in isolated contexts without it). It plays the
// renderer process (LauncherAppRenderer): only main frames of launcher pages get the page's
// bridge and models, and only those pages' console messages reach the launcher's log.

#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>

#include "launcher/browser/VariantCodec.h"
#include "launcher/browser/WebMessages.h"
#include "launcher/cef_ui/bridge/LauncherAppRenderer.h"

namespace {

std::string& bridgeOrigin() {
  static std::string origin;
  return origin;
}

std::string& contentBaseUrl() {
  static std::string base;
  return base;
}

bool isLauncherPage(const gchar* uri) {
  return uri && !bridgeOrigin().empty() && std::string(uri).rfind(bridgeOrigin(), 0) == 0;
}

void sendToView(WebKitWebPage* page, const char* name, const browser::ListValue& args) {
  const gchar* uri = webkit_web_page_get_uri(page);
  GVariant* parameters = browser::toEnvelope(uri ? uri : "", true, args);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr,
                                       nullptr, nullptr);
}

// The engine no longer reports console messages to extensions, so the launcher page's console
// and its uncaught errors are relayed from inside the page.
constexpr char kConsoleRelay[] = R"JS((function (relay) {
  const levels = { debug: 0, log: 1, info: 1, warn: 2, error: 3 };
  for (const [name, level] of Object.entries(levels)) {
    const original = console[name].bind(console);
    console[name] = (...args) => { relay(level, args.map(String).join(" "), "", 0); original(...args); };
  }
  addEventListener("error", (e) => relay(3, "Uncaught " + e.message, e.filename || "", e.lineno || 0));
  addEventListener("unhandledrejection", (e) => relay(3, "Uncaught (in promise) " + String(e.reason), "", 0));
}))JS";

void relayConsoleMessage(int level, const char* text, const char* source, int line, gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  if (!isLauncherPage(webkit_web_page_get_uri(page))) return;
  sendToView(page, browser::kConsoleMessage,
             {browser::Value(level), browser::Value(text ? text : ""),
              browser::Value(source && *source ? source : webkit_web_page_get_uri(page)),
              browser::Value(line)});
}

void installConsoleRelay(JSCContext* context, WebKitWebPage* page) {
  JSCValue* relay = jsc_value_new_function(context, nullptr, G_CALLBACK(relayConsoleMessage), page,
                                           nullptr, G_TYPE_NONE, 4, G_TYPE_INT, G_TYPE_STRING,
                                           G_TYPE_STRING, G_TYPE_INT);
  JSCValue* installer = jsc_context_evaluate(context, kConsoleRelay, -1);
  JSCValue* result = jsc_value_function_call(installer, JSC_TYPE_VALUE, relay, G_TYPE_NONE);
  g_object_unref(result);
  g_object_unref(installer);
  g_object_unref(relay);
}

ui::LauncherAppRenderer* renderer = nullptr;  // for the life of the web process
WebKitWebExtension* theExtension = nullptr;     // for the life of the web process

gboolean sendEngineLogLine(gpointer data) {
  std::unique_ptr<std::string> line(static_cast<std::string*>(data));
  webkit_web_extension_send_message_to_context(
      theExtension, webkit_user_message_new(browser::kEngineLogLine, g_variant_new_string(line->c_str())),
      nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

// The web process's GLib messages (ours and the engine's) go to the launcher's engine log, not
// to the terminal the launcher was started from; what ends the process is shown there too.
GLogWriterOutput forwardEngineLog(GLogLevelFlags level, const GLogField* fields, gsize count,
                                  gpointer) {
  thread_local bool forwarding = false;  // a message about sending one is not sent again
  if (forwarding || (level & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR))) {
    return g_log_writer_standard_streams(level, fields, count, nullptr);
  }
  forwarding = true;
  gchar* text = g_log_writer_format_fields(level, fields, count, FALSE);
  g_main_context_invoke(nullptr, sendEngineLogLine, new std::string(text));
  g_free(text);
  forwarding = false;
  return G_LOG_WRITER_HANDLED;
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  renderer->OnContextCreated(page, frame, context);
  if (webkit_frame_is_main_frame(frame) && isLauncherPage(webkit_frame_get_uri(frame))) {
    installConsoleRelay(context, page);
  }
  g_object_unref(context);
}

// Launcher content that a launcher page asks for goes to the launcher scheme, whose providers
// fetch it through the program's own network queue; the UI process maps the address back.
gboolean onSendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*,
                       gpointer) {
  const std::string& base = contentBaseUrl();
  const gchar* uri = webkit_uri_request_get_uri(request);
  if (base.empty() || !uri || !isLauncherPage(webkit_web_page_get_uri(page))) return FALSE;
  const std::string target = uri;
  if (target.rfind(base, 0) != 0) return FALSE;
  webkit_uri_request_set_uri(request, (browser::kContentPrefix + target.substr(base.size())).c_str());
  return FALSE;
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  renderer->OnBrowserCreated(page);
  if (!contentBaseUrl().empty())
    g_signal_connect(page, "send-request", G_CALLBACK(onSendRequest), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  theExtension = extension;
  g_log_set_writer_func(forwardEngineLog, nullptr, nullptr);
  const browser::Value init = browser::fromVariant(const_cast<GVariant*>(data));
  const auto settings = init.get<browser::DictionaryValue>();
  const auto origin = settings.find(browser::kBridgeOriginKey);
  if (origin != settings.end()) bridgeOrigin() = origin->second.get<std::string>();
  const auto content = settings.find(browser::kContentBaseUrlKey);
  if (content != settings.end()) {
    contentBaseUrl() = content->second.get<std::string>();
    if (!contentBaseUrl().empty() && contentBaseUrl().back() != '/') contentBaseUrl() += '/';
  }
  const auto methods = settings.find(ui::kMethodTableKey);
  renderer = new ui::LauncherAppRenderer(
      methods == settings.end() ? std::vector<ui::BridgeMethod>{}
                                : ui::decodeMethodTable(methods->second),
      bridgeOrigin(), contentBaseUrl());
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(onWindowObjectCleared), nullptr);
}
