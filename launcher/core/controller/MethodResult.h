#pragma once

#include <future>
#include <optional>
#include <type_traits>
#include <utility>

#include "launcher/core/controller/MethodError.h"

namespace controller {

// What a controller method answers: its value or its error, exactly one of them (for `void`,
// success is the absence of an error). A synchronous method returns it; an asynchronous one
// returns a future of it.
template <class T>
struct MethodResult {
  MethodResult(T result) : value(std::move(result)) {}
  MethodResult(MethodError failure) : error(std::move(failure)) {}

  [[nodiscard]] bool ok() const { return !error.has_value(); }

  std::optional<MethodError> error;
  std::optional<T> value;
};

template <>
struct MethodResult<void> {
  MethodResult() = default;
  MethodResult(MethodError failure) : error(std::move(failure)) {}

  [[nodiscard]] bool ok() const { return !error.has_value(); }

  std::optional<MethodError> error;
};

// A future that is ready with `result`: an asynchronous method that knows its answer before any
// work starts answers with it.
template <class T>
[[nodiscard]] std::future<MethodResult<T>> makeReadyMethodResult(MethodResult<T> result) {
  std::promise<MethodResult<T>> promise;
  promise.set_value(std::move(result));
  return promise.get_future();
}

}  // namespace controller
