/*
 * Plays a username-and-password account service in memory, with four POST endpoints over one table
 * of live grants. A request passes through handle(), which records its secrets and applies an
 * armed failure, and then reaches its endpoint. Sign-in and refresh both end in
 * userAnswerLocked(), which mints an access token bound to a client token; refresh, validate and
 * invalidate look that pair up again. Accounts, grants and test controls share mutex_, and the
 * methods named Locked expect the caller to hold it.
 */
#include "tests/fakes/FakeLegacyAccountServer.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "common/src/text/Base64.h"
#include "common/src/text/RandomHex.h"
#include "tests/fakes/SecretLedger.h"

namespace fakes {
namespace {

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

std::string base64Url(const std::string& bytes) {
  std::string text = varnok::text::base64Encode(bytes);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  // JWT parts carry no padding: one byte "A" encodes as "QQ==" and becomes "QQ". For empty text
  // the search gives npos, and npos + 1 wraps to 0, so the erase is still valid.
  text.erase(text.find_last_not_of('=') + 1);
  return text;
}

// The request's JSON object; a body that is none reads as an empty object.
Json::Value bodyOf(const FakeRequest& request) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const char* begin = request.body.data();
  if (!reader->parse(begin, begin + request.body.size(), &value, &errors) || !value.isObject())
    return Json::Value(Json::objectValue);
  return value;
}

// A missing member and one that is not a string both read as empty, so the endpoints treat them
// alike. The body must be an object, which bodyOf() ensures.
std::string text(const Json::Value& body, const char* key) {
  const Json::Value& member = body[key];
  return member.isString() ? member.asString() : std::string();
}

FakeResponse json(const Json::Value& value, int status = 200) {
  FakeResponse response = FakeResponse::text(compact(value), status);
  response.contentType = "application/json";
  return response;
}

FakeResponse error(int status, const std::string& message) {
  Json::Value body;
  body["error"] = status == 410 ? "GoneException" : "ForbiddenOperationException";
  body["errorMessage"] = message;
  return json(body, status);
}

FakeResponse noContent() {
  FakeResponse response = FakeResponse::text("", 204);
  response.contentType = "application/json";
  return response;
}

Json::Value profileJson(const FakeLegacyAccountServer::Profile& profile,
                        const FakeLegacyAccountServer::Account& account) {
  Json::Value value;
  value["agent"] = "quillmere";
  value["id"] = profile.id;
  value["name"] = profile.name;
  value["userId"] = account.userId;
  // Needs the 64-bit type, as the value is larger than 32 bits can hold.
  value["createdAt"] = Json::UInt64(1325376000000);
  value["legacyProfile"] = profile.legacyProfile;
  value["suspended"] = false;
  value["tokenId"] = "42";
  value["paid"] = true;
  value["migrated"] = account.migrated;
  value["legacy"] = profile.legacy;
  return value;
}

}  // namespace

// The two accounts cover both kinds of login: one whose e-mail is also its username, and one with
// no e-mail, which userAnswerLocked() reports as a legacy user.
std::vector<FakeLegacyAccountServer::Account> FakeLegacyAccountServer::testAccounts() {
  Account rowan;
  rowan.email = "rowan@example.test";
  rowan.username = "rowan@example.test";
  rowan.password = "correct horse";
  rowan.userId = "5e1f0c2a9b8d4e7f";
  rowan.profiles = {{"0f6b8d2c4a1e4b3c9d7e5f1a2b3c4d5e", "Rowan"}};
  rowan.properties = {{"preferredLanguage", "en"}};
  Account wren;
  wren.username = "wren2";
  wren.password = "legacy pass";
  wren.userId = "7a3b9c1d2e4f6a8b";
  wren.profiles = {{"1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d", "Wren2", true, true}};
  return {rowan, wren};
}

FakeLegacyAccountServer::FakeLegacyAccountServer()
    : FakeLegacyAccountServer(Options{testAccounts()}) {}

// The port is read from options_, so that member has to be initialised before http_; the
// declaration order in the class decides this.
FakeLegacyAccountServer::FakeLegacyAccountServer(Options options)
    : options_(std::move(options)), http_(FakeHttpService::Options{nullptr, options_.port}) {
  for (const Account& account : options_.accounts)
    SecretLedger::instance().record(account.password);
  routes();
}

void FakeLegacyAccountServer::addAccount(Account account) {
  // Recorded before the move below empties the account. The push_back can reallocate the list, so
  // an Account pointer from findLocked() must not outlive the lock it was found under.
  SecretLedger::instance().record(account.password);
  std::lock_guard<std::mutex> lock(mutex_);
  options_.accounts.push_back(std::move(account));
}

// Grants issued earlier stay in the table: with the flag set, refresh and validate answer 410 for
// them, while isLive() still reports them and invalidate can still remove them.
void FakeLegacyAccountServer::setMigrated(const std::string& login, bool migrated) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const Account* account = findLocked(login))
    const_cast<Account*>(account)->migrated = migrated;
  else
    throw std::out_of_range("no account " + login);
}

