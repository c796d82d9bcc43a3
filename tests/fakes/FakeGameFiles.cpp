/*
 * Serves byte strings from memory by exact path. put stores the bytes and registers a route that
 * leads to answer, which counts the request and decides under one lock whether to spoil it. Stored
 * contents are immutable, so they are sent after unlocking.
 */
#include "tests/fakes/FakeGameFiles.h"

namespace fakes {

FakeGameFiles::FakeGameFiles() : ownServer_(std::make_unique<FakeHttpService>()) {
  server_ = ownServer_.get();
}

FakeGameFiles::FakeGameFiles(FakeHttpService& server) : server_(&server) {}

std::string FakeGameFiles::put(const std::string& path, std::string bytes) {
  {
    // Stored before the route exists, because answer uses at(), which throws for an unknown path.
    std::lock_guard<std::mutex> held(mutex_);
    files_[path] = std::make_shared<const std::string>(std::move(bytes));
  }
  server_->route("GET", path, [this, path](const FakeRequest& request) { return answer(path, request); });
  return url(path);
}

void FakeGameFiles::corruptNext(const std::string& path, std::size_t times) {
  std::lock_guard<std::mutex> held(mutex_);
  // Sets the count instead of adding to it, so 0 cancels spoiling still due.
  spoilt_[path] = times;
}

std::size_t FakeGameFiles::fetches(const std::string& path) const {
  std::lock_guard<std::mutex> held(mutex_);
  const auto found = fetches_.find(path);
  return found == fetches_.end() ? 0 : found->second;
}

std::map<std::string, std::size_t> FakeGameFiles::allFetches() const {
  std::lock_guard<std::mutex> held(mutex_);
  return fetches_;
}

void FakeGameFiles::clearFetches() {
  std::lock_guard<std::mutex> held(mutex_);
  fetches_.clear();
}

FakeResponse FakeGameFiles::answer(const std::string& path, const FakeRequest& request) {
  std::shared_ptr<const std::string> content;
  bool spoil = false;
  {
    std::lock_guard<std::mutex> held(mutex_);
    ++fetches_[path];
    content = files_.at(path);
    auto& left = spoilt_[path];
    spoil = left > 0;
    if (spoil)
      --left;
  }
  if (!spoil)
    return rangeContent(*content, true)(request);
  std::string wrong = *content;
  // XOR with a nonzero constant changes each byte but not the length: 'j' (0x6a) becomes '0'
  // (0x30).
  for (char& c : wrong)
    c = static_cast<char>(c ^ 0x5a);
  return rangeContent(std::move(wrong), true)(request);
}

}  // namespace fakes
