#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "tests/fakes/FakeHttpService.h"

namespace fakes {

// The journal and the per-route scripts of a fake service whose routes are named by `Route`
// (an enum). A scripted route answers its script (status, headers with their exact case, body
// bytes, and the faults of FakeResponse: delay before headers, short body, no answer) in place
// of the service's own answer, until the script is cleared. Every request the service handled
// is journaled as received, before it is answered. Thread-safe.
template <class Route>
class ScriptedRoutes {
 public:
  void script(Route route, FakeResponse response) {
    std::lock_guard<std::mutex> held(mutex_);
    scripts_[route] = std::move(response);
  }
  void clearScript(Route route) {
    std::lock_guard<std::mutex> held(mutex_);
    scripts_.erase(route);
  }

  // Journals `request` under `route`, then answers the script or, without one, `answer()`.
  template <class Answer>
  FakeResponse handle(Route route, const FakeRequest& request, Answer&& answer) {
    std::optional<FakeResponse> scripted;
    {
      std::lock_guard<std::mutex> held(mutex_);
      journal_.push_back({route, request});
      const auto it = scripts_.find(route);
      if (it != scripts_.end())
        scripted = it->second;
    }
    return scripted ? *scripted : answer();
  }

  struct Entry {
    Route route;
    FakeRequest request;
  };
  std::vector<Entry> journal() const {
    std::lock_guard<std::mutex> held(mutex_);
    return journal_;
  }
  // The requests of one route, oldest first.
  std::vector<FakeRequest> requestsAt(Route route) const {
    std::vector<FakeRequest> found;
    for (const Entry& entry : journal()) {
      if (entry.route == route)
        found.push_back(entry.request);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::map<Route, FakeResponse> scripts_;  // Guarded by mutex_.
  std::vector<Entry> journal_;             // Guarded by mutex_.
};

}  // namespace fakes
