/*
 * Serves documents from a map keyed by path, through a fallback handler on its own server or a
 * borrowed one. Tests write the map while requests read it, so both hold the mutex.
 */
#include "tests/fakes/LauncherContentService.h"

namespace fakes {

namespace {

std::string typeOf(const std::string& path) {
  // Takes what follows the last dot of the whole path: "/news/latest.json" gives "json". The match
  // is case-sensitive, so "PNG" falls through to the octet-stream type, as does a path without a
  // dot.
  const auto dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  static const std::map<std::string, std::string> types = {
      {"json", "application/json"}, {"html", "text/html"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"css", "text/css"},   {"txt", "text/plain"}};
  const auto found = types.find(extension);
  return found == types.end() ? "application/octet-stream" : found->second;
}

}  // namespace

LauncherContentService::LauncherContentService(FakeHttpService::Options options)
    : own_(std::make_unique<FakeHttpService>(options)), http_(own_.get()) {
  http_->setFallback([this](const FakeRequest& request) { return answer(request); });
}

LauncherContentService::LauncherContentService(FakeHttpService& http) : http_(&http) {
  http_->setFallback([this](const FakeRequest& request) { return answer(request); });
}

void LauncherContentService::put(const std::string& path, std::string body) {
  std::lock_guard lock(mutex_);
  documents_[path] = Document{200, std::move(body)};
}

void LauncherContentService::fail(const std::string& path, int status) {
  std::lock_guard lock(mutex_);
  // Shares the map entry with put, so the later call of the two wins for a path.
  documents_[path] = Document{status, ""};
}

FakeResponse LauncherContentService::answer(const FakeRequest& request) {
  std::lock_guard lock(mutex_);
  const auto found = documents_.find(request.path);
  if (request.method != "GET" || found == documents_.end()) return FakeResponse::text("", 404);
  FakeResponse response = FakeResponse::text(found->second.body, found->second.status);
  response.contentType = typeOf(request.path);
  return response;
}

}  // namespace fakes
