#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tests/fakes/FakeHttpService.h"

namespace fakes {

// The Java game's file hosts (asset objects, asset indexes, libraries, client jars, log
// configurations): documents by exact path, answered to GET with "Range: bytes=N-" honoured.
// Counts the requests of every path, and can spoil a path's next answers with wrong bytes of
// the right length (a corrupt transfer). Runs on a server of its own (kernel-chosen port) or on
// one it is given, beside the services already there. Thread-safe.
class FakeGameFiles {
 public:
  FakeGameFiles();
  // On `server`, which must stop before this service goes (tools/devservices).
  explicit FakeGameFiles(FakeHttpService& server);
  FakeGameFiles(const FakeGameFiles&) = delete;
  FakeGameFiles& operator=(const FakeGameFiles&) = delete;

  // Serves `bytes` at `path` from now on (replacing what was there); answers its address.
  std::string put(const std::string& path, std::string bytes);
  // The next `times` requests of `path` get bytes of the right length that are not the file's.
  void corruptNext(const std::string& path, std::size_t times);

  // How many requests of `path` were answered (spoilt ones included), and every path's count.
  std::size_t fetches(const std::string& path) const;
  std::map<std::string, std::size_t> allFetches() const;
  void clearFetches();

  std::string url(const std::string& path) const { return server_->url(path); }
  FakeHttpService& server() { return *server_; }

 private:
  FakeResponse answer(const std::string& path, const FakeRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const std::string>> files_;  // Guarded by mutex_.
  std::map<std::string, std::size_t> spoilt_;                        // Guarded by mutex_.
  std::map<std::string, std::size_t> fetches_;                       // Guarded by mutex_.
  // Last, so that its threads stop before the state they use goes.
  std::unique_ptr<FakeHttpService> ownServer_;
  FakeHttpService* server_;
};

}  // namespace fakes
