#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "launcher/core/controller/MethodError.h"

namespace controller {

struct MethodInfo;

// The answer to one call by name: success with the result's JSON text (empty for a method
// without a result), or the error.
struct MethodAnswer {
  bool success = false;
  std::string result;
  std::optional<MethodError> error;
};

// Runs the method the caller looked up by `name` (findMethod of the controller) with the JSON
// text `parameters`, on the calling thread (the caller chooses the thread by the method's
// worker mark). Every call is answered:
// - no such method (`method` empty): MISSING_CONTROLLER_METHOD
//   `Controller Method "<name>" does not exist`;
// - parameters that do not read into the parameter struct (not JSON, a repeated or an unknown
//   key, a value of the wrong type): FAILED_TO_PARSE_PARAMS
//   "Failed to parse parameters to run method '<name>'", and the method is not run;
// - an exception that escapes the method: UNDEFINED with its text, so no call is left without
//   an answer;
// - an asynchronous method still waiting when `stop` is requested: SHUTTING_DOWN.
// A method without parameters does not read the text.
[[nodiscard]] MethodAnswer runMethodCall(std::shared_ptr<const MethodInfo> method,
                                         const std::string& name,
                                         const std::string& parameters,
                                         const std::stop_token& stop = {});

}  // namespace controller
