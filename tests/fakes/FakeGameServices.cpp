/*
 * Plays the game's account services for tests: login, profile, names, capes, skins, rollouts and
 * textures. One fallback handler feeds dispatch, which maps method and path to a Route and cuts
 * out the variable part of the path. answer then runs the route through routes_: login and
 * textures are served without an access token, the rest needs the bearer token that login issued
 * and continues in onProfile. Users, rollouts and textures share mutex_, and methods that lock it
 * must not be called while it is held.
 */
#include "tests/fakes/FakeGameServices.h"

#include <json/reader.h>
#include <json/writer.h>

#include "common/src/text/Base64.h"
#include "common/src/text/RandomHex.h"
#include "common/src/text/StringUtils.h"
#include "tests/fakes/SecretLedger.h"

namespace fakes {
namespace {

constexpr const char* kProfilePath = "/quillmere/profile";
constexpr const char* kNamePrefix = "/quillmere/profile/name/";
constexpr const char* kNameSuffix = "/available";
constexpr const char* kCapePath = "/quillmere/profile/capes/active";
constexpr const char* kSkinPath = "/quillmere/profile/skins";
constexpr const char* kRolloutPrefix = "/rollout/v1/";
constexpr const char* kTexturePrefix = "/textures/";

// Text that does not parse becomes null, which memberText then reads as having no members.
Json::Value jsonOf(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
    return Json::Value();
  return value;
}

// The object check comes first because jsoncpp allows indexing by name only on an object or null.
// Callers cannot tell a missing member from an empty text, and refuse both alike.
std::string memberText(const Json::Value& object, const char* key) {
  return object.isObject() && object[key].isString() ? object[key].asString() : std::string();
}

FakeResponse json(const Json::Value& value, int status = 200) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  FakeResponse response = FakeResponse::text(Json::writeString(builder, value), status);
  // With a charset, as services send it (the server library leaves such answers uncompressed).
  response.contentType = "application/json; charset=utf-8";
  return response;
}

FakeResponse jsonError(const std::string& error, int status) {
  Json::Value body(Json::objectValue);
  body["error"] = error;
  return json(body, status);
}

// The strict size comparison demands at least one character between prefix and suffix, and also
// keeps the two from overlapping. With the 12 characters of "/rollout/v1/" and no suffix, that
// bare path fails and "/rollout/v1/x" passes.
bool hasPrefixAndSuffix(const std::string& path, const std::string& prefix,
                        const std::string& suffix) {
  return path.size() > prefix.size() + suffix.size() && path.rfind(prefix, 0) == 0 &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The parts of a multipart/form-data body by name: what lies between a part's empty header
// line and the CR LF before the next delimiter.
std::map<std::string, std::string> multipartFields(const std::string& contentType,
                                                   const std::string& body) {
  std::map<std::string, std::string> fields;
  // Only a quoted boundary is recognised. Without one the result is empty, which the skin upload
  // answers as an invalid skin.
  const std::string marker = "boundary=\"";
  const auto start = contentType.find(marker);
  if (start == std::string::npos)
    return fields;
  const auto end = contentType.find('"', start + marker.size());
  if (end == std::string::npos)
    return fields;
  const std::string delimiter = "--" + contentType.substr(start + marker.size(), end - start - marker.size());
  std::size_t at = body.find(delimiter + "\r\n");
  while (at != std::string::npos) {
    // Skips the delimiter and its CR LF. For the boundary "ab" and the body --ab CRLF name="x"
    // CRLF CRLF hi CRLF --ab--, headStart is 6, headEnd is 14 and next is 20, so the content is
    // the 20 - 14 - 4 = 2 bytes "hi".
    const std::size_t headStart = at + delimiter.size() + 2;
    const std::size_t headEnd = body.find("\r\n\r\n", headStart);
    if (headEnd == std::string::npos)
      break;
    const std::string head = body.substr(headStart, headEnd - headStart);
    // The search starts right after the blank line, so a part with empty content is found too. A
    // part with no delimiter after it is dropped.
    const std::size_t next = body.find("\r\n" + delimiter, headEnd + 4);
    if (next == std::string::npos)
      break;
    const auto nameStart = head.find("name=\"");
    if (nameStart != std::string::npos) {
      const auto nameEnd = head.find('"', nameStart + 6);
      fields[head.substr(nameStart + 6, nameEnd - nameStart - 6)] =
          body.substr(headEnd + 4, next - headEnd - 4);
    }
    // Steps over the CR LF to the next delimiter. The closing one is followed by "--" instead of
    // CR LF, so the comparison fails and the loop ends.
    at = body.compare(next + 2, delimiter.size() + 2, delimiter + "\r\n") == 0 ? next + 2
                                                                              : std::string::npos;
  }
  return fields;
}

}  // namespace

FakeGameServices::FakeGameServices() : FakeGameServices(Options{}) {}

// Without a server in the options it makes and owns one; a given server stays the caller's. Either
// way server_ is the pointer used from here on.
FakeGameServices::FakeGameServices(Options options)
    : ownServer_(options.server ? nullptr : std::make_unique<FakeHttpService>()),
      server_(options.server ? options.server : ownServer_.get()),
      xboxTokens_(options.xboxTokens ? options.xboxTokens : std::make_shared<MintedTokens>()),
      accessTokenLifetime_(options.accessTokenLifetime) {
  server_->setFallback([this](const FakeRequest& request) { return dispatch(request); });
}

// Replaces the profile of a user already known, with none if `profile` is empty. Login differs: it
// adds a missing user but leaves an existing profile as it is.
void FakeGameServices::addUser(const std::string& user, std::optional<Profile> profile) {
  SecretLedger::instance().record(user);
  std::lock_guard<std::mutex> held(mutex_);
  users_[user].profile = std::move(profile);
}

// Gives no value both for an unknown user and for a known one without a profile.
std::optional<FakeGameServices::Profile> FakeGameServices::profile(const std::string& user) const {
  std::lock_guard<std::mutex> held(mutex_);
  const auto it = users_.find(user);
  return it == users_.end() ? std::nullopt : it->second.profile;
}

std::string FakeGameServices::mintXboxToken(const std::string& user, std::chrono::seconds lifetime) {
  return xboxTokens_->mint("xbox", user, lifetime);
}

void FakeGameServices::setRollout(const std::string& feature, bool rolledOut) {
  std::lock_guard<std::mutex> held(mutex_);
  rollouts_[feature] = rolledOut;
}

void FakeGameServices::setTexture(const std::string& id, std::string png) {
  std::lock_guard<std::mutex> held(mutex_);
  textures_[id] = std::move(png);
}

// Covers users with their profiles, and textures. Rollouts and issued tokens are left out, so they
// do not come back through restore.
Json::Value FakeGameServices::state() const {
  std::lock_guard<std::mutex> held(mutex_);
  Json::Value state(Json::objectValue);
  state["users"] = Json::objectValue;
  for (const auto& [user, record] : users_) {
    Json::Value profile;  // null: no profile yet
    if (record.profile) {
      profile["id"] = record.profile->id;
      profile["name"] = record.profile->name;
      // Skins and capes differ only in their fourth field.
      const auto texture = [](const auto& item, const char* last, const std::string& value) {
        Json::Value entry;
        entry["id"] = item.id;
        entry["state"] = item.state;
        entry["url"] = item.url;
        entry[last] = value;
        return entry;
      };
      profile["skins"] = Json::arrayValue;
      for (const Skin& skin : record.profile->skins)
        profile["skins"].append(texture(skin, "variant", skin.variant));
      profile["capes"] = Json::arrayValue;
      for (const Cape& cape : record.profile->capes)
        profile["capes"].append(texture(cape, "alias", cape.alias));
    }
    // Assigning null still creates the member, so a user without a profile stays listed and
    // restore adds them again.
    state["users"][user] = profile;
  }
  state["textures"] = Json::objectValue;
  // The images are arbitrary bytes, which JSON text cannot carry directly, hence Base64.
  for (const auto& [id, png] : textures_)
    state["textures"][id] = varnok::text::base64Encode(png);
  return state;
}

// Goes through addUser and setTexture, which lock mutex_ one call at a time, so it must not hold
// the lock itself. Users and textures not named in `state` stay as they are.
void FakeGameServices::restore(const Json::Value& state) {
  const Json::Value& users = state["users"];
  for (const std::string& user : users.getMemberNames()) {
    const Json::Value& stored = users[user];
    std::optional<Profile> profile;
    // A null entry is not an object and leaves `profile` empty, the counterpart of what state()
    // writes for a user without one.
    if (stored.isObject()) {
      profile = Profile{stored["id"].asString(), stored["name"].asString(), {}, {}};
      for (const Json::Value& skin : stored["skins"]) {
        profile->skins.push_back({skin["id"].asString(), skin["state"].asString(),
                                  skin["url"].asString(), skin["variant"].asString()});
      }
      for (const Json::Value& cape : stored["capes"]) {
        profile->capes.push_back({cape["id"].asString(), cape["state"].asString(),
                                  cape["url"].asString(), cape["alias"].asString()});
      }
    }
    addUser(user, std::move(profile));
  }
  const Json::Value& textures = state["textures"];
  for (const std::string& id : textures.getMemberNames()) {
    const std::vector<std::uint8_t> png = varnok::text::base64Decode(textures[id].asString());
    setTexture(id, std::string(png.begin(), png.end()));
  }
}

// Finds the user behind an "Authorization: Bearer <token>" header. The scheme must match exactly,
// including its case and the single space; otherwise there is no caller and the request ends in
// 401.
std::optional<std::string> FakeGameServices::caller(const FakeRequest& request) const {
  const std::string authorization = request.header("Authorization");
  const std::string scheme = "Bearer ";
  if (authorization.rfind(scheme, 0) != 0)
    return std::nullopt;
  return accessTokens_.ownerOf(authorization.substr(scheme.size()));
}

// The paths are told apart by exact match or by prefix and suffix together with the method, so a
// known path with another method falls through to the 404. That 404 is given directly, without
// going through routes_.
FakeResponse FakeGameServices::dispatch(const FakeRequest& request) {
  const std::string& path = request.path;
  const std::string& method = request.method;
  if (method == "POST" && path == "/launcher/login")
    return answer(Route::Login, request, "");
  if (path == kProfilePath && (method == "GET" || method == "POST"))
    return answer(method == "GET" ? Route::ProfileRead : Route::ProfileCreate, request, "");
  if (method == "GET" && hasPrefixAndSuffix(path, kNamePrefix, kNameSuffix)) {
    const std::size_t prefix = std::string(kNamePrefix).size();
    // Cuts out the name: "/quillmere/profile/name/Steve/available" has 39 characters, and 39 - 24
    // - 10 leaves the 5 of "Steve".
    return answer(Route::NameAvailability, request,
                  path.substr(prefix, path.size() - prefix - std::string(kNameSuffix).size()));
  }
  if (path == kCapePath && (method == "PUT" || method == "DELETE"))
    return answer(method == "PUT" ? Route::CapeSet : Route::CapeClear, request, "");
  if (method == "POST" && path == kSkinPath)
    return answer(Route::SkinUpload, request, "");
  if (method == "GET" && hasPrefixAndSuffix(path, kRolloutPrefix, ""))
    return answer(Route::Rollout, request, path.substr(std::string(kRolloutPrefix).size()));
  if (method == "GET" && hasPrefixAndSuffix(path, kTexturePrefix, ""))
    return answer(Route::Texture, request, path.substr(std::string(kTexturePrefix).size()));
  return FakeResponse::text("not found", 404);
}

FakeResponse FakeGameServices::answer(Route route, const FakeRequest& request,
                                      const std::string& detail) {
  // The callback computes the regular answer. It holds no lock when it calls login or onProfile,
  // since both take mutex_ themselves.
  return routes_.handle(route, request, [&] {
    if (route == Route::Login)
      return login(request);
    if (route == Route::Texture) {
      // The lock lasts until the image is copied into the response, because setTexture or a skin
      // upload may change the map from another thread.
      std::lock_guard<std::mutex> held(mutex_);
      const auto it = textures_.find(detail);
      if (it == textures_.end())
        return FakeResponse::text("not found", 404);
      FakeResponse texture;
      texture.body = it->second;
      texture.contentType = "image/png";
      return texture;
    }
    const std::optional<std::string> owner = caller(request);
    if (!owner)
      return jsonError("unauthorized", 401);
    return onProfile(route, request, *owner, detail);
  });
}

// Trades an Xbox token for an access token of the same user. The platform is checked first, so a
// wrong one gives 400 whatever the token is.
FakeResponse FakeGameServices::login(const FakeRequest& request) {
  const Json::Value body = jsonOf(request.body);
  if (memberText(body, "platform") != "PC_LAUNCHER")
    return jsonError("invalid_platform", 400);
  const std::optional<std::string> user = xboxTokens_->ownerOf(memberText(body, "xtoken"));
  if (!user)
    return jsonError("invalid_xbox_token", 401);
  {
    std::lock_guard<std::mutex> held(mutex_);
    // Adds a user seen for the first time without a profile, so their profile reads give 404 until
    // one is created. For a known user this changes nothing.
    users_.try_emplace(*user);
  }
  SecretLedger::instance().record(*user);
  const std::string azureToken = accessTokens_.mint("azure", "", accessTokenLifetime_);
  Json::Value answer(Json::objectValue);
  answer["username"] = *user;
  answer["roles"] = Json::Value(Json::arrayValue);
  // Minted for the user, so that caller() can later lead from the bearer token back to the record
  // in users_.
  answer["access_token"] = accessTokens_.mint("access", *user, accessTokenLifetime_);
  answer["token_type"] = "Bearer";
  answer["expires_in"] = Json::UInt64(accessTokenLifetime_.count());
  answer["launcher_data"]["azure_access_token"] = azureToken;
  return json(answer);
}

FakeResponse FakeGameServices::onProfile(Route route, const FakeRequest& request,
                                         const std::string& owner, const std::string& detail) {
  // Held to the end of the method, which makes checking a name and taking it one step: two
  // requests creating the same name at once cannot both succeed.
  std::lock_guard<std::mutex> held(mutex_);
  if (route == Route::Rollout) {
    Json::Value answer(Json::objectValue);
    answer["feature"] = detail;
    // The count check keeps operator[] from inserting a feature that was not set; such a feature
    // reads as not rolled out.
    answer["rollout"] = rollouts_.count(detail) != 0 && rollouts_[detail];
    return json(answer);
  }
  // Looks through the profiles of all users, the caller's own included, so asking for one's own
  // name gives "DUPLICATE". Relies on the lock taken above.
  const auto nameTaken = [&](const std::string& name) {
    for (const auto& [user, entry] : users_) {
      if (entry.profile && varnok::text::iequals(entry.profile->name, name))
        return true;
    }
    return false;
  };
  if (route == Route::NameAvailability) {
    Json::Value answer(Json::objectValue);
    answer["status"] = nameTaken(detail) ? "DUPLICATE" : "AVAILABLE";
    return json(answer);
  }
  // A reference into the map, so the changes below are made in place. It may be used only while
  // the lock is held.
  std::optional<Profile>& profile = users_[owner].profile;
  if (route == Route::ProfileCreate) {
    const std::string name = memberText(jsonOf(request.body), "profileName");
    // Three cases share one answer: the caller already has a profile, the name is missing or
    // empty, or the name is taken.
    if (profile || name.empty() || nameTaken(name))
      return jsonError("profile_not_created", 400);
    profile = Profile{varnok::text::generateRandomHex(16), name, {}, {}};
    return profileAnswer(*profile);
  }
  // Creation has returned by now, so reading and changing both need an existing profile from here
  // on.
  if (!profile)
    return jsonError("no_profile", 404);
  if (route == Route::CapeSet) {
    const std::string capeId = memberText(jsonOf(request.body), "capeId");
    // Ownership is settled before any state changes, so a refused request leaves the active cape
    // as it was.
    bool owned = false;
    for (const Cape& cape : profile->capes)
      owned = owned || cape.id == capeId;
    if (!owned)
      return jsonError("cape_not_owned", 400);
    // Switching on one cape switches off the others: with A active, choosing B leaves A "INACTIVE"
    // and B "ACTIVE".
    for (Cape& cape : profile->capes)
      cape.state = cape.id == capeId ? "ACTIVE" : "INACTIVE";
  } else if (route == Route::CapeClear) {
    for (Cape& cape : profile->capes)
      cape.state = "INACTIVE";
  } else if (route == Route::SkinUpload) {
    const auto fields = multipartFields(request.header("Content-Type"), request.body);
    const auto file = fields.find("file");
    const auto variant = fields.find("variant");
    // Both parts are checked before the current skins are touched, so a refused upload leaves the
    // active skin in place.
    if (file == fields.end() || variant == fields.end() ||
        (variant->second != "SLIM" && variant->second != "CLASSIC")) {
      return jsonError("invalid_skin", 400);
    }
    // Earlier skins stay in the list and only lose their active state; the new one is appended as
    // the active skin.
    for (Skin& skin : profile->skins)
      skin.state = "INACTIVE";
    const std::string id = varnok::text::generateRandomHex(16);
    // Written directly, because setTexture would lock mutex_ a second time. The same id names the
    // skin, the stored image and the end of its address, so fetching that address finds these
    // bytes.
    textures_[id] = file->second;
    profile->skins.push_back({id, "ACTIVE", baseUrl() + kTexturePrefix + id, variant->second});
  }
  // Reading the profile changes nothing and arrives here directly; the cape and skin changes end
  // here too, so each answers with the whole updated profile.
  return profileAnswer(*profile);
}

// Works only on its argument and takes no lock, since onProfile calls it with mutex_ held.
FakeResponse FakeGameServices::profileAnswer(const Profile& profile) const {
  Json::Value answer(Json::objectValue);
  answer["id"] = profile.id;
  answer["name"] = profile.name;
  // Set to an array up front, so that a profile without skins answers [] instead of null. The
  // capes below are treated alike.
  answer["skins"] = Json::Value(Json::arrayValue);
  for (const Skin& skin : profile.skins) {
    Json::Value entry(Json::objectValue);
    entry["id"] = skin.id;
    entry["state"] = skin.state;
    entry["url"] = skin.url;
    entry["variant"] = skin.variant;
    answer["skins"].append(entry);
  }
  answer["capes"] = Json::Value(Json::arrayValue);
  for (const Cape& cape : profile.capes) {
    Json::Value entry(Json::objectValue);
    entry["id"] = cape.id;
    entry["state"] = cape.state;
    entry["url"] = cape.url;
    entry["alias"] = cape.alias;
    answer["capes"].append(entry);
  }
  return json(answer);
}

}  // namespace fakes