// Takes effect at the next mint, since the value is written into the token's payload; tokens
// already issued keep what they had. An empty optional leaves the claim out.
void FakeLegacyAccountServer::setLim(const std::string& login, std::optional<std::string> lim) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const Account* account = findLocked(login))
    const_cast<Account*>(account)->lim = std::move(lim);
  else
    throw std::out_of_range("no account " + login);
}

// Replaces whatever failure was armed before. With (503, 2) the next two requests get 503 and an
// empty object, whichever endpoint they call; a count of 0 disarms it.
void FakeLegacyAccountServer::failNext(int status, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  failure_ = {status, count};
}

void FakeLegacyAccountServer::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ = delay;
}

void FakeLegacyAccountServer::setAnswerFault(AnswerFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
}

std::string FakeLegacyAccountServer::jwt(const std::string& payloadJson) {
  // The signature part is empty, but its dot stays, so the token still splits into three parts.
  return base64Url(R"({"alg":"none","typ":"JWT"})") + "." + base64Url(payloadJson) + ".";
}

// Gives a test a live token without a sign-in: no password is needed, a migrated account is
// accepted, and the request count of an armed failure is untouched.
std::string FakeLegacyAccountServer::issueToken(const std::string& login,
                                                const std::string& clientToken) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Account* account = findLocked(login);
  if (!account)
    throw std::out_of_range("no account " + login);
  return mintLocked(*account, clientToken);
}

std::string FakeLegacyAccountServer::mintLocked(const Account& account,
                                                const std::string& clientToken) {
  Json::Value payload;
  payload["sub"] = account.userId;
  // Makes two tokens for the same account differ; with equal payloads the second would overwrite
  // the first one's grant, as the token text is the key.
  payload["jti"] = varnok::text::generateRandomHex(16);
  if (account.lim)
    payload["lim"] = *account.lim;
  const std::string token = jwt(compact(payload));
  SecretLedger::instance().record(token);
  SecretLedger::instance().record(clientToken);
  // Keeps the username, not a pointer to the account, because the account list can reallocate
  // while the grant lives.
  grants_[token] = Grant{account.username, clientToken};
  return token;
}

bool FakeLegacyAccountServer::isLive(const std::string& accessToken) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return grants_.count(accessToken) != 0;
}

std::vector<FakeRequest> FakeLegacyAccountServer::requestsAt(const std::string& path) const {
  std::vector<FakeRequest> found;
  for (const FakeRequest& request : http_.journal())
    if (request.path == path)
      found.push_back(request);
  return found;
}

const FakeLegacyAccountServer::Account* FakeLegacyAccountServer::findLocked(
    const std::string& login) const {
  for (const Account& account : options_.accounts) {
    // An empty login must match nobody, or it would find the first account that has no e-mail.
    if (!login.empty() && (account.email == login || account.username == login))
      return &account;
  }
  return nullptr;
}

const FakeLegacyAccountServer::Grant* FakeLegacyAccountServer::grantLocked(
    const std::string& accessToken,
    const std::string& clientToken) const {
  const auto found = grants_.find(accessToken);
  // Both tokens have to match, so an access token sent with another client's token is refused like
  // an unknown one. The returned pointer is invalid once that grant is erased.
  if (found == grants_.end() || found->second.clientToken != clientToken)
    return nullptr;
  return &found->second;
}

void FakeLegacyAccountServer::routes() {
  for (const char* path : {"/authenticate", "/refresh", "/validate", "/invalidate"}) {
    const std::string name = path;
    http_.route("POST", name, [this, name](const FakeRequest& request) {
      // Called before the lock is taken, because handle() and the endpoints lock mutex_ themselves
      // and it is not recursive. The delay is added afterwards, so armed failures are delayed too.
      FakeResponse response = handle(name, request);
      std::lock_guard<std::mutex> lock(mutex_);
      response.delayBeforeHeaders = delay_;
      return response;
    });
  }
}

FakeResponse FakeLegacyAccountServer::handle(const std::string& path, const FakeRequest& request) {
  // The secrets a request carries are recorded before anything else looks at them.
  const Json::Value body = bodyOf(request);
  for (const char* key : {"password", "accessToken", "clientToken"})
    SecretLedger::instance().record(text(body, key));
  {
    // This block ends the lock before an endpoint is called, which takes the same mutex again.
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.second > 0) {
      --failure_.second;
      return json(Json::Value(Json::objectValue), failure_.first);
    }
  }
  if (path == "/authenticate")
    return authenticate(request);
  if (path == "/refresh")
    return refresh(request);
  if (path == "/validate")
    return validate(request);
  return invalidate(request);
}

