#pragma once

#include <json/json.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "launcher/browser/WebViewBrowser.h"
#include "tests/launcher/cef_ui/bridge/RunUntil.h"

// Runs `body` as the body of an async function in the main world of the view's page and hands
// its result, as JSON, to `done` on the UI thread (null when the script failed or the view is
// gone; the error goes to stderr). Awaits a promise the body returns.
template <typename Done>
void evaluateInPage(browser::WebViewBrowser& view, const std::string& body, Done done) {
  auto* pending = new Done(std::move(done));
  if (!view.widget()) {
    std::unique_ptr<Done> callback(pending);
    (*callback)(Json::Value());
    return;
  }
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(view.widget()), body.c_str(), static_cast<gssize>(body.size()), nullptr,
      nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        Json::Value parsed;
        if (!value) {
          std::fprintf(stderr, "page script failed: %s\n", error ? error->message : "?");
          g_clear_error(&error);
        } else {
          if (gchar* json = jsc_value_to_json(value, 0)) {
            std::istringstream in(json);
            Json::parseFromStream(Json::CharReaderBuilder(), in, &parsed, nullptr);
            g_free(json);
          }
          g_object_unref(value);
        }
        (*callback)(std::move(parsed));
      },
      pending);
}

// The same, waiting on the UI thread for the result.
inline Json::Value evaluateInPage(browser::WebViewBrowser& view, const std::string& body) {
  auto answer = std::make_shared<std::optional<Json::Value>>();
  evaluateInPage(view, body, [answer](Json::Value value) { *answer = std::move(value); });
  runUntil([&] { return answer->has_value(); });
  return answer->value_or(Json::Value());
}
