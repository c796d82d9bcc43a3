// The game's crash report sent to the game crash-report service.
#include <json/value.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/src/build/Constants.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/game/controller/GameController.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/platform/system/PlatformFacts.h"

namespace quillmere_java {
namespace {

// The digits, "_" and "." after the first "Java Version: " whose line ends with a line feed
// (a carriage return or the end of the text before it does not count); none without such a
// line. One pass over the report: its lines have any length.
std::optional<std::string> javaVersionIn(std::string_view report) {
  constexpr std::string_view kLabel = "Java Version: ";
  std::size_t at = report.find(kLabel);
  while (at != std::string_view::npos) {
    const std::size_t start = at + kLabel.size();
    const std::size_t end = std::min(report.find_first_not_of("0123456789_.", start), report.size());
    const std::size_t lineEnd = report.find_first_of("\r\n", end);
    if (lineEnd == std::string_view::npos)
      return std::nullopt;
    if (report[lineEnd] == '\n')
      return std::string(report.substr(start, end - start));
    // Every later label before this carriage return meets it too.
    at = report.find(kLabel, lineEnd);
  }
  return std::nullopt;
}

}  // namespace

std::string buildCrashReportJson(const std::shared_ptr<model::CrashData>& crash) {
  // The report leaves the computer: the secrets the launcher knows are masked first.
  const std::string report = SentryAPI::sanitize(crash->crashReport);
  Json::Value environment(Json::objectValue);
  environment["os.version"] = platform::platformFacts().osVersion;
  environment["os.name"] = platform::platformFacts().osName;
  environment["java.version"] = javaVersionIn(report).value_or("unknown");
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
  // The report leaves the computer only when the user's crash-assistance setting allows it.
  bool allowed = false;
  {
    model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
    allowed = profiles.peek().settings.crashAssistance;
  }
  if (!allowed) {
    QUILL_LOG(Info) << "Crash assistance is off: the game's crash report is not sent";
    return;
  }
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
