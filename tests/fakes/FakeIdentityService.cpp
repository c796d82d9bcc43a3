/*
 * Plays a sign-in service on top of the fake HTTP server, with each step asking for a secret that
 * an earlier one minted. The sign-in page yields a code, the code an access token and a refresh
 * key, the access token a user token, and that a relying-party token; the maps between the steps
 * carry the xuid along. Requests arrive through the server's fallback, which uses up canned
 * answers and injected failures before it picks an endpoint. One mutex guards the maps and the
 * test controls. Minting does not take it, so handlers can mint while they hold it.
 */
#include "tests/fakes/FakeIdentityService.h"

#include <json/reader.h>
#include <json/writer.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <ctime>
#include <memory>
#include <stdexcept>

#include "common/src/text/FormEncoding.h"
#include "tests/fakes/SecretLedger.h"

namespace fakes {
namespace {

// Announced to clients and passed on as the lifetime of relying-party tokens. The lookups in this
// service test only whether a token is known, not its age.
constexpr int kTokenLifetimeSeconds = 3600;

// The user hash the authorization answers for an account.
std::string userHashOf(const FakeIdentityService::Account* account) {
  // The last three digits of the xuid as a number: 2535400000000001 gives "uhs1". A null account,
  // as for a restored user who is not seeded, gives plain "uhs".
  return account ? "uhs" + std::to_string(account->xuid % 1000) : "uhs";
}

// The fields of a query or form text.
std::map<std::string, std::string> fieldsOf(const std::string& text) {
  // A repeated name keeps its last value and a name without "=" gets an empty one: "a=1&b&a=2"
  // gives a as "2" and b as "". Decoding follows the split, so an encoded "&" stays inside its
  // value.
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start < text.size()) {
    // After the last pair find returns npos, which the minimum turns into the end of the text;
    // start then moves past it and the loop ends.
    const auto end = std::min(text.find('&', start), text.size());
    const std::string_view pair(text.data() + start, end - start);
    const auto equals = pair.find('=');
    fields[varnok::text::formDecode(pair.substr(0, equals))] =
        equals == std::string_view::npos ? std::string()
                                         : varnok::text::formDecode(pair.substr(equals + 1));
    start = end + 1;
  }
  return fields;
}

Json::Value jsonOf(const std::string& body) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  // Malformed text and JSON that is not an object both become an empty object, so handlers can
  // look members up by name and find null instead of hitting an exception.
  if (!reader->parse(body.data(), body.data() + body.size(), &value, &errors) || !value.isObject())
    return Json::Value(Json::objectValue);
  return value;
}

FakeResponse json(const Json::Value& value, int status = 200) {
  Json::StreamWriterBuilder builder;
  FakeResponse response;
  response.status = status;
  response.body = Json::writeString(builder, value);
  response.contentType = "application/json";
  return response;
}

FakeResponse jsonError(const std::string& error, int status) {
  Json::Value value(Json::objectValue);
  value["error"] = error;
  return json(value, status);
}

std::string httpDate() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // Fills a local struct, because the server's threads would share the one that gmtime returns.
  gmtime_r(&now, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// Works in one pass, so the ampersands it adds are not escaped again. Single quotes stay as they
// are, so the result belongs in text or in a double-quoted attribute.
std::string escapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Title and body go in as they are; a caller has to escape whatever came from a request.
FakeResponse page(const std::string& title, const std::string& body) {
  FakeResponse response;
  response.contentType = "text/html; charset=utf-8";
  response.body = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
                  "</title><style>body{font:18px sans-serif;max-width:28em;margin:2em auto;"
                  "color:#111;background:#fff}label{display:block;margin:1em 0 .2em}"
                  "input{font:inherit;width:100%;padding:.4em}button{font:inherit;margin-top:1em;"
                  "padding:.4em 1.5em}.error{color:#a00}</style></head><body><h1>" +
                  title + "</h1>" + body + "</body></html>";
  return response;
}

// The length covers the data alone, while the checksum covers type and data. Both are written high
// byte first: a size of 13 becomes 00 00 00 0D.
std::string pngChunk(const std::string& type, const std::string& data) {
  std::string chunk;
  const auto size = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk += static_cast<char>((size >> shift) & 0xFF);
  const std::string body = type + data;
  chunk += body;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk += static_cast<char>((crc >> shift) & 0xFF);
  return chunk;
}

// A 1 x 1 white RGB image, stored uncompressed so that its 0xFF bytes stay visible.
std::string makePicture() {
  // The explicit length keeps the zero bytes, at which a string built from the bare literal would
  // end.
  const std::string header("\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00", 13);
  // A PNG row starts with a filter byte, 0 for no filter, ahead of its colour bytes.
  const std::string scanline("\x00\xFF\xFF\xFF", 4);
  std::string packed(compressBound(scanline.size()), '\0');
  // Goes in as the room available and comes back as the size used, to which the buffer is then
  // cut. Level 0 in the call below means stored, not compressed.
  uLongf packedSize = packed.size();
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
            reinterpret_cast<const Bytef*>(scanline.data()), scanline.size(), 0);
  packed.resize(packedSize);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", packed) +
         pngChunk("IEND", "");
}

}  // namespace

