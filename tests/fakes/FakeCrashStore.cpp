/*
 * Accepts crash events over HTTP and lets a test read back what arrived. The constructor hooks two
 * routes into a given or owned server. A POST goes to the secret ledger and the listener first,
 * then through routes_, where a scripted answer can take the place of the one store() builds.
 * bodies() and received() both read the posts kept by routes_, while mutex_ covers only the
 * listener.
 */
#include "tests/fakes/FakeCrashStore.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "tests/fakes/SecretLedger.h"

namespace fakes {

namespace {

// Text that does not parse comes back as a JSON string, so a malformed body still appears in
// received().
Json::Value parsed(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr))
    return Json::Value(text);
  return value;
}

}  // namespace

FakeCrashStore::FakeCrashStore() : FakeCrashStore(Options{}) {}

FakeCrashStore::FakeCrashStore(Options options)
    : ownServer_(options.server ? nullptr : std::make_unique<FakeHttpService>()),
      server_(options.server ? options.server : ownServer_.get()),
      projectId_(std::move(options.projectId)) {
  server_->route("POST", storePath(), [this](const FakeRequest& request) {
    SecretLedger::instance().recordSentText(request.body);
    std::function<void(const std::string&)> listener;
    {
      // Copying under the lock and calling after its release lets the listener itself call
      // onReceived() without deadlocking on mutex_.
      std::lock_guard lock(mutex_);
      listener = listener_;
    }
    if (listener)
      listener(request.body);
    return routes_.handle(Route::Store, request, [&] { return store(request); });
  });
  server_->route("GET", "/received", [this](const FakeRequest& request) {
    return routes_.handle(Route::Received, request, [&] { return received(); });
  });
}

std::string FakeCrashStore::host() const {
  return "127.0.0.1:" + std::to_string(server_->port());
}

std::vector<std::string> FakeCrashStore::bodies() const {
  std::vector<std::string> out;
  for (const FakeRequest& post : posts())
    out.push_back(post.body);
  return out;
}

void FakeCrashStore::onReceived(std::function<void(const std::string& body)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

FakeResponse FakeCrashStore::store(const FakeRequest& request) {
  Json::Value answer(Json::objectValue);
  const Json::Value event = parsed(request.body);
  // JsonCpp throws on a key lookup in an array or string, hence the isObject() check:
  // {"event_id":"ab"} gives {"id":"ab"}, an array gives an empty id.
  answer["id"] = event.isObject() ? event.get("event_id", "").asString() : std::string();
  auto response = FakeResponse::text(Json::writeString(Json::StreamWriterBuilder(), answer));
  response.contentType = "application/json";
  return response;
}

FakeResponse FakeCrashStore::received() const {
  Json::Value all(Json::arrayValue);
  for (const std::string& body : bodies())
    all.append(parsed(body));
  auto response = FakeResponse::text(Json::writeString(Json::StreamWriterBuilder(), all));
  response.contentType = "application/json";
  return response;
}

}  // namespace fakes
