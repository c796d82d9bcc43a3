#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/FakeHttpService.h"
#include "tests/fakes/ScriptedRoutes.h"

namespace fakes {

// The crash-report service's store endpoint (Sentry store protocol 7):
//   POST /api/<projectId>/store/  one event as JSON → {"id":"<the event's event_id>"}
//   GET  /received                every body received so far, parsed, as a JSON array
//                                 (a body that is not JSON as its text)
// Every body goes to the journal and to the secret ledger's sent texts. A script replaces the
// store's answer (413; 429 or 503 with "Retry-After" in any letter case or without one; extra
// keys; a body that is not JSON; delays, no answer).
//
// Runs on a server of its own (kernel-chosen port) or on one it is given. Thread-safe.
class FakeCrashStore {
 public:
  enum class Route { Store, Received };
  struct Options {
    FakeHttpService* server = nullptr;  // null: a server of its own
    std::string projectId = "1";
  };

  FakeCrashStore();
  explicit FakeCrashStore(Options options);
  FakeCrashStore(const FakeCrashStore&) = delete;
  FakeCrashStore& operator=(const FakeCrashStore&) = delete;

  // "127.0.0.1:<port>", the host setting of the crash reporter.
  std::string host() const;
  std::string storePath() const { return "/api/" + projectId_ + "/store/"; }
  FakeHttpService& server() { return *server_; }

  void script(FakeResponse response) { routes_.script(Route::Store, std::move(response)); }
  void clearScript() { routes_.clearScript(Route::Store); }
  std::vector<FakeRequest> posts() const { return routes_.requestsAt(Route::Store); }
  // The bodies of the posts, oldest first.
  std::vector<std::string> bodies() const;
  // Called with each body as it arrives, on the server's thread.
  void onReceived(std::function<void(const std::string& body)> listener);

 private:
  FakeResponse store(const FakeRequest& request);
  FakeResponse received() const;

  std::unique_ptr<FakeHttpService> ownServer_;
  FakeHttpService* server_;
  const std::string projectId_;
  ScriptedRoutes<Route> routes_;
  mutable std::mutex mutex_;
  std::function<void(const std::string&)> listener_;  // Guarded by mutex_.
};

}  // namespace fakes
