/*
 * Registers a POST handler that records the request body in the secret ledger, then passes the
 * request to the scripted routes with a default OK answer.
 */
#include "tests/fakes/FakeTelemetryEvents.h"

#include <json/value.h>
#include <json/writer.h>

#include "tests/fakes/SecretLedger.h"

namespace fakes {

FakeTelemetryEvents::FakeTelemetryEvents(FakeHttpService& server) {
  // The handler captures this, so this object must outlive the server's last call to it.
  server.route("POST", "/events", [this](const FakeRequest& request) {
    SecretLedger::instance().recordSentText(request.body);
    return routes_.handle(Route::Events, request, [] { return statusAnswer("OK"); });
  });
}

FakeResponse FakeTelemetryEvents::statusAnswer(const std::string& status) {
  Json::Value body(Json::objectValue);
  body["status"] = status;
  auto response = FakeResponse::text(Json::writeString(Json::StreamWriterBuilder(), body));
  response.contentType = "application/json";
  return response;
}

}  // namespace fakes
