#include "launcher/core/controller/MethodCallRunner.h"

#include <json/writer.h>

#include <exception>
#include <memory>

#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonConversion.h"
#include "launcher/core/controller/MethodCall.h"

namespace controller {
namespace {

MethodAnswer failure(MethodError error) {
  return MethodAnswer{false, {}, std::move(error)};
}

// Reads the parameter text into the call's parameter object; false (logged) when it does not
// read cleanly. An unknown key fails the call too: the page must not think a setting it
// misspelled was applied.
bool readParameters(MethodCall& call, const std::string& name, const std::string& text) {
  reflection::JsonErrors errors([&name] { return name; });
  reflection::fromJsonText(*call.method().parameterType, call.parameters(), text.data(),
                           text.size(), errors);
  for (const auto& [path, message] : errors.errors())
    QUILL_LOG(Warning) << "Parameters of " << name << ": " << path << ": " << message;
  return !errors.hasErrors();
}

std::string resultText(const MethodCall& call) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder,
                           reflection::toJson(*call.method().resultType, call.result()));
}

}  // namespace

MethodAnswer runMethodCall(std::shared_ptr<const MethodInfo> method, const std::string& name,
                           const std::string& parameters) {
  if (!method) {
    return failure(MethodError(MethodErrorCodes::MISSING_CONTROLLER_METHOD,
                               "Controller Method \"" + name + "\" does not exist"));
  }
  try {
    MethodCall call(std::move(method));
    if (call.hasParameters() && !readParameters(call, name, parameters)) {
      return failure(MethodError(MethodErrorCodes::FAILED_TO_PARSE_PARAMS,
                                 "Failed to parse parameters to run method '" + name + "'"));
    }
    call.invoke();
    if (call.hasError())
      return failure(call.getError());
    return MethodAnswer{true, call.hasResult() ? resultText(call) : std::string(), {}};
  } catch (const std::exception& e) {
    QUILL_LOG_REPORT(Error) << "Controller method " << name << " failed: " << e.what();
    return failure(MethodError(MethodErrorCodes::UNDEFINED,
                               "Controller method '" + name + "' failed: " + e.what()));
  } catch (...) {
    QUILL_LOG_REPORT(Error) << "Controller method " << name << " failed";
    return failure(MethodError(MethodErrorCodes::UNDEFINED,
                               "Controller method '" + name + "' failed"));
  }
}

}  // namespace controller
