#include "launcher/core/controller/MethodError.h"

namespace controller {

std::string_view MethodError::errorCodeName() const {
  return reflection::enumName(errorCode);
}

}  // namespace controller
