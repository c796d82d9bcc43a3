#pragma once

#include <future>
#include <utility>

namespace controller::detail {

// Hands `value` to the waiter; a second hand-over is dropped, so that a completion called again
// never throws on the task-queue worker.
template <class T>
void fulfil(std::promise<T>& promise, T value) {
  try {
    promise.set_value(std::move(value));
  } catch (const std::future_error&) {
  }
}

// What the future holds, or `broken` when its promise went without a value (a dropped callback,
// a shutdown race): the waiter sees a failure, never an exception.
template <class T>
T settle(std::future<T>& future, T broken) {
  try {
    return future.get();
  } catch (const std::future_error&) {
    return broken;
  }
}

template <class T>
std::future<T> readyFuture(T value) {
  std::promise<T> promise;
  promise.set_value(std::move(value));
  return promise.get_future();
}

}  // namespace controller::detail
