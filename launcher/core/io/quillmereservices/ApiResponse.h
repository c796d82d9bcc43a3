#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <utility>

namespace io::quillmereservices {

// The outcome of a game-services call. Callers log it as its number, so the values are fixed.
enum class ServiceError : std::int32_t {
  NoError = 0,
  ConnectionFailed = 1,       // no HTTP status at all: time-out, name resolution, refused, ...
  DeserializationFailed = 2,  // a success status whose body is not the expected message
  NotFound = 3,               // 404 answering a GET
  HttpError = 4,              // any other failure status, 404 to POST, PUT and DELETE included
  Unauthorized = 5,           // 401, whatever the method
  TooManyRequests = 6,        // 429, whatever the method
  NotSent = 7,                // no request was sent: no network queue, or the input was refused
};

// A call's result: `value` is present exactly when `error` is NoError. Use the two makers,
// which keep that rule; a default-made response is an unsent one.
template <class T>
struct ApiResponse {
  ServiceError error = ServiceError::NotSent;
  std::optional<T> value;

  static ApiResponse success(T result) {
    ApiResponse response;
    response.error = ServiceError::NoError;
    response.value.emplace(std::move(result));
    return response;
  }
  static ApiResponse failure(ServiceError error) {
    ApiResponse response;
    response.error = error == ServiceError::NoError ? ServiceError::NotSent : error;
    return response;
  }
};

// A future that already holds `response`, for answers that never reach the network.
template <class T>
std::future<ApiResponse<T>> makeReadyResponse(ApiResponse<T> response) {
  std::promise<ApiResponse<T>> promise;
  promise.set_value(std::move(response));
  return promise.get_future();
}

}  // namespace io::quillmereservices
