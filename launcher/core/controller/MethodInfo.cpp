/*
 * Stores what the registration of a controller method says about it and works out, from the two
 * type descriptions, whether the method takes parameters and returns a result.
 */
#include "launcher/core/controller/MethodInfo.h"

#include <utility>

#include "common/src/reflection/TypeInfo.h"

namespace controller {

MethodInfo::MethodInfo(std::string methodName, const reflection::TypeInfo* result,
                       const reflection::TypeInfo* parameters, MethodInvoker methodInvoker,
                       bool worker, bool isLive, bool isAsynchronous)
    : name(std::move(methodName)),
      resultType(result),
      parameterType(parameters),
      invoker(std::move(methodInvoker)),
      runOnWorker(worker),
      live(isLive),
      asynchronous(isAsynchronous) {}

// Dereferenced unchecked: a method without parameters must carry typeInfo<void>, not null.
bool MethodInfo::hasParameters() const {
  return !reflection::describes<void>(*parameterType);
}

bool MethodInfo::hasResult() const {
  return !reflection::describes<void>(*resultType);
}

}  // namespace controller
