/*
 * Answers a GET for feature tags and supports conditional requests through an entity tag. The
 * constructor registers the route on a given or owned server, and routes_ decides between a
 * scripted answer and answer(). setAssignment() and answer() share mutex_, so an answer never
 * mixes the tags of one assignment with the entity tag of another.
 */
#include "tests/fakes/FakeExperimentationService.h"

#include <json/value.h>
#include <json/writer.h>

namespace fakes {

FakeExperimentationService::FakeExperimentationService(FakeHttpService* server)
    : ownServer_(server ? nullptr : std::make_unique<FakeHttpService>()),
      server_(server ? server : ownServer_.get()) {
  server_->route("GET", "/ab", [this](const FakeRequest& request) {
    return routes_.handle(Route::Tags, request, [&] { return answer(request); });
  });
}

void FakeExperimentationService::setAssignment(std::vector<std::string> tags,
                                               std::string entityTag,
                                               std::string etagHeader) {
  std::lock_guard lock(mutex_);
  tags_ = std::move(tags);
  entityTag_ = std::move(entityTag);
  etagHeader_ = std::move(etagHeader);
}

FakeResponse FakeExperimentationService::answer(const FakeRequest& request) const {
  std::lock_guard lock(mutex_);
  // An empty entity tag must not match, or a request without "If-None-Match" would get 304. The
  // tags are not compared, so new tags under an unchanged entity tag still give 304.
  if (!entityTag_.empty() && request.header("If-None-Match") == entityTag_)
    return FakeResponse::text("", 304);
  Json::Value features(Json::arrayValue);
  for (const std::string& tag : tags_)
    features.append(tag);
  Json::Value body(Json::objectValue);
  body["Features"] = features;
  auto response = FakeResponse::text(Json::writeString(Json::StreamWriterBuilder(), body));
  response.contentType = "application/json";
  if (!entityTag_.empty())
    response.headers.emplace_back(etagHeader_, entityTag_);
  return response;
}

}  // namespace fakes
