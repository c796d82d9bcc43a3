/*
 * Brings up GTK and one process-wide WebKit context, and answers the custom scheme's requests from
 * the ResourceManager of the browser whose view asked. Engine::initialize() fills a single State
 * that the callbacks read later, so the settings are stored before a signal or scheme handler is
 * connected. A request goes from onSchemeRequest to the providers and returns through
 * UiThread::post to finishRequest. GLib messages and the web processes' log lines share one
 * descriptor, with the standard streams as fallback.
 */
#include "launcher/browser/Engine.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>

#include "launcher/browser/ResourceManager.h"
#include "launcher/browser/BrowserClient.h"
#include "launcher/browser/UiThread.h"
#include "launcher/browser/VariantCodec.h"
#include "launcher/browser/WebMessages.h"
#include "launcher/browser/WebViewBrowser.h"

namespace browser {

namespace {

struct State {
  bool initialized = false;
  Engine::Settings settings;
  WebKitWebContext* shared = nullptr;
  WebKitWebsiteDataManager* dataManager = nullptr;
};

// Built on first use, so the accessors also work before initialize() and then see default settings
// and null pointers.
State& state() {
  static State s;
  return s;
}

// Turns a provider's answer into WebKit's form. No response becomes a load error, while a 404
// still reaches the page as an ordinary response. The request is only borrowed: the caller must
// hold it during the call.
void finishRequest(WebKitURISchemeRequest* request, std::optional<ResourceResponse> response) {
  if (!response) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "The load was stopped");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body stays alive as long as the stream reads it.
  auto* body = new std::shared_ptr<const std::string>(
      response->body ? response->body : std::make_shared<const std::string>());
  // The stream reads these bytes in place and makes no copy, so the string must neither move nor
  // change while the stream exists.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      (*body)->data(), static_cast<gssize>((*body)->size()), nullptr);
  // GObject runs this deleter when the stream is finalized, which can be long after this function
  // has dropped its own reference.
  g_object_set_data_full(G_OBJECT(stream), "quill-body", body, [](gpointer held) {
    delete static_cast<std::shared_ptr<const std::string>*>(held);
  });
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>((*body)->size()));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response->status),
                                        response->statusText.c_str());
  webkit_uri_scheme_response_set_content_type(answer, response->mimeType.c_str());
  // Content-Type must also be a header, or fetch() does not see it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", response->mimeType.c_str());
  // Because this replaces and runs after the line above, a Content-Type among the provider's
  // headers wins over mimeType in the header list.
  for (const auto& [name, value] : response->headers) {
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  // The answer takes ownership of the headers, which is why only the answer and the stream are
  // released below.
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
}

// Fails the load at once when the view belongs to no browser or its client has no ResourceManager;
// otherwise the answer may come after this function has returned.
void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  WebViewBrowser* browser = browserForView(webkit_uri_scheme_request_get_web_view(request));
  ResourceManager* resources = browser ? browser->client().GetResourceManager() : nullptr;
  if (!resources) {
    finishRequest(request, std::nullopt);
    return;
  }
  // WebKit only lends the request for this call. The extra reference keeps it for a late answer
  // and is dropped right after finishRequest; the two stay balanced because the manager runs its
  // callback once.
  g_object_ref(request);
  resources->handle(Engine::originalUrl(webkit_uri_scheme_request_get_uri(request),
                                        state().settings.contentBaseUrl),
                    [request](std::optional<ResourceResponse> response) {
                      // Providers may answer on any thread; the engine only on the UI thread.
                      UiThread::post([request, response = std::move(response)]() mutable {
                        finishRequest(request, std::move(response));
                        g_object_unref(request);
                      });
                    });
}

int engineLog = -1;  // the engine log's descriptor, or -1

// One finished line to the engine log; false when it could not be written there.
bool writeEngineLine(const std::string& line) {
  // The line and its newline go out in one write, so a short write counts as a failure and the
  // caller shows the message elsewhere.
  const std::string text = line + "\n";
  return engineLog >= 0 &&
         ::write(engineLog, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

GLogWriterOutput writeEngineLog(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer) {
  gchar* line = g_log_writer_format_fields(level, fields, count, FALSE);
  const bool written = writeEngineLine(line);
  g_free(line);
  // What ends the process is also shown where the user can see it.
  if (!written || (level & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR))) {
    return g_log_writer_standard_streams(level, fields, count, nullptr);
  }
  return G_LOG_WRITER_HANDLED;
}

void openEngineLog(const std::string& file) {
  // If the open fails, engineLog stays -1 and GLib's default writer stays in place. GLib accepts a
  // writer function only once per process; initialize() keeps to that, as it cannot return early
  // after this call.
  engineLog = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (engineLog >= 0) g_log_set_writer_func(writeEngineLog, nullptr, nullptr);
}

// A web process's own message line: into the engine log, or to standard error without one.
gboolean onContextMessage(WebKitWebContext*, WebKitUserMessage* message, gpointer) {
  // FALSE leaves a message with another name to other handlers. One with this name but without a
  // string is claimed and dropped.
  if (std::string(webkit_user_message_get_name(message)) != kEngineLogLine) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return TRUE;
  const std::string line = g_variant_get_string(parameters, nullptr);
  if (!writeEngineLine(line)) std::fprintf(stderr, "%s\n", line.c_str());
  return TRUE;
}

// WebKit emits this signal before it launches a web process, the last moment at which the
// extension's folder and start data can be set.
void onInitializeWebExtensions(WebKitWebContext* context, gpointer) {
  const Engine::Settings& settings = state().settings;
  webkit_web_context_set_web_extensions_directory(context, settings.extensionDirectory.c_str());
  // A copy, so that adding the base URL does not alter the stored settings.
  DictionaryValue data = settings.extensionData;
  if (!settings.contentBaseUrl.empty()) data[kContentBaseUrlKey] = Value(settings.contentBaseUrl);
  webkit_web_context_set_web_extensions_initialization_user_data(context, toVariant(Value(data)));
}

}  // namespace

