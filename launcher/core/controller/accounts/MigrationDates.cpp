/*
 * Answers the dates of the legacy account move by downloading a small JSON file and parsing it,
 * with the built-in dates as the answer when the queue, the request or the parsing fails. The
 * fetch blocks its caller until the request is done, so locks the caller holds stay held that
 * long. The origin can be replaced at run time, under a mutex.
 */
#include "launcher/core/controller/accounts/MigrationDates.h"

#include <mutex>
#include <utility>

#include "common/src/logging/LogStatements.h"
#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/net/NetRequest.h"
#include "common/src/reflection/JsonConversion.h"

namespace controller {
namespace {

constexpr std::int32_t kTimeoutMs = 5000;
// The file is a few hundred bytes.
constexpr std::size_t kMaxBodyBytes = 64 * 1024;

std::mutex baseUrlMutex;
std::string testBaseUrl;

// Drops one trailing slash of the base, since the paths passed in start with their own: "host/"
// and "host" both give "host/a.json" for "/a.json". The empty check comes first because back() is
// undefined on an empty string.
std::string joined(const std::string& base, const char* path) {
  if (!base.empty() && base.back() == '/')
    return base.substr(0, base.size() - 1) + path;
  return base + path;
}

}  // namespace

const Migration& defaultMigrationDates() {
  // Built on the first call and shared afterwards; the initialisation of a local static is
  // thread-safe.
  static const Migration dates("2021-05-23T00:00:00.000Z", "2022-03-10T23:00:00.000Z",
                               "2099-01-01T23:00:00.000Z");
  return dates;
}

// The version matches anywhere in its text, the channel only as a whole: "1.2-development" counts,
// the channel "testing2" does not.
bool usesTestingMigrationFile(const std::string& buildVersion, const std::string& channel) {
  return buildVersion.find("development") != std::string::npos || channel == "testing";
}

Migration fetchAccountMigrationDates(const std::weak_ptr<varnok::net::NetQueue>& netQueue,
                                     const std::string& contentBaseUrl, bool testing) {
  const std::string address =
      joined(contentBaseUrl, testing ? "/testing/accountMigration.json" : "/accountMigration.json");
  // The strong pointer is held until the return, so the queue outlives the wait for its request.
  const std::shared_ptr<varnok::net::NetQueue> queue = netQueue.lock();
  if (!queue) {
    QUILL_LOG(Error) << "Unable to fetch account migration dates, no available Netqueue";
    return defaultMigrationDates();
  }
  auto request = std::make_shared<varnok::net::NetRequest>(address);
  request->headers["Charset"] = "utf-8";
  request->setContentType("text/plain");
  request->timeoutMs = kTimeoutMs;
  request->maxBodyBytes = kMaxBodyBytes;
  auto handler = std::make_shared<varnok::net::DownloadToStringBufferHandler>();
  request->setHandler(handler);
  std::future<void> done = request->getFuture();
  queue->enqueue(request);
  done.wait();
  if (request->error.result != varnok::net::NetResult::Success) {
    QUILL_LOG(Error) << "Failed to fetch account migration dates from " << address;
    QUILL_LOG(Error) << "Failed to fetch account migration dates. Falling back to hardcoded dates.";
    return defaultMigrationDates();
  }
  QUILL_LOG_BREADCRUMB(Info, network) << "Fetched account migration dates from " << address;
  reflection::JsonErrors errors([&] { return address; });
  AccountMigrationFile file;
  reflection::fromJsonText(reflection::typeInfo<AccountMigrationFile>(), &file,
                           handler->buffer.data(), handler->buffer.size(), errors);
  // One parse error discards the whole file, so dates read from it never mix with built-in ones.
  if (!errors.hasErrors())
    return file.data;
  for (const auto& [path, message] : errors.errors())
    QUILL_BREADCRUMB(Error, network) << path << ": " << message;
  QUILL_REPORT(Error)
      << "Account migration file could not be parsed. Falling back to hardcoded dates.";
  return defaultMigrationDates();
}

std::string launcherContentBaseUrl() {
  std::lock_guard lock(baseUrlMutex);
  return testBaseUrl.empty() ? std::string(QUILL_LAUNCHER_CONTENT_URL) : testBaseUrl;
}

void setLauncherContentBaseUrlForTesting(std::string baseUrl) {
  std::lock_guard lock(baseUrlMutex);
  testBaseUrl = std::move(baseUrl);
}

}  // namespace controller
