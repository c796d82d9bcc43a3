/*
 * Plays the franchise services for tests: discovery, session start and per-event voting, all as
 * HTTP routes answered from memory. A client trades a minted Xbox token for a session header, and
 * that header's owner then becomes half of the key under which votes are kept. Each handler goes
 * through routes_.handle with a callback that computes the regular answer. Addresses and votes
 * share mutex_, while tokens live in xboxTokens_ and sessions_. A voting path has a route only
 * after openVotingEvent has registered it.
 */
#include "tests/fakes/FakeFranchiseServices.h"

#include <json/reader.h>
#include <json/writer.h>

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

namespace fakes {
namespace {

// Gives a null value for text that does not parse, so callers need no error path: their isObject
// checks turn it into the same refusal as a wrong shape.
Json::Value jsonOf(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
    return Json::Value();
  return value;
}

FakeResponse json(const Json::Value& value, int status = 200) {
  Json::StreamWriterBuilder builder;
  // An empty indentation makes the writer put the whole document on one line.
  builder["indentation"] = "";
  FakeResponse response = FakeResponse::text(Json::writeString(builder, value), status);
  response.contentType = "application/json";
  return response;
}

// Reads root[object][key] as text, or gives an empty string when a level is missing or has another
// type. The order of the checks matters, because jsoncpp allows indexing by name only on an object
// or null.
std::string textAt(const Json::Value& root, const char* object, const char* key) {
  if (!root.isObject() || !root[object].isObject() || !root[object][key].isString())
    return {};
  return root[object][key].asString();
}

}  // namespace

FakeFranchiseServices::FakeFranchiseServices() : FakeFranchiseServices(Options{}) {}

// Member order matters here: ownServer_ is declared before servers_, so its pointer is ready when
// the one-element list is built from it. servers_ therefore holds at least one entry, which
// baseUrl() needs for front().
FakeFranchiseServices::FakeFranchiseServices(Options options)
    : ownServer_(options.servers.empty() ? std::make_unique<FakeHttpService>() : nullptr),
      servers_(options.servers.empty() ? std::vector<FakeHttpService*>{ownServer_.get()}
                                       : options.servers),
      xboxTokens_(options.xboxTokens ? options.xboxTokens : std::make_shared<MintedTokens>()),
      sessionLifetime_(options.sessionLifetime) {
  // Two services times two environments give four entries. They are filled before the first route
  // is registered, since a server handed in may already be taking requests.
  for (const char* service : {"voting", "auth"}) {
    for (const char* environment : {"prod", "stage"})
      serviceUris_[{service, environment}] = baseUrl();
  }
  // Handlers on different servers capture the same object, so votes cast through one server can be
  // read through another.
  for (FakeHttpService* server : servers_) {
    server->route("GET", kProdDiscoveryPath, [this](const FakeRequest& request) {
      return routes_.handle(Route::DiscoveryProd, request, [this] { return discovery("prod"); });
    });
    server->route("GET", kStageDiscoveryPath, [this](const FakeRequest& request) {
      return routes_.handle(Route::DiscoveryStage, request, [this] { return discovery("stage"); });
    });
    server->route("POST", kSessionStartPath, [this](const FakeRequest& request) {
      return routes_.handle(Route::SessionStart, request, [&] { return sessionStart(request); });
    });
  }
}

void FakeFranchiseServices::setServiceUri(const std::string& service,
                                          const std::string& environment,
                                          std::string uri) {
  std::lock_guard<std::mutex> held(mutex_);
  serviceUris_[{service, environment}] = std::move(uri);
}

std::string FakeFranchiseServices::mintXboxToken(const std::string& user,
                                                 std::chrono::seconds lifetime) {
  return xboxTokens_->mint("xbox", user, lifetime);
}

// Shifts the instant by the zone's offset and then formats it as if it were UTC, which keeps
// daylight saving out. One hour east of UTC, ::timezone is -3600, so 17:30:00 UTC becomes
// 18:30:00.
std::string FakeFranchiseServices::validUntilText(std::chrono::system_clock::time_point time) {
  ::tzset();
  // ::timezone is the zone's standard offset west of UTC, whatever the season.
  const std::time_t standard = std::chrono::system_clock::to_time_t(time) - ::timezone;
  std::tm fields{};
  ::gmtime_r(&standard, &fields);
  std::ostringstream out;
  // The classic locale keeps the month abbreviation English whatever global locale the process has
  // set.
  out.imbue(std::locale::classic());
  out << std::put_time(&fields, "%b %d %Y %H:%M:%S");
  return out.str();
}

FakeResponse FakeFranchiseServices::discovery(const std::string& environment) const {
  Json::Value answer(Json::objectValue);
  std::lock_guard<std::mutex> held(mutex_);
  // The map is ordered by service first, so the entries of one environment are not adjacent and
  // the whole map is scanned.
  for (const auto& [key, uri] : serviceUris_) {
    if (key.second == environment)
      answer["result"]["serviceEnvironments"][key.first][environment]["serviceUri"] = uri;
  }
  return json(answer);
}

FakeResponse FakeFranchiseServices::sessionStart(const FakeRequest& request) {
  const Json::Value body = jsonOf(request.body);
  // The title id is checked before the token, so a request lacking both gets 400 rather than 401.
  if (textAt(body, "device", "playFabTitleId").empty())
    return json(Json::Value("missing title id"), 400);
  // Another token type ends up as "no user", and so gets the same 401 as a token without an owner.
  const auto user = textAt(body, "user", "tokenType") == "Xbox"
                        ? xboxTokens_->ownerOf(textAt(body, "user", "token"))
                        : std::nullopt;
  if (!user)
    return json(Json::Value("invalid token"), 401);
  Json::Value answer(Json::objectValue);
  // The session is minted for the Xbox token's owner, which is how readVotes and castVotes get
  // from a header back to the user.
  answer["result"]["authorizationHeader"] = sessions_.mint("session", *user, sessionLifetime_);
  answer["result"]["validUntil"] =
      validUntilText(std::chrono::system_clock::now() + sessionLifetime_);
  return json(answer);
}

void FakeFranchiseServices::openVotingEvent(const std::string& eventId) {
  const std::string path = std::string(kVotingPath) + eventId;
  for (FakeHttpService* server : servers_) {
    // The handler outlives this call, so it holds its own copy of eventId. The inner callback
    // refers to that copy.
    server->route("GET", path, [this, eventId](const FakeRequest& request) {
      return routes_.handle(Route::VotesRead, request, [&] { return readVotes(request, eventId); });
    });
    server->route("POST", path, [this, eventId](const FakeRequest& request) {
      return routes_.handle(Route::VotesCast, request, [&] { return castVotes(request, eventId); });
    });
  }
}

// Writes one entry per (owner, event) pair. Sessions and service addresses are not part of it.
Json::Value FakeFranchiseServices::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Json::Value state(Json::objectValue);
  state["votes"] = Json::arrayValue;
  for (const auto& [key, votes] : votes_) {
    Json::Value entry;
    entry["owner"] = key.first;
    entry["event"] = key.second;
    entry["votes"] = Json::arrayValue;
    for (const std::string& vote : votes)
      entry["votes"].append(vote);
    state["votes"].append(entry);
  }
  return state;
}

