#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include "common/src/reflection/TypedValueHolder.h"
#include "launcher/core/controller/MethodError.h"
#include "launcher/core/controller/MethodInfo.h"

namespace controller {

// One invocation of a controller method: the record it runs (kept alive for the call), a
// default parameter object to fill from JSON, a default result object to write back, and the
// error the invoker sets. Owned by the caller; used on one thread.
class MethodCall {
 public:
  explicit MethodCall(std::shared_ptr<const MethodInfo> method);

  [[nodiscard]] bool hasParameters() const { return parameters_.has_value(); }
  // The parameter object (of the method's parameter type); null when it takes none.
  [[nodiscard]] void* parameters() const;
  [[nodiscard]] bool hasResult() const { return result_.has_value(); }
  // The result object (of the method's result type); null when it returns none.
  [[nodiscard]] void* result() const;

  // Runs the method's invoker; an asynchronous method stops waiting for its future when `stop`
  // is requested. An empty invoker throws std::bad_function_call.
  void invoke(const std::stop_token& stop = {});

  [[nodiscard]] bool hasError() const { return error_.has_value(); }
  [[nodiscard]] MethodError getError() const { return error_.value_or(MethodError()); }

  [[nodiscard]] const MethodInfo& method() const { return *method_; }

 private:
  std::shared_ptr<const MethodInfo> method_;
  std::optional<TypedValueHolder> parameters_;
  std::optional<TypedValueHolder> result_;
  std::optional<MethodError> error_;
};

}  // namespace controller
