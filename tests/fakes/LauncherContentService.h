#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tests/fakes/FakeHttpService.h"

namespace fakes {

// The launcher-content server: documents the launcher's pages load (news, images, JSON), by
// path, with the type of their extension. A test replaces a document or makes its path fail
// with a status; every request is in the service's journal. Thread-safe.
class LauncherContentService {
 public:
  // On a server of its own.
  explicit LauncherContentService(FakeHttpService::Options options = {});
  // On `http`, which must stop before this service goes (tools/devservices).
  explicit LauncherContentService(FakeHttpService& http);

  // Serves `body` at `path` ("/news/latest.json") from now on, answering 200.
  void put(const std::string& path, std::string body);
  // Answers `status` (with an empty body) at `path` from now on; 200 serves an empty body.
  void fail(const std::string& path, int status);

  FakeHttpService& http() { return *http_; }
  std::string url(const std::string& path) const { return http_->url(path); }
  std::vector<FakeRequest> journal() const { return http_->journal(); }

 private:
  struct Document {
    int status = 200;
    std::string body;
  };
  FakeResponse answer(const FakeRequest& request);

  std::mutex mutex_;
  std::map<std::string, Document> documents_;  // Guarded by mutex_.
  std::unique_ptr<FakeHttpService> own_;  // last: stops before the documents go
  FakeHttpService* http_;
};

}  // namespace fakes