// The xuids differ in their last three digits, so the two accounts also get different user hashes.
std::vector<FakeIdentityService::Account> FakeIdentityService::testAccounts() {
  return {{"alice", "alice@example.test", "alice-password-1", 2535400000000001ULL, "Alice"},
          {"bob", "bob@example.test", "bob-password-2", 2535400000000002ULL, "Bob"}};
}

FakeIdentityService::FakeIdentityService() : FakeIdentityService(Options{testAccounts()}) {}

FakeIdentityService::FakeIdentityService(Options options)
    : options_(std::move(options)), http_(FakeHttpService::Options{nullptr, options_.port}) {
  // The HTTP server is already listening at this point. The fallback is set last, so no request is
  // handled before the passwords are recorded and the gamertags filled in.
  for (const Account& account : options_.accounts) {
    SecretLedger::instance().record(account.password);
    gamertags_[account.xuid] = account.gamertag;
  }
  routes();
}

// The reference points into options_.accounts and lasts as long as this service does.
const FakeIdentityService::Account& FakeIdentityService::account(const std::string& name) const {
  for (const Account& account : options_.accounts)
    if (account.name == name)
      return account;
  throw std::out_of_range("no seeded account " + name);
}

// Null is an ordinary result: restored refresh keys may name a user who is not among the seeded
// accounts.
const FakeIdentityService::Account* FakeIdentityService::findAccount(std::uint64_t xuid) const {
  for (const Account& account : options_.accounts)
    if (account.xuid == xuid)
      return &account;
  return nullptr;
}

void FakeIdentityService::armAccount(const std::string& name) {
  // Called for its exception, so a misspelt name fails in the test that arms it and not later on a
  // server thread.
  account(name);
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = name;
}

void FakeIdentityService::setSignInPage(SignInPage mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  page_ = mode;
}

void FakeIdentityService::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ = delay;
}

void FakeIdentityService::failPath(const std::string& path, int status, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces whatever was left for this path. With a count of 2 the next two requests fail,
  // whatever their method, and the third is answered normally.
  failures_[path] = {status, count};
}

void FakeIdentityService::revokeRefreshKeys(std::uint64_t xuid) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Marks the user, not single keys: the keys stay in refreshKeys_, but token() refuses them and
  // state() leaves them out.
  revoked_.insert(xuid);
}

void FakeIdentityService::setGamertag(std::uint64_t xuid, std::string gamertag) {
  std::lock_guard<std::mutex> lock(mutex_);
  gamertags_[xuid] = std::move(gamertag);
}

void FakeIdentityService::setNeedsResolve(const std::string& relyingParty, bool needsResolve) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (needsResolve)
    needsResolve_.insert(relyingParty);
  else
    needsResolve_.erase(relyingParty);
}

void FakeIdentityService::setAuthorizeChallenge(bool challenge) {
  std::lock_guard<std::mutex> lock(mutex_);
  challenge_ = challenge;
}

std::size_t FakeIdentityService::requestsAt(const std::string& path) const {
  std::size_t count = 0;
  // The journal is written before a request is handled, so requests that got an injected failure
  // count too. Methods are not told apart.
  for (const FakeRequest& request : http_.journal())
    count += request.path == path ? 1 : 0;
  return count;
}

const std::string& FakeIdentityService::picture() {
  // Built on the first call, once even if several server threads arrive together, and kept for the
  // life of the program.
  static const std::string bytes = makePicture();
  return bytes;
}

// Must not lock mutex_: most callers already hold it, and it is not recursive. The 16 random bytes
// become 32 hex digits after the kind, so "code" gives "code-" and the digits.
std::string FakeIdentityService::mint(const std::string& kind) {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1)
    throw std::runtime_error("no random bytes");
  static const char* digits = "0123456789abcdef";
  std::string secret = kind + "-";
  for (unsigned char byte : random) {
    secret += digits[byte >> 4];
    secret += digits[byte & 15];
  }
  SecretLedger::instance().record(secret);
  return secret;
}

