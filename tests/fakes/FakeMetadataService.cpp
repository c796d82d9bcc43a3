/*
 * Answers GET requests for a generated JSON manifest and for version texts whose addresses contain
 * their SHA-1. Tests change the stored versions, latest entries, manifest text and faults through
 * the setters, and the server's fallback handler reads the same state, so both sides take one
 * mutex. The handler looks for a pending fault first, then checks the method, then matches the
 * path. The manifest is built anew from that state whenever it is needed, so a change shows in the
 * next answer.
 */
#include "tests/fakes/FakeMetadataService.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <utility>

#include "common/src/hash/SHA1.h"

namespace fakes {

FakeMetadataService::FakeMetadataService(FakeHttpService::Options options)
    : own_(std::make_unique<FakeHttpService>(options)), http_(own_.get()) {
  http_->setFallback([this](const FakeRequest& request) { return answer(request); });
}

// Leaves own_ empty and only borrows the server. The fallback captures this, so no request may
// reach it once this object is gone.
FakeMetadataService::FakeMetadataService(FakeHttpService& http) : http_(&http) {
  http_->setFallback([this](const FakeRequest& request) { return answer(request); });
}

std::string FakeMetadataService::versionPath(const std::string& sha1, const std::string& id) {
  return "/v1/packages/" + sha1 + "/" + id + ".json";
}

std::string FakeMetadataService::put(Version version) {
  std::lock_guard lock(mutex_);
  // The hash and id are taken before version is moved from below. A replaced id keeps its place in
  // order_, but new text changes the hash and with it the path, so the old path then gives 404.
  const std::string sha1 = varnok::hash::sha1OfString(version.text);
  const std::string id = version.id;
  if (versions_.count(id) == 0)
    order_.push_back(id);
  std::string served = version.text;
  versions_[id] = Offered{std::move(version), sha1, std::move(served)};
  return versionPath(sha1, id);
}

void FakeMetadataService::setLatest(const std::string& type, const std::string& id) {
  std::lock_guard lock(mutex_);
  latest_[type] = id;
}

void FakeMetadataService::serveOtherText(const std::string& id, std::string text) {
  std::lock_guard lock(mutex_);
  // at() throws std::out_of_range for an id that was never put. A later put of the same id resets
  // the served text.
  versions_.at(id).served = std::move(text);
}

void FakeMetadataService::setManifestText(std::string text) {
  std::lock_guard lock(mutex_);
  manifestOverride_ = std::move(text);
}

void FakeMetadataService::failNext(const std::string& path, int count, int status) {
  std::lock_guard lock(mutex_);
  // Overwrites what is left of an earlier fault on this path; a count of 0 cancels it.
  faults_[path] = {count, status};
}

std::string FakeMetadataService::manifestText() const {
  std::lock_guard lock(mutex_);
  return manifestOverride_ ? *manifestOverride_ : buildManifest();
}

std::size_t FakeMetadataService::requestsFor(const std::string& path) const {
  const auto requests = journal();
  return static_cast<std::size_t>(std::count_if(
      requests.begin(), requests.end(), [&](const FakeRequest& r) { return r.path == path; }));
}

std::string FakeMetadataService::buildManifest() const {
  Json::Value manifest(Json::objectValue);
  manifest["latest"] = Json::Value(Json::objectValue);
  for (const auto& [type, id] : latest_)
    manifest["latest"][type] = id;
  manifest["versions"] = Json::Value(Json::arrayValue);
  for (const std::string& id : order_) {
    // Each id in order_ has an entry in versions_, because put adds both under one lock and
    // nothing removes either.
    const Offered& offered = versions_.at(id);
    Json::Value entry(Json::objectValue);
    entry["id"] = id;
    entry["type"] = offered.version.type;
    entry["time"] = offered.version.releaseTime;
    entry["releaseTime"] = offered.version.releaseTime;
    entry["url"] = http_->url(versionPath(offered.sha1, id));
    if (offered.version.listSha1)
      entry["sha1"] = offered.sha1;
    if (offered.version.complianceLevel)
      entry["complianceLevel"] = *offered.version.complianceLevel;
    manifest["versions"].append(std::move(entry));
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  return Json::writeString(writer, manifest);
}

FakeResponse FakeMetadataService::answer(const FakeRequest& request) {
  std::lock_guard lock(mutex_);
  // Runs before the method check, so a POST uses up a fault too. With count 2, two requests get
  // the status and the third is answered normally; the spent entry stays at 0.
  if (const auto fault = faults_.find(request.path); fault != faults_.end() && fault->second.first > 0) {
    --fault->second.first;
    return FakeResponse::text("", fault->second.second);
  }
  if (request.method != "GET")
    return FakeResponse::text("", 405);
  FakeResponse response = FakeResponse::text("", 404);
  if (request.path == kManifestPath) {
    // Calls buildManifest directly, since manifestText would lock mutex_ a second time and it is
    // not recursive.
    response = FakeResponse::text(manifestOverride_ ? *manifestOverride_ : buildManifest());
  } else {
    for (const auto& [id, offered] : versions_) {
      if (request.path == versionPath(offered.sha1, id))
        response = FakeResponse::text(offered.served);
    }
  }
  // A type the server does not compress: its brotli would cost more than the loads that are
  // measured against it.
  response.contentType = "application/octet-stream";
  return response;
}

}  // namespace fakes