void FakeFranchiseServices::restore(const Json::Value& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Entries replace the votes of their own pair and leave other pairs alone. A state without
  // "votes" restores nothing, since a missing member reads as null and iterates zero times.
  for (const Json::Value& entry : state["votes"]) {
    std::vector<std::string> votes;
    for (const Json::Value& vote : entry["votes"])
      votes.push_back(vote.asString());
    votes_[{entry["owner"].asString(), entry["event"].asString()}] = std::move(votes);
  }
}

std::vector<std::string> FakeFranchiseServices::votesOf(const std::string& owner,
                                                        const std::string& eventId) const {
  std::lock_guard<std::mutex> held(mutex_);
  // find rather than operator[], which would insert an empty entry and is not available in a const
  // method.
  const auto it = votes_.find({owner, eventId});
  return it == votes_.end() ? std::vector<std::string>{} : it->second;
}

// Must not hold mutex_ itself: votesOf locks it, and a std::mutex cannot be locked twice by one
// thread. An owner who has not voted gets an empty array, not an error.
FakeResponse FakeFranchiseServices::readVotes(const FakeRequest& request,
                                              const std::string& eventId) const {
  const auto owner = sessions_.ownerOf(request.header("Authorization"));
  if (!owner)
    return json(Json::Value("invalid session"), 401);
  Json::Value answer(Json::objectValue);
  answer["result"] = Json::Value(Json::arrayValue);
  for (const std::string& vote : votesOf(*owner, eventId))
    answer["result"].append(vote);
  return json(answer);
}

FakeResponse FakeFranchiseServices::castVotes(const FakeRequest& request,
                                              const std::string& eventId) {
  const auto owner = sessions_.ownerOf(request.header("Authorization"));
  if (!owner)
    return json(Json::Value("invalid session"), 401);
  const Json::Value body = jsonOf(request.body);
  if (!body.isObject() || !body["votes"].isArray())
    return json(Json::Value("expected votes"), 400);
  std::vector<std::string> votes;
  // The new list is built completely before votes_ is touched, so one element that is not text
  // refuses the whole request and keeps the earlier votes.
  for (const Json::Value& vote : body["votes"]) {
    if (!vote.isString())
      return json(Json::Value("expected texts"), 400);
    votes.push_back(vote.asString());
  }
  std::lock_guard<std::mutex> held(mutex_);
  // Replaces the earlier votes instead of adding to them: casting ["a"] and then ["b"] leaves
  // ["b"]. An empty array clears the list.
  votes_[{*owner, eventId}] = std::move(votes);
  return json(Json::Value(Json::objectValue));
}

}  // namespace fakes
