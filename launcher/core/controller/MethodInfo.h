#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "launcher/core/controller/MethodError.h"

namespace reflection {
struct ReflectedStruct;
struct TypeInfo;
}  // namespace reflection

namespace controller {

// Runs one method: reads `parameters` (null when the method takes none), writes its value into
// `*result` (null when it returns none) on success, or sets `error`. An asynchronous method's
// invoker waits for the method's future until it is ready or `stop` is requested (then it sets
// SHUTTING_DOWN); a token without a stop source waits for as long as the future takes.
using MethodInvoker = std::function<void(const reflection::ReflectedStruct* parameters,
                                         reflection::ReflectedStruct* result,
                                         std::optional<MethodError>& error,
                                         const std::stop_token& stop)>;

// One registered controller method. Immutable after construction and shared between the
// method table and the calls that run it; readable from any thread.
struct MethodInfo {
  MethodInfo(std::string methodName, const reflection::TypeInfo* result,
             const reflection::TypeInfo* parameters, MethodInvoker methodInvoker, bool worker,
             bool isLive = true, bool isAsynchronous = false);

  // Whether the method reads a parameter struct (`parameterType` is not typeInfo<void>).
  [[nodiscard]] bool hasParameters() const;
  // Whether the method writes a result struct (`resultType` is not typeInfo<void>).
  [[nodiscard]] bool hasResult() const;
  // Whether the UI host must run it off its UI thread.
  [[nodiscard]] bool runsOnWorker() const { return runOnWorker; }
  // Whether its answer comes through a future: the caller's thread waits for it, so the UI
  // host gives such a call a waiting thread of its own rather than one of its few workers.
  [[nodiscard]] bool waitsForFuture() const { return asynchronous; }

  const std::string name;
  const reflection::TypeInfo* const resultType;
  const reflection::TypeInfo* const parameterType;
  const MethodInvoker invoker;
  const bool runOnWorker;
  // False for a method whose subsystem is not built yet: every call fails, and the page says so
  // before the user tries.
  const bool live;
  const bool asynchronous;
};

}  // namespace controller
