#include "launcher/core/controller/MethodCall.h"

#include <utility>

#include "common/src/reflection/TypeDetails.h"

namespace controller {
namespace {

// A held struct as the invoker sees it: through the struct's own view of its reflected base.
reflection::ReflectedStruct* asStruct(const std::optional<TypedValueHolder>& holder) {
  if (!holder)
    return nullptr;
  return &holder->type().detailAs<reflection::StructTypeInfo>().asReflectedStruct(
      holder->object());
}

}  // namespace

MethodCall::MethodCall(std::shared_ptr<const MethodInfo> method) : method_(std::move(method)) {
  if (method_->hasParameters())
    parameters_.emplace(*method_->parameterType);
  if (method_->hasResult())
    result_.emplace(*method_->resultType);
}

void* MethodCall::parameters() const {
  return parameters_ ? parameters_->object() : nullptr;
}

void* MethodCall::result() const {
  return result_ ? result_->object() : nullptr;
}

void MethodCall::invoke(const std::stop_token& stop) {
  method_->invoker(asStruct(parameters_), asStruct(result_), error_, stop);
}

}  // namespace controller