// Keeps refresh keys and gamertags only. Codes, access tokens and user tokens are not saved, so
// after a restore a client has to start again from its refresh key.
Json::Value FakeIdentityService::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Json::Value state(Json::objectValue);
  state["refreshKeys"] = Json::objectValue;
  for (const auto& [key, grant] : refreshKeys_) {
    // The revocation itself is not saved, so leaving these keys out is what keeps them refused
    // after a restore.
    if (revoked_.count(grant.xuid) == 0)
      state["refreshKeys"][key] = std::to_string(grant.xuid);
  }
  state["gamertags"] = Json::objectValue;
  for (const auto& [xuid, gamertag] : gamertags_)
    state["gamertags"][std::to_string(xuid)] = gamertag;
  return state;
}

// Merges into what is there: equal keys are overwritten and others stay. A missing section reads
// as null, has no member names and changes nothing.
void FakeIdentityService::restore(const Json::Value& state) {
  const auto xuidOf = [](const std::string& text) { return std::stoull(text); };
  std::lock_guard<std::mutex> lock(mutex_);
  const Json::Value& keys = state["refreshKeys"];
  for (const std::string& key : keys.getMemberNames()) {
    // These keys were minted by an earlier run, so this ledger has not heard of them yet.
    SecretLedger::instance().record(key);
    refreshKeys_[key] = {xuidOf(keys[key].asString())};
  }
  const Json::Value& gamertags = state["gamertags"];
  for (const std::string& xuid : gamertags.getMemberNames())
    gamertags_[xuidOf(xuid)] = gamertags[xuid].asString();
}

void FakeIdentityService::answerPath(const std::string& path, FakeResponse answer, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A canned answer is used up before any failure set for the same path, because handle() looks
  // here first.
  answers_[path] = {std::move(answer), count};
}

void FakeIdentityService::setDate(std::string date) {
  std::lock_guard<std::mutex> lock(mutex_);
  date_ = std::move(date);
}

void FakeIdentityService::routes() {
  http_.setFallback([this](const FakeRequest& request) {
    // handle() and the endpoints lock mutex_ themselves, so the lock below may only be taken once
    // they have returned; the other order would deadlock.
    FakeResponse response = handle(request);
    std::lock_guard<std::mutex> lock(mutex_);
    response.headers.emplace_back("Date", date_.empty() ? httpDate() : date_);
    // The HTTP server waits this out after the lambda has returned, so a slow answer does not keep
    // mutex_ locked.
    response.delayBeforeHeaders = delay_;
    return response;
  });
}

FakeResponse FakeIdentityService::handle(const FakeRequest& request) {
  {
    // The block ends the lock before the endpoints below take it again. A spent entry stays in its
    // map with a count of 0 and is passed over.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto answer = answers_.find(request.path);
    if (answer != answers_.end() && answer->second.second > 0) {
      --answer->second.second;
      return answer->second.first;
    }
    const auto failure = failures_.find(request.path);
    if (failure != failures_.end() && failure->second.second > 0) {
      --failure->second.second;
      return jsonError("injected", failure->second.first);
    }
  }
  const std::string& path = request.path;
  if (path == "/signin" && request.method == "GET")
    return signInPage(request);
  if (path == "/signin" && request.method == "POST") {
    // Recorded whether right or wrong, and before the page handler sees it.
    SecretLedger::instance().record(fieldsOf(request.body)["password"]);
    return signInPage(request);
  }
  if (path == "/signin/done")
    return page("Signed in", "<p>You can close this window.</p>");
  if (path == "/resolve/done")
    return page("Done", "<p>You can close this window.</p>");
  if (path == "/token" && request.method == "POST")
    return token(request);
  if (path == "/device/register" && request.method == "POST") {
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value answer(Json::objectValue);
    answer["deviceToken"] = mint("device");
    return json(answer);
  }
  if (path == "/authorize" && request.method == "POST")
    return authorize(request);
  if (path == "/rp-token" && request.method == "POST")
    return relyingPartyToken(request);
  if (path == "/resolve")
    return resolve(request);
  // One image serves every path below this prefix; the xuid that authorize() puts at the end is
  // not looked at.
  if (path.rfind("/picture/", 0) == 0 && request.method == "GET") {
    FakeResponse response;
    response.contentType = "image/png";
    response.body = picture();
    return response;
  }
  return FakeResponse::text("not found", 404);
}

