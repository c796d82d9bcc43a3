#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/core/controller/MethodErrorCodes.h"
#include "launcher/core/io/xal/XalStatus.h"

namespace controller {

// Why a controller method failed, as the page receives it: the code (by name), a text for logs
// and the page, and extra facts for the page. A plain value.
struct MethodError {
  MethodError() = default;
  MethodError(MethodErrorCodes code, std::string message)
      : errorCode(code), errorMessage(std::move(message)) {}

  // The error of a failed sign-in library call: the status's code (XAL_UNEXPECTED_ERROR for
  // success, the generic failure and any status without one of its own), the message and no
  // data.
  static MethodError fromXalStatus(const std::string& message, io::XalStatus status);

  // The code's name, "INVALID" for a value without one.
  [[nodiscard]] std::string_view errorCodeName() const;

  MethodErrorCodes errorCode = MethodErrorCodes::UNDEFINED;
  std::string errorMessage;
  std::map<std::string, std::string> errorData;
};

}  // namespace controller
