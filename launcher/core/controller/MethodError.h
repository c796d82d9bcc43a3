#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/core/controller/MethodErrorCodes.h"

namespace controller {

// Why a controller method failed, as the page receives it: the code (by name), a text for logs
// and the page, and extra facts for the page. A plain value.
struct MethodError {
  MethodError() = default;
  MethodError(MethodErrorCodes code, std::string message)
      : errorCode(code), errorMessage(std::move(message)) {}

  // The code's name, "INVALID" for a value without one.
  [[nodiscard]] std::string_view errorCodeName() const;

  MethodErrorCodes errorCode = MethodErrorCodes::UNDEFINED;
  std::string errorMessage;
  std::map<std::string, std::string> errorData;
};

}  // namespace controller
