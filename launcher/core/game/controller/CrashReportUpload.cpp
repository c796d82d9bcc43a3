// The game's crash report sent to the game crash-report service.
#include <regex>

#include <json/value.h>

#include "common/src/build/Constants.h"
#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/game/controller/GameController.h"
#include "launcher/platform/system/PlatformFacts.h"

namespace quillmere_java {

std::string buildCrashReportJson(const std::shared_ptr<model::CrashData>& crash) {
  // The report leaves the computer: the secrets the launcher knows are masked first.
  const std::string report = SentryAPI::sanitize(crash->crashReport);
  static const std::regex javaVersion("Java Version: ([0-9_.]*).*?\\n");
  std::smatch match;
  Json::Value environment(Json::objectValue);
  environment["os.version"] = platform::platformFacts().osVersion;
  environment["os.name"] = platform::platformFacts().osName;
  environment["java.version"] = std::regex_search(report, match, javaVersion) ? match[1].str() : "unknown";
  environment["launcher.version"] = -1;
  Json::Value document(Json::objectValue);
  document["product"] = "Quillmere";
  document["version"] = crash->versionId;
  document["report"] = report;
  document["environment"] = environment;
  return document.toStyledString();
}

void GameController::UploadCrashReport(const std::shared_ptr<model::CrashData>& crash) {
  if (!controller_)
    return;
  const auto queue = controller_->getNetQueue();
  if (!queue)
    return;
  auto request = std::make_shared<varnok::net::NetRequest>(serviceAddresses().gameCrashReportBaseUrl +
                                                           "/crashes/submit_report/");
  request->method = varnok::net::NetRequest::Method::Post;
  request->setContentType("application/json");
  request->timeoutMs = 5000;
  request->body = buildCrashReportJson(crash);
  request->setHandler(std::make_shared<varnok::net::DownloadToStringBufferHandler>());
  std::future<void> done = request->getFuture();
  queue->enqueue(request);
  done.wait();
}

}  // namespace quillmere_java
