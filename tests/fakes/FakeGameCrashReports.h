#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/FakeHttpService.h"

namespace fakes {

// The game crash-report service: POST "/crashes/submit_report/" with one report as JSON,
// answered with {"status":"OK"}. A journal of the bodies received, oldest first; each also goes
// to the secret ledger's sent texts. On a server of its own (kernel-chosen port) or on one it
// is given. Thread-safe.
class FakeGameCrashReports {
 public:
  static constexpr const char* kSubmitPath = "/crashes/submit_report/";

  FakeGameCrashReports();
  // On `server`, which must stop before this service goes (tools/devservices).
  explicit FakeGameCrashReports(FakeHttpService& server);
  FakeGameCrashReports(const FakeGameCrashReports&) = delete;
  FakeGameCrashReports& operator=(const FakeGameCrashReports&) = delete;

  std::vector<std::string> reports() const;
  // The base address the launcher's crash-report setting names.
  std::string baseUrl() const { return server_->baseUrl(); }

 private:
  void listen();

  std::unique_ptr<FakeHttpService> ownServer_;
  FakeHttpService* server_;
};

}  // namespace fakes
