#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/FakeHttpService.h"
#include "tests/fakes/ScriptedRoutes.h"

namespace fakes {

// The experimentation service:
//   GET /ab  → {"Features":[<tags>]} with the entity tag in the header named `etagHeader`
//             ("ETag" unless set, any case may be asked for); 304 with no body when the request's
//             "If-None-Match" equals the entity tag.
// A script replaces the answer (an HTML page answered with 200, a status, a delay before the
// headers, no answer). Runs on a server of its own or on one it is given. Thread-safe.
class FakeExperimentationService {
 public:
  enum class Route { Tags };

  explicit FakeExperimentationService(FakeHttpService* server = nullptr);
  FakeExperimentationService(const FakeExperimentationService&) = delete;
  FakeExperimentationService& operator=(const FakeExperimentationService&) = delete;

  std::string url() const { return server_->url("/ab"); }
  FakeHttpService& server() { return *server_; }

  // What the next answers hold; an empty entity tag sends no entity-tag header.
  void setAssignment(std::vector<std::string> tags,
                     std::string entityTag,
                     std::string etagHeader = "ETag");

  void script(FakeResponse response) { routes_.script(Route::Tags, std::move(response)); }
  void clearScript() { routes_.clearScript(Route::Tags); }
  std::vector<FakeRequest> requests() const { return routes_.requestsAt(Route::Tags); }

 private:
  FakeResponse answer(const FakeRequest& request) const;

  std::unique_ptr<FakeHttpService> ownServer_;
  FakeHttpService* server_;
  ScriptedRoutes<Route> routes_;
  mutable std::mutex mutex_;
  std::vector<std::string> tags_;     // Guarded by mutex_.
  std::string entityTag_;             // Guarded by mutex_.
  std::string etagHeader_ = "ETag";   // Guarded by mutex_.
};

}  // namespace fakes
