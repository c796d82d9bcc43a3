#pragma once

#include <string>
#include <vector>

#include "tests/fakes/FakeHttpService.h"
#include "tests/fakes/ScriptedRoutes.h"

namespace fakes {

// The events endpoint of the game services:
//   POST /events  {"events":[...]} → {"status":"OK"}
// on the server it is given (the game services' own, whose other routes stay as they are).
// Every batch goes to the journal and to the secret ledger's sent texts. A script replaces the
// answer (another status text, an HTTP error such as 500). Thread-safe.
class FakeTelemetryEvents {
 public:
  enum class Route { Events };

  explicit FakeTelemetryEvents(FakeHttpService& server);
  FakeTelemetryEvents(const FakeTelemetryEvents&) = delete;
  FakeTelemetryEvents& operator=(const FakeTelemetryEvents&) = delete;

  void script(FakeResponse response) { routes_.script(Route::Events, std::move(response)); }
  void clearScript() { routes_.clearScript(Route::Events); }
  std::vector<FakeRequest> batches() const { return routes_.requestsAt(Route::Events); }

  // {"status": status} as the endpoint's JSON answer.
  static FakeResponse statusAnswer(const std::string& status);

 private:
  ScriptedRoutes<Route> routes_;
};

}  // namespace fakes