bool FakeIdentityService::acceptableRedirect(const FakeRequest& request,
                                             const std::string& redirectUri) const {
  // Only to this service's own final page, under the address the page was asked for (a test may
  // reach the service by another address of this machine).
  const std::string host = request.header("Host");
  // Compared whole and not as a prefix, so nothing may follow "/signin/done". That is also why
  // redirectWithCode can append "?code=" without looking for a query.
  return redirectUri == baseUrl() + "/signin/done" ||
         (!host.empty() && redirectUri == "http://" + host + "/signin/done");
}

FakeResponse FakeIdentityService::redirectWithCode(const std::string& redirectUri,
                                                   const std::string& state,
                                                   const Account& account) {
  // Locks here, so signInPage has to let go of mutex_ before it calls this.
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string code = mint("code");
  codes_[code] = {account.xuid};
  // fieldsOf decoded the state, so it is encoded again for the client to get back what it sent.
  return FakeResponse::redirect(redirectUri + "?code=" + code +
                                "&state=" + varnok::text::formEncode(state));
}

FakeResponse FakeIdentityService::signInPage(const FakeRequest& request) {
  const bool posted = request.method == "POST";
  // A GET brings its fields in the query; a POST brings them in the form, whose hidden inputs
  // repeat the redirect address and the state.
  auto fields = fieldsOf(posted ? request.body : request.query);
  const std::string redirectUri = fields["redirect_uri"];
  const std::string state = fields["state"];
  // Comes before everything else, so a refused address gets neither a redirect nor a code and does
  // not use up the armed account.
  if (!acceptableRedirect(request, redirectUri))
    return page("Sign-in error", "<p class=\"error\">This address may not receive sign-ins.</p>");
  std::string armed;
  SignInPage mode;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The exchange empties armed_, so one arming signs in one GET and the next GET shows the form.
    // A POST leaves it alone.
    if (!posted)
      armed = std::exchange(armed_, std::string());
    mode = page_;
  }
  std::string error;
  if (posted) {
    // A posted form is judged by e-mail address and password alone; the page mode plays no part.
    for (const Account& account : options_.accounts)
      if (account.email == fields["email"] && account.password == fields["password"])
        return redirectWithCode(redirectUri, state, account);
    error = "<p class=\"error\" role=\"alert\">The e-mail address or password is not right.</p>";
  } else if (!armed.empty()) {
    // An armed account goes ahead of the error and waiting modes below. For WrongState the code is
    // real but "abc" comes back as "abc0", so the client's own comparison of the state has to
    // catch it.
    return redirectWithCode(redirectUri, mode == SignInPage::WrongState ? state + "0" : state,
                            account(armed));
  } else if (mode == SignInPage::RedirectWithError) {
    return FakeResponse::redirect(redirectUri +
                                  "?error=access_denied&state=" + varnok::text::formEncode(state));
  } else if (mode == SignInPage::NeverRedirect) {
    return page("Signing in", "<p>Please wait.</p>");
  }
  const std::string note =
      options_.localAccountsNote
          ? "<p>This is a local identity service for development. Its accounts are test "
            "accounts on this machine only.</p>"
          : "";
  // Also reached after a wrong password, with the error above the form. Redirect address and state
  // travel in hidden inputs, escaped because they came from the request, so the next POST can
  // finish the same sign-in.
  return page("Sign in",
              note + error +
                  "<form method=\"post\" action=\"/signin\">"
                  "<label for=\"email\">E-mail address</label>"
                  "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\" "
                  "autofocus required>"
                  "<label for=\"password\">Password</label>"
                  "<input id=\"password\" name=\"password\" type=\"password\" "
                  "autocomplete=\"current-password\" required>"
                  "<input type=\"hidden\" name=\"redirect_uri\" value=\"" +
                  escapeHtml(redirectUri) + "\"><input type=\"hidden\" name=\"state\" value=\"" +
                  escapeHtml(state) + "\"><button type=\"submit\">Sign in</button></form>");
}

