/*
 * Builds a launcher manifest as JSON text and wraps such text in a route that serves it. The two
 * halves are independent, so a test can also serve text that is not a valid manifest.
 */
#include "tests/fakes/FakeLauncherManifest.h"

#include <json/value.h>
#include <json/writer.h>

#include <utility>

namespace fakes {

std::string launcherManifestJson(const std::string& component,
                                 const std::vector<FakeLauncherRelease>& releases) {
  // Starts as an array so that no releases gives [] under the component, not null.
  Json::Value list(Json::arrayValue);
  for (const FakeLauncherRelease& release : releases) {
    Json::Value entry;
    entry["availability"]["group"] = release.group;
    entry["availability"]["progress"] = release.progress;
    entry["manifest"]["sha1"] = std::string(40, '0');
    entry["manifest"]["size"] = 0;
    entry["manifest"]["url"] = "http://127.0.0.1/launcher/" + release.versionName + ".json";
    entry["version"]["name"] = release.versionName;
    entry["version"]["released"] = "2026-01-01T00:00:00Z";
    list.append(entry);
  }
  Json::Value manifest(Json::objectValue);
  manifest[component] = list;
  return Json::writeString(Json::StreamWriterBuilder(), manifest);
}

Route launcherManifest(std::string manifest) {
  // The route owns the text and copies it into an answer per request, so it can be served
  // repeatedly.
  return [manifest = std::move(manifest)](const FakeRequest&) {
    FakeResponse response = FakeResponse::text(manifest);
    response.contentType = "application/json";
    return response;
  };
}

}  // namespace fakes