FakeResponse FakeLegacyAccountServer::authenticate(const FakeRequest& request) {
  const Json::Value body = bodyOf(request);
  std::lock_guard<std::mutex> lock(mutex_);
  const Account* account = findLocked(text(body, "username"));
  // Credentials are checked before migration, so a migrated account with a wrong password gets
  // 403, and 410 needs the right one.
  if (!account || account->password != text(body, "password"))
    return error(403, "Invalid credentials. Invalid username or password.");
  if (account->migrated)
    return error(410, "Migrated");
  std::string clientToken = text(body, "clientToken");
  // A client that sent no token is given a new one in the answer and must send it back with later
  // requests.
  if (clientToken.empty())
    clientToken = varnok::text::generateRandomHex(16);
  return userAnswerLocked(*account, clientToken);
}

FakeResponse FakeLegacyAccountServer::refresh(const FakeRequest& request) {
  const Json::Value body = bodyOf(request);
  const std::string accessToken = text(body, "accessToken");
  const std::string clientToken = text(body, "clientToken");
  std::lock_guard<std::mutex> lock(mutex_);
  const Grant* grant = grantLocked(accessToken, clientToken);
  if (!grant)
    return error(403, "Invalid token.");
  const Account* account = findLocked(grant->login);
  if (account->migrated)
    return error(410, "Migrated");
  // The old token stops working before its replacement is minted, so using it again gives 403. The
  // grant pointer is dead from here on; account stays valid, as it points into the account list. A
  // migrated account has returned above and keeps its grant.
  grants_.erase(accessToken);
  return userAnswerLocked(*account, clientToken);
}

FakeResponse FakeLegacyAccountServer::validate(const FakeRequest& request) {
  const Json::Value body = bodyOf(request);
  std::lock_guard<std::mutex> lock(mutex_);
  const Grant* grant = grantLocked(text(body, "accessToken"), text(body, "clientToken"));
  if (!grant)
    return error(403, "Invalid token.");
  if (findLocked(grant->login)->migrated)
    return error(410, "Migrated");
  return noContent();
}

FakeResponse FakeLegacyAccountServer::invalidate(const FakeRequest& request) {
  const Json::Value body = bodyOf(request);
  const std::string accessToken = text(body, "accessToken");
  std::lock_guard<std::mutex> lock(mutex_);
  // An unknown or mismatched pair is answered with the same 204, so the client cannot tell whether
  // anything was removed.
  if (grantLocked(accessToken, text(body, "clientToken")))
    grants_.erase(accessToken);
  return noContent();
}

FakeResponse FakeLegacyAccountServer::userAnswerLocked(const Account& account,
                                                       const std::string& clientToken) {
  // Minted before any fault is applied, so the grant is live even when the answer below is
  // spoiled.
  const std::string accessToken = mintLocked(account, clientToken);

  Json::Value answer;
  answer["accessToken"] = accessToken;
  answer["clientToken"] = clientToken;
  Json::Value available(Json::arrayValue);
  for (const Profile& profile : account.profiles)
    available.append(profileJson(profile, account));
  answer["availableProfiles"] = available;
  // An index past the end counts as no selection: index 1 with one profile fails 1 < 1 and the key
  // is left out.
  if (account.selectedProfile && *account.selectedProfile < account.profiles.size())
    answer["selectedProfile"] = profileJson(account.profiles[*account.selectedProfile], account);
  Json::Value user;
  user["id"] = account.userId;
  user["email"] = account.email;
  user["username"] = account.username;
  user["registerIp"] = "192.0.2.*";
  user["suspended"] = false;
  user["blocked"] = false;
  user["secured"] = true;
  user["migrated"] = account.migrated;
  user["emailVerified"] = true;
  user["legacyUser"] = account.email.empty();
  Json::Value properties(Json::arrayValue);
  for (const Property& property : account.properties) {
    Json::Value entry;
    entry["userId"] = account.userId;
    entry["profileId"] = "";
    entry["name"] = property.name;
    entry["value"] = property.value;
    entry["languageCode"] = Json::nullValue;
    properties.append(entry);
  }
  user["properties"] = properties;
  user["verifiedByParent"] = false;
  user["hashed"] = false;
  user["fromMigratedUser"] = false;
  answer["user"] = user;

  // Faults alter a finished good answer, and the chosen one stays in force until it is set again.
  switch (fault_) {
    case AnswerFault::None:
      break;
    case AnswerFault::OtherClientToken: {
      const std::string other = varnok::text::generateRandomHex(16);
      SecretLedger::instance().record(other);
      // The grant keeps the client's own token, so a client that adopts this other one gets 403 on
      // refresh.
      answer["clientToken"] = other;
      break;
    }
    case AnswerFault::UnknownKey:
      answer["tokenFlavour"] = "vanilla";
      break;
    case AnswerFault::WrongType:
      answer["accessToken"] = 5;
      break;
    case AnswerFault::EmptyBody:
      return FakeResponse::text("", 200);
  }
  return json(answer);
}

}  // namespace fakes