FakeResponse FakeIdentityService::token(const FakeRequest& request) {
  auto fields = fieldsOf(request.body);
  const std::string grant = fields["grant_type"];
  // Held to the end, so finding a code and erasing it are one step and two requests cannot both
  // redeem it.
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t xuid = 0;
  std::string refresh;
  if (grant == "authorization_code") {
    SecretLedger::instance().record(fields["code"]);
    const auto found = codes_.find(fields["code"]);
    if (found == codes_.end())
      return jsonError("invalid_grant", 400);
    // Read before the erase, which invalidates the iterator. A code works once; a second try ends
    // in invalid_grant.
    xuid = found->second.xuid;
    codes_.erase(found);
    refresh = mint("refresh");
    refreshKeys_[refresh] = {xuid};
  } else if (grant == "refresh_token") {
    // The key is not replaced: the answer carries the same one back, and it can be used again
    // until its user is revoked.
    refresh = fields["refresh_token"];
    SecretLedger::instance().record(refresh);
    const auto found = refreshKeys_.find(refresh);
    if (found == refreshKeys_.end() || revoked_.count(found->second.xuid))
      return jsonError("invalid_grant", 400);
    xuid = found->second.xuid;
  } else {
    return jsonError("unsupported_grant_type", 400);
  }
  const std::string access = mint("access");
  accessTokens_[access] = {xuid};
  Json::Value answer(Json::objectValue);
  answer["accessToken"] = access;
  answer["refreshToken"] = refresh;
  answer["expiresIn"] = kTokenLifetimeSeconds;
  return json(answer);
}

FakeResponse FakeIdentityService::authorize(const FakeRequest& request) {
  const Json::Value body = jsonOf(request.body);
  // A missing or non-text token becomes an empty string, which matches nothing minted, so the
  // request ends in a 401 and not in an exception.
  const std::string access = body["accessToken"].isString() ? body["accessToken"].asString() : "";
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = accessTokens_.find(access);
  // While the challenge is switched on, valid tokens are refused just like unknown ones.
  if (challenge_ || found == accessTokens_.end()) {
    FakeResponse refused = jsonError("invalid_token", 401);
    refused.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    return refused;
  }
  // May be null for a restored user; the hash below allows for that, and the other fields come
  // from the xuid.
  const Account* account = findAccount(found->second.xuid);
  const std::string userToken = mint("user");
  userTokens_[userToken] = {found->second.xuid};
  Json::Value answer(Json::objectValue);
  answer["userToken"] = userToken;
  answer["xuid"] = std::to_string(found->second.xuid);
  answer["gamertag"] = gamertags_[found->second.xuid];
  answer["userHash"] = userHashOf(account);
  answer["pictureUrl"] = baseUrl() + "/picture/" + std::to_string(found->second.xuid);
  return json(answer);
}

FakeResponse FakeIdentityService::relyingPartyToken(const FakeRequest& request) {
  const Json::Value body = jsonOf(request.body);
  const std::string relyingParty =
      body["relyingParty"].isString() ? body["relyingParty"].asString() : "";
  const std::string userToken = body["userToken"].isString() ? body["userToken"].asString() : "";
  std::lock_guard<std::mutex> lock(mutex_);
  // The user token is checked first, so an unknown one never learns about needs_resolve. Both
  // refusals are 401 and differ only in the error text.
  if (!userTokens_.count(userToken))
    return jsonError("invalid_token", 401);
  if (needsResolve_.count(relyingParty))
    return jsonError("needs_resolve", 401);
  Json::Value answer(Json::objectValue);
  const std::string token = mint("rp");
  // Without a shared token store the token is only handed to the client, and no other service is
  // told of it.
  if (options_.relyingPartyTokens) {
    // The services get the token as the library hands it out: with the user's hash in front.
    const std::uint64_t xuid = userTokens_[userToken].xuid;
    const std::string owner = std::to_string(xuid);
    // For the first test account this reads "XBL3.0 x=uhs1;" followed by the token.
    const std::string withHash = "XBL3.0 x=" + userHashOf(findAccount(xuid)) + ";" + token;
    // Both forms are registered under the same owner, the xuid as decimal text, so a service finds
    // the user from either one.
    for (const std::string* text : {&token, &withHash})
      options_.relyingPartyTokens->accept(*text, owner, std::chrono::seconds(kTokenLifetimeSeconds));
  }
  answer["token"] = token;
  answer["expiresIn"] = kTokenLifetimeSeconds;
  return json(answer);
}

FakeResponse FakeIdentityService::resolve(const FakeRequest& request) {
  const auto query = fieldsOf(request.query);
  {
    // Clears the mark for the party named by "rp", so its next token request goes through. Without
    // that field nothing changes, and the redirect is the same.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto rp = query.find("rp");
    if (rp != query.end())
      needsResolve_.erase(rp->second);
  }
  return FakeResponse::redirect(baseUrl() + "/resolve/done");
}

}  // namespace fakes
