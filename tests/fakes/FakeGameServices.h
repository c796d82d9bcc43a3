#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "tests/fakes/FakeHttpService.h"
#include "tests/fakes/MintedTokens.h"
#include "tests/fakes/ScriptedRoutes.h"

namespace fakes {

// The game-services REST API:
//   POST   /launcher/login {"xtoken","platform":"PC_LAUNCHER"} → {"username","roles",
//          "access_token","token_type","expires_in","launcher_data":{"azure_access_token"}};
//          401 unless the Xbox token is one of `xboxTokens()` and still valid
//   GET    /quillmere/profile                       the caller's profile; 404 while it has none
//   POST   /quillmere/profile {"profileName"}       creates it; 400 for a taken or empty name
//   GET    /quillmere/profile/name/<name>/available {"status":"AVAILABLE" or "DUPLICATE"}
//   PUT    /quillmere/profile/capes/active {"capeId"}  wears an owned cape; 400 for another
//   DELETE /quillmere/profile/capes/active          takes the cape off
//   POST   /quillmere/profile/skins  multipart "file" (PNG bytes) and "variant" (SLIM or
//          CLASSIC): the new skin is worn, its texture served at /textures/<id>
//   GET    /rollout/v1/<feature>                    {"feature","rollout"} (false unless set)
// Every call but the login needs "Authorization: Bearer" and an access token of its own login
// that is still valid, else 401. The cape, skin and profile answers are the whole profile.
// Access tokens, Azure tokens and user names go to the secret ledger.
//
// Runs on a server of its own (kernel-chosen port) or on one it is given, whose fallback it
// takes. Controls, scripts and the journal are thread-safe; routes run on the server's threads.
class FakeGameServices {
 public:
  enum class Route {
    Login,
    ProfileRead,
    ProfileCreate,
    NameAvailability,
    CapeSet,
    CapeClear,
    SkinUpload,
    Rollout,
    Texture,
  };
  struct Skin {
    std::string id, state, url, variant;
  };
  struct Cape {
    std::string id, state, url, alias;
  };
  struct Profile {
    std::string id, name;
    std::vector<Skin> skins;
    std::vector<Cape> capes;
  };
  struct Options {
    FakeHttpService* server = nullptr;         // null: a server of its own
    std::shared_ptr<MintedTokens> xboxTokens;  // null: tokens of its own
    std::chrono::seconds accessTokenLifetime{86400};
  };

  FakeGameServices();
  explicit FakeGameServices(Options options);
  FakeGameServices(const FakeGameServices&) = delete;
  FakeGameServices& operator=(const FakeGameServices&) = delete;

  std::string baseUrl() const { return server_->baseUrl(); }
  FakeHttpService& server() { return *server_; }

  // A user whom Xbox tokens may name, with a profile or none yet. A user name of the login
  // answer; recorded in the secret ledger.
  void addUser(const std::string& user, std::optional<Profile> profile);
  std::optional<Profile> profile(const std::string& user) const;
  // An Xbox token of `user` that the login takes while it lasts.
  std::string mintXboxToken(const std::string& user,
                            std::chrono::seconds lifetime = std::chrono::hours(1));
  MintedTokens& xboxTokens() { return *xboxTokens_; }
  MintedTokens& accessTokens() { return accessTokens_; }
  void setRollout(const std::string& feature, bool rolledOut);
  // The image /textures/<id> serves (an uploaded skin's is its upload).
  void setTexture(const std::string& id, std::string png);

  // What a restart must keep (tools/devservices): every user's profile with its skins and
  // capes, and the textures. restore() takes what state() gave, over what is there.
  Json::Value state() const;
  void restore(const Json::Value& state);

  void script(Route route, FakeResponse response) { routes_.script(route, std::move(response)); }
  void clearScript(Route route) { routes_.clearScript(route); }
  std::vector<ScriptedRoutes<Route>::Entry> journal() const { return routes_.journal(); }
  std::vector<FakeRequest> requestsAt(Route route) const { return routes_.requestsAt(route); }

 private:
  struct User {
    std::optional<Profile> profile;
  };

  FakeResponse dispatch(const FakeRequest& request);
  FakeResponse answer(Route route, const FakeRequest& request, const std::string& detail);
  FakeResponse login(const FakeRequest& request);
  FakeResponse onProfile(Route route, const FakeRequest& request, const std::string& owner,
                         const std::string& detail);
  // The owner of the request's Bearer access token, if it is one of ours and still valid.
  std::optional<std::string> caller(const FakeRequest& request) const;
  FakeResponse profileAnswer(const Profile& profile) const;  // caller holds mutex_

  std::unique_ptr<FakeHttpService> ownServer_;
  FakeHttpService* server_;
  std::shared_ptr<MintedTokens> xboxTokens_;
  MintedTokens accessTokens_;
  const std::chrono::seconds accessTokenLifetime_;
  ScriptedRoutes<Route> routes_;

  mutable std::mutex mutex_;
  std::map<std::string, User> users_;                 // Guarded by mutex_.
  std::map<std::string, bool> rollouts_;              // Guarded by mutex_.
  std::map<std::string, std::string> textures_;       // skin id → PNG bytes; mutex_.
};

}  // namespace fakes
