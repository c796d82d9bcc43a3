#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/FakeHttpService.h"

namespace fakes {

// The Java-game metadata service: the version manifest at "/qm/game/version_manifest_v2.json"
// (its "_t" query ignored) and each version file at "/v1/packages/<sha1>/<id>.json", so that an
// entry without "sha1" still names the file's SHA-1 in its address. The manifest is made from
// the versions put in, unless a test sets its text; faults: a path answers a status for its
// next N requests, a version's served text differs from the one its entry vouches for. Every
// request is in the service's journal. Thread-safe.
class FakeMetadataService {
 public:
  static constexpr const char* kManifestPath = "/qm/game/version_manifest_v2.json";

  struct Version {
    std::string id;
    std::string type = "release";
    std::string releaseTime = "2021-01-01T00:00:00+00:00";
    std::string text;                           // the version file
    std::optional<int> complianceLevel = 1;     // absent: the entry has none
    bool listSha1 = true;                       // false: the entry has no "sha1"
  };

  // On a server of its own.
  explicit FakeMetadataService(FakeHttpService::Options options = {});
  // On `http`, which must stop before this service goes (tools/devservices).
  explicit FakeMetadataService(FakeHttpService& http);

  // Offers a version (replacing one of the same id) and returns its file's path.
  std::string put(Version version);
  void setLatest(const std::string& type, const std::string& id);
  // Serves `text` at the version's address from now on, while its entry keeps the SHA-1 of the
  // text put in.
  void serveOtherText(const std::string& id, std::string text);
  // Serves the manifest as this text from now on (an unusable manifest, for example).
  void setManifestText(std::string text);
  // The next `count` requests of `path` are answered with `status` and an empty body.
  void failNext(const std::string& path, int count, int status = 500);

  // The manifest as it is served now.
  std::string manifestText() const;
  // The path a version file is served under.
  static std::string versionPath(const std::string& sha1, const std::string& id);

  FakeHttpService& http() { return *http_; }
  std::string baseUrl() const { return http_->baseUrl(); }
  std::vector<FakeRequest> journal() const { return http_->journal(); }
  // How many requests the journal holds for `path`.
  std::size_t requestsFor(const std::string& path) const;

 private:
  struct Offered {
    Version version;
    std::string sha1;
    std::string served;
  };
  FakeResponse answer(const FakeRequest& request);
  std::string buildManifest() const;  // Needs mutex_.

  mutable std::mutex mutex_;
  std::map<std::string, Offered> versions_;         // by id; Guarded by mutex_.
  std::vector<std::string> order_;                  // ids as put; Guarded by mutex_.
  std::map<std::string, std::string> latest_;       // Guarded by mutex_.
  std::optional<std::string> manifestOverride_;     // Guarded by mutex_.
  std::map<std::string, std::pair<int, int>> faults_;  // path -> (count, status); Guarded by mutex_.
  std::unique_ptr<FakeHttpService> own_;  // last: stops before the state goes
  FakeHttpService* http_;
};

}  // namespace fakes
