#pragma once

#include <map>
#include <string>

#include "launcher/browser/ProcessMessage.h"

namespace client {

// The outcome of one controller method as the page receives it.
struct MethodAnswer {
  bool success = true;
  std::string resultJson;    // success: the result JSON (empty for a method without a result)
  std::string errorCode;     // failure: the name of the error code ("INVALID" outside the table)
  std::string errorMessage;
  std::map<std::string, std::string> errorData;

  static MethodAnswer failure(std::string code, std::string message);
};

// "MethodResult": 0 int call id; 1 bool success; 2 string result JSON (empty on failure);
// 3 dictionary, empty on success, else "errorCode", "errorMessage" and "errorData" (string to
// string). Pure.
browser::ProcessMessage buildMethodResult(int callId, const MethodAnswer& answer);

}  // namespace client