// With the base "app/a", the prefix followed by "b.js" becomes "app/a/b.js"; the base "app/a/"
// gives the same, since the slash is added only when absent.
std::string Engine::originalUrl(const std::string& schemeUrl, const std::string& contentBaseUrl) {
  const std::string prefix = kContentPrefix;
  if (contentBaseUrl.empty() || schemeUrl.rfind(prefix, 0) != 0) return schemeUrl;
  std::string base = contentBaseUrl;
  if (base.back() != '/') base += '/';
  return base + schemeUrl.substr(prefix.size());
}

bool Engine::displayAvailable() { return gtk_init_check(nullptr, nullptr); }

bool Engine::initialize(const Settings& settings) {
  State& s = state();
  // A repeated call succeeds but ignores its settings. A call that found no display has changed
  // nothing in the state, so it can be tried again.
  if (s.initialized) return true;
  if (!gtk_init_check(nullptr, nullptr)) return false;
  s.settings = settings;
  // Opened before the first WebKit object is made, so that messages from the setup below already
  // reach the log.
  if (!settings.engineLogFile.empty()) openEngineLog(settings.engineLogFile);
  if (settings.dataDirectory.empty()) {
    s.dataManager = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string cache = settings.dataDirectory + "/cache";
    s.dataManager = webkit_website_data_manager_new(
        "base-data-directory", settings.dataDirectory.c_str(), "base-cache-directory",
        cache.c_str(), nullptr);
  }
  s.shared = webkit_web_context_new_with_website_data_manager(s.dataManager);
  // The page's web process runs confined; the extension's folder must be visible inside.
  webkit_web_context_set_sandbox_enabled(s.shared, TRUE);
  // The signals must be connected before the first web process starts, or that process would run
  // without the extension.
  if (!settings.extensionDirectory.empty()) {
    webkit_web_context_add_path_to_sandbox(s.shared, settings.extensionDirectory.c_str(), TRUE);
    g_signal_connect(s.shared, "initialize-web-extensions", G_CALLBACK(onInitializeWebExtensions),
                     nullptr);
    g_signal_connect(s.shared, "user-message-received", G_CALLBACK(onContextMessage), nullptr);
  }
  if (!settings.scheme.empty()) {
    webkit_web_context_register_uri_scheme(s.shared, settings.scheme.c_str(), onSchemeRequest,
                                           nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.shared);
    // Secure keeps the scheme's resources from being treated as mixed content on secure pages;
    // CORS-enabled lets cross-origin requests to the scheme be made at all.
    webkit_security_manager_register_uri_scheme_as_secure(security, settings.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, settings.scheme.c_str());
  }
  s.initialized = true;
  return true;
}

std::string Engine::defaultExtensionDirectory() {
  Dl_info info{};
  // Looking up this function's own address yields the file it was loaded from, whether program or
  // shared library, so the result does not depend on the current directory. A name without a slash
  // gives no folder to search and falls through to the build path.
  if (dladdr(reinterpret_cast<void*>(&Engine::defaultExtensionDirectory), &info) &&
      info.dli_fname) {
    std::string module = info.dli_fname;
    const auto slash = module.rfind('/');
    if (slash != std::string::npos) {
      const std::string beside = module.substr(0, slash) + "/quillmere-web-extension";
      struct stat st {};
      if (::stat(beside.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return beside;
    }
  }
  return QUILL_WEB_EXTENSION_BUILD_DIR;
}

bool Engine::initialized() { return state().initialized; }

const Engine::Settings& Engine::settings() { return state().settings; }

std::string Engine::versionText() {
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

std::string Engine::buildVersionText() {
  // These macros are fixed at compile time, whereas versionText() asks the library at run time.
  return std::to_string(WEBKIT_MAJOR_VERSION) + "." + std::to_string(WEBKIT_MINOR_VERSION) + "." +
         std::to_string(WEBKIT_MICRO_VERSION);
}

bool Engine::versionMatchesBuild() { return versionText() == buildVersionText(); }

WebKitWebContext* Engine::sharedContext() { return state().shared; }

WebKitWebContext* Engine::newIsolatedContext() {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // The sandbox is a setting of each context, so the shared context's does not carry over; WebKit
  // wants it set before the context has a web process.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  return context;
}

}  // namespace browser
