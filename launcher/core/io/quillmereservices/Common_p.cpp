/*
 * Turns the answer to a game-services request into either a filled message or a ServiceError, and
 * writes the log lines for both. The response handler passes the body of a 2xx answer to
 * deserializeInto, adding logUnreadableBody when that fails, and passes other outcomes to
 * classifyFailure. Log lines about an answer carry its address, status and body size in place of
 * the body.
 */
#include "launcher/core/io/quillmereservices/Common_p.h"

#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/JsonReadErrors.h"
#include "launcher/core/io/quillmereservices/QuillmereServicesApi.h"
#include "launcher/core/io/servicerequests/ServiceRequests.h"

namespace io::quillmereservices {
namespace {

using varnok::net::NetRequest;
using io::servicerequests::bodySize;

// The most error paths one report names; a body of many bad members would make it endless.
constexpr std::size_t kReportedPaths = 16;

// "<address> status <status>, <n> bytes": what log lines say of an answer instead of its body.
std::string answerSummary(const NetRequest& request, const std::string& body) {
  return request.addressForLog() + " status " + std::to_string(request.error.status) + ", " +
         bodySize(body);
}

}  // namespace

const char* methodName(NetRequest::Method method) {
  switch (method) {
    case NetRequest::Method::Get:
      return "GET";
    case NetRequest::Method::Post:
      return "POST";
    case NetRequest::Method::Put:
      return "PUT";
    case NetRequest::Method::Delete:
      return "DELETE";
  }
  // Reached only by a value outside the enumerators; with no default case, a compiler can warn
  // when a new method is not handled.
  return "UNKNOWN";
}

bool deserializeInto(const reflection::TypeInfo& type,
                     void* message,
                     const std::string& body,
                     const NetRequest& request) {
  // Parsing and conversion collect into the same list, so malformed JSON and members of the wrong
  // type are both judged by the loop below.
  reflection::JsonErrors errors([] { return std::string("Deserializing Quillmere Services response"); });
  Json::Value json = reflection::parseJson(body.data(), body.size(), errors);
  reflection::fromJson(type, message, json, errors);
  std::string failedPaths;
  std::size_t failures = 0;
  for (const auto& [path, error] : errors.errors()) {
    if (error == reflection::jsonReadError::unknownKey) {
      QUILL_LOG_BREADCRUMB(Warning, quillmereservices) << path << ": " << error;
      // Skipping the count lets a service add members without making its answers unreadable here.
      continue;
    }
    QUILL_LOG_BREADCRUMB(Error, quillmereservices) << path << ": " << error;
    // The count goes on past the limit while the naming stops: 18 bad members give 16 paths and "
    // and 2 more".
    if (failures++ < kReportedPaths)
      failedPaths += failedPaths.empty() ? path : ", " + path;
  }
  if (failures == 0)
    return true;
  if (failures > kReportedPaths)
    failedPaths += " and " + std::to_string(failures - kReportedPaths) + " more";
  QUILL_LOG_REPORT(Error) << "Failed to parse json: " << answerSummary(request, body)
                          << ", errors at " << failedPaths;
  // The message may be partly filled by now, so callers must not use it.
  return false;
}

ServiceError classifyFailure(const NetRequest& request, const std::string& body) {
  const std::string address = request.addressForLog();
  QUILL_LOG(Error) << "Error while sending request to " << address;
  const char* method = methodName(request.method);
  // Below 200 only an interim answer came (the "100 Continue" to a body sent with "Expect"),
  // which is no response: the request failed without one.
  if (request.error.status < 200) {
    QUILL_LOG(Error) << "Unexpected error while making " << method << " request to " << address
                     << ": Error: " << request.error.message;
    return ServiceError::ConnectionFailed;
  }
  const std::string text = std::string(method) + " request to " + address +
                           " responded with: Response code: " +
                           std::to_string(request.error.status) + " Response body: " +
                           bodySize(body);
  QUILL_LOG(Debug) << text;
  // Only a GET can report NotFound: a 404 to a POST passes all three tests and ends as HttpError.
  if (request.method == NetRequest::Method::Get && request.error.status == 404)
    return ServiceError::NotFound;
  if (request.error.status == 401)
    return ServiceError::Unauthorized;
  if (request.error.status == 429)
    return ServiceError::TooManyRequests;
  // Only the statuses without an error value of their own leave this breadcrumb, a redirect such
  // as 302 among them.
  QUILL_LOG_BREADCRUMB(Error, quillmereservices) << text;
  return ServiceError::HttpError;
}

void logUnreadableBody(const NetRequest& request, const std::string& body) {
  QUILL_LOG_BREADCRUMB(Error, quillmereservices)
      << "Deserialization failed. Response from " << answerSummary(request, body);
}

void logNoNetQueue() {
  QUILL_LOG_BREADCRUMB(Error, network) << "Unable to access QuillmereServices, no available Netqueue";
}

void logServiceError(ServiceError error) {
  // The cast is needed because a scoped enum does not convert to a number by itself.
  QUILL_LOG(Debug) << "Got error " << static_cast<int>(error);
}

ProfileRequestHandler::ProfileRequestHandler() {
  // convert runs only after a 2xx body was read, so failed transfers are not counted here.
  // Capturing this is sound because the handler owns the function.
  convert = [this](QuillmereProfile&& profile, const NetRequest& request) {
    // The client is looked up when the answer arrives, so setServicesApi can follow construction.
    // If it was never set or the client is gone, the profile is still delivered and only the
    // statistic is lost.
    if (const auto api = servicesApi_.lock())
      api->transferStats.record(TransferCategory::Profile, request.error.elapsedMs, true);
    return std::move(profile);
  };
}

}  // namespace io::quillmereservices
