/*
 * Takes in the store's answer to one event post and turns a rate-limit answer into a shared
 * deadline. onAttemptStart() empties the body, onData() collects it, and finalize() parses it on
 * success or looks at the status otherwise. PostState carries the deadline between posts:
 * finalize() writes it and backingOff() reads it, so one refused post also affects answers still
 * arriving for others.
 */
#include "common/src/utils/SentryHandler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "common/src/logging/LogStatements.h"
#include "common/src/net/NetRequest.h"
#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/JsonErrors.h"
#include "common/src/reflection/ReflectedField.h"
#include "common/src/reflection/ReflectedStruct.h"

namespace sentry {

namespace details {

// The store's answer to a post: the id it gave the event. Nothing reads it after parsing.
struct PostResponseBody : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(PostResponseBody);
  std::string id;
  QUILL_FIELD(id);
};

}  // namespace details

std::int64_t systemWallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An empty clock is replaced here, because calling an empty std::function would throw in
// backingOff().
PostState::PostState(WallClock wallClock)
    : clock(wallClock ? std::move(wallClock) : WallClock(&systemWallClockMs)) {}

bool PostState::backingOff() const {
  // The deadline itself still counts: with a deadline of 5000, clock 5000 gives true and 5001
  // false.
  return deadlineMs.load() >= clock();
}

std::int64_t backOffSeconds(const std::string& retryAfter) {
  const double read = std::strtod(retryAfter.c_str(), nullptr);
  // Catches "inf" and "nan", and also "1e999", which overflows to infinity and so gives the
  // default, not the maximum.
  if (!std::isfinite(read))
    return kDefaultBackOffSeconds;
  const double limit = static_cast<double>(kMaxBackOffSeconds);
  // Clamping comes before the cast because converting an out-of-range double is undefined. "2.5"
  // gives 3, "-2.5" gives -2 and "100000" gives 86400.
  return static_cast<std::int64_t>(std::trunc(std::clamp(read + 0.5, -limit, limit)));
}

}  // namespace sentry

SentryHandler::SentryHandler(std::shared_ptr<sentry::PostState> state) : state_(std::move(state)) {}

void SentryHandler::onAttemptStart(varnok::net::NetRequest*) {
  state_->worker.store(std::this_thread::get_id());
  // Bytes left from an earlier attempt would otherwise be parsed together with this one's.
  body_.clear();
}

std::int32_t SentryHandler::onData(varnok::net::NetRequest* request, const char* data, std::size_t length) {
  if (state_->backingOff())
    request->cancelled.store(1);
  body_.append(data, length);
  return 0;
}

varnok::net::NetHandler::FinishAction SentryHandler::finalize(varnok::net::NetRequest* request) {
  using varnok::net::NetResult;
  const std::int32_t status = request->error.status;
  if (request->error.result == NetResult::Success) {
    reflection::JsonErrors errors([&] { return request->addressForLog(); });
    sentry::details::PostResponseBody answer;
    Json::Value parsed = reflection::parseJson(body_.data(), body_.size(), errors);
    reflection::fromJson(answer, parsed, errors);
    bool failed = false;
    for (const auto& [path, message] : errors.errors()) {
      // Keys the record lacks only warn, so the answer may hold more than the id; other messages
      // fail the post.
      if (message == "Unknown key") {
        QUILL_LOG(Warning) << path << ": " << message;
      } else {
        failed = true;
        QUILL_LOG(Error) << path << ": " << message;
      }
    }
    if (!failed)
      return FinishAction::finalized;
    QUILL_LOG(Error) << "Deserialization failed";
    return FinishAction::failed;
  }
  if (status == 413) {
    QUILL_LOG(Error) << "Payload too large response.";
  } else if (status == 429 || status == 503) {
    std::int64_t seconds = sentry::kDefaultBackOffSeconds;
    const auto header = request->error.headers.find("retry-after");  // names compare in any case
    if (header != request->error.headers.end() && !header->second.empty())
      seconds = sentry::backOffSeconds(header->second);
    // Replaces any earlier deadline, even a later one. At clock 1000000, "120" gives 1120000.
    state_->deadlineMs.store(state_->clock() + seconds * 1000);
    QUILL_LOG(Info) << "Rate limiting activated (" << status << "). Instructed to back off for "
                    << seconds << " seconds.";
  } else {
    QUILL_LOG(Error) << status << " " << request->error.message;
  }
  return FinishAction::failed;
}
