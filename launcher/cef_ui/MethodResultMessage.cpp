/*
 * Turns the outcome of a controller method into the positional message the page receives, and
 * offers a short way to build a failed outcome.
 */
#include "launcher/cef_ui/MethodResultMessage.h"

namespace client {

MethodAnswer MethodAnswer::failure(std::string code, std::string message) {
  MethodAnswer answer;
  answer.success = false;
  answer.errorCode = std::move(code);
  answer.errorMessage = std::move(message);
  return answer;
}

browser::ProcessMessage buildMethodResult(int callId, const MethodAnswer& answer) {
  browser::DictionaryValue error;
  // On success the dictionary stays empty but is still sent, so the message carries four arguments
  // either way.
  if (!answer.success) {
    browser::DictionaryValue data;
    for (const auto& [key, value] : answer.errorData) data[key] = value;
    error["errorCode"] = answer.errorCode;
    error["errorMessage"] = answer.errorMessage;
    error["errorData"] = std::move(data);
  }
  // A result JSON left in a failed answer is not passed on.
  return browser::ProcessMessage{
      "MethodResult",
      {browser::Value(callId), browser::Value(answer.success),
       browser::Value(answer.success ? answer.resultJson : std::string()),
       browser::Value(std::move(error))}};
}

}  // namespace client
