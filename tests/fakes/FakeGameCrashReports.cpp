/*
 * Answers each posted crash report with a fixed OK, notes its body in the secret ledger, and
 * derives the list of reports from the server's journal instead of keeping one.
 */
#include "tests/fakes/FakeGameCrashReports.h"

#include "tests/fakes/SecretLedger.h"

namespace fakes {

FakeGameCrashReports::FakeGameCrashReports()
    : ownServer_(std::make_unique<FakeHttpService>()), server_(ownServer_.get()) {
  listen();
}

FakeGameCrashReports::FakeGameCrashReports(FakeHttpService& server) : server_(&server) {
  listen();
}

void FakeGameCrashReports::listen() {
  server_->route("POST", kSubmitPath, [](const FakeRequest& request) {
    SecretLedger::instance().recordSentText(request.body);
    return FakeResponse::text(R"({"status":"OK"})");
  });
}

std::vector<std::string> FakeGameCrashReports::reports() const {
  std::vector<std::string> bodies;
  // A given server may carry other services, whose requests are left out here.
  for (const FakeRequest& request : server_->journal())
    if (request.method == "POST" && request.path == kSubmitPath)
      bodies.push_back(request.body);
  return bodies;
}

}  // namespace fakes
