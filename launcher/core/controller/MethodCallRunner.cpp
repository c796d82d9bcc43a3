#include "launcher/core/controller/MethodCallRunner.h"

#include <json/writer.h>

#include <exception>
#include <memory>

#include "common/src/logging/DeserializationErrors.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonConversion.h"
#include "launcher/core/controller/MethodCall.h"

namespace controller {
namespace {

MethodAnswer failure(MethodError error) {
  return MethodAnswer{false, {}, std::move(error)};
}

// Reads the parameter text into the call's parameter object; false when it does not read
// cleanly. Each problem is logged by its key and never its value; an unknown key is only a
// warning, so a page newer than the launcher still gets its call run.
bool readParameters(MethodCall& call, const std::string& context, const std::string& text) {
  reflection::JsonErrors errors([] { return std::string("parameters"); });
  reflection::fromJsonText(*call.method().parameterType, call.parameters(), text.data(),
                           text.size(), errors);
  return reportDeserializationErrors(errors, context, 1);
}

std::string resultText(const MethodCall& call) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder,
                           reflection::toJson(*call.method().resultType, call.result()));
}

}  // namespace

MethodAnswer runMethodCall(std::shared_ptr<const MethodInfo> method, const std::string& name,
                           const std::string& parameters, const std::stop_token& stop) {
  if (!method) {
    QUILL_LOG_BREADCRUMB(Error, messaging)
        << "Attempting to call unregistered controller method " << name;
    return failure(MethodError(MethodErrorCodes::MISSING_CONTROLLER_METHOD,
                               "Controller Method \"" + name + "\" does not exist"));
  }
  try {
    MethodCall call(std::move(method));
    QUILL_LOG_BREADCRUMB(Info, messaging) << "Running method " << name;
    const std::string context = "Failed to parse parameters to run method '" + name + "'";
    if (call.hasParameters() && !readParameters(call, context, parameters))
      return failure(MethodError(MethodErrorCodes::FAILED_TO_PARSE_PARAMS, context));
    call.invoke(stop);
    if (call.hasError()) {
      // The page may tell the user that the log says more: every failure it gets has its line.
      const MethodError& error = call.getError();
      QUILL_LOG_BREADCRUMB(Warning, messaging) << "Method " << name << " failed: "
                                               << error.errorCodeName() << ": " << error.errorMessage;
      return failure(error);
    }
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
