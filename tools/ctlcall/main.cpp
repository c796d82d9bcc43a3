// Calls launcher controller methods by name against a work directory, as the page would, and
// prints each answer as JSON: {"success": bool, "result": text, "error": {...}}.
//
//   quill-ctlcall --workDir W --list [--worker]
//   quill-ctlcall --workDir W call setChannel '{"value":"beta"}'

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cxxopts.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/src/build/BuildInfo.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/logging/LogSystem.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/controller/MethodCallRunner.h"
#include "launcher/core/controller/MethodInfo.h"
#include "launcher/core/controller/ProductManager.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/model/Versions.h"

namespace {

// The "error" member is an object even when the answer has no error, so a reader can index it
// without checking first: a success prints "error":{}, a failure prints errorCode, errorMessage
// and an errorData object that is itself {} when there are no details.
std::string answerJson(const controller::MethodAnswer& answer) {
  Json::Value out(Json::objectValue);
  out["success"] = answer.success;
  out["result"] = answer.result;
  out["error"] = Json::Value(Json::objectValue);
  if (answer.error) {
    out["error"]["errorCode"] = std::string(answer.error->errorCodeName());
    out["error"]["errorMessage"] = answer.error->errorMessage;
    out["error"]["errorData"] = Json::Value(Json::objectValue);
    for (const auto& [key, value] : answer.error->errorData)
      out["error"]["errorData"][key] = value;
  }
  // An empty indentation makes the writer put the whole value on one line, so one call gives one
  // line on standard output.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, out);
}

}  // namespace

int main(int argc, char** argv) {
  cxxopts::Options options("quill-ctlcall", "Calls launcher controller methods by name");
  options.positional_help("call <method> [<parameters JSON>]");
  options.add_options()
      ("workDir", "Work directory of the launcher", cxxopts::value<std::string>())
      ("list", "List the method names")
      ("worker", "With --list: only the methods that run on a worker")
      ("updateManifestUrl",
       "Launcher manifest address, as the bootstrapper hands it over (default: the build's)",
       cxxopts::value<std::string>()->default_value(buildInfo().updateManifestUrl))
      ("verbose", "Write the launcher's log records to standard error")
      ("action", "", cxxopts::value<std::string>()->default_value(""))
      ("method", "", cxxopts::value<std::string>()->default_value(""))
      ("parameters", "", cxxopts::value<std::string>()->default_value("{}"))
      ("h,help", "Show this");
  // Separate positionals: a list option would split the JSON text at its commas.
  options.parse_positional({"action", "method", "parameters"});
  // Declared outside the try block because everything below reads it.
  cxxopts::ParseResult parsed;
  try {
    parsed = options.parse(argc, argv);
  } catch (const cxxopts::exceptions::exception& e) {
    std::cerr << e.what() << "\n" << options.help() << std::endl;
    return 2;
  }
  const bool list = parsed.count("list") != 0;
  const std::string method = parsed["method"].as<std::string>();
  const bool call = parsed["action"].as<std::string>() == "call" && !method.empty();
  // Exactly one of the two modes must be chosen, which is what list == call rejects. With neither,
  // both are false; with --list and a complete call, both are true. "call" without a method name
  // leaves call false, so it also ends in the help text. workDir has no default, so reading it
  // further down would throw without this check.
  if (parsed.count("help") || parsed.count("workDir") == 0 || list == call) {
    std::cerr << options.help() << std::endl;
    // Status 2 means wrong usage, and 1 is kept for a run that began and failed.
    return parsed.count("help") ? 0 : 2;
  }

  // The sink is installed with or without --verbose; without it the records are dropped. With it
  // they go to standard error, so standard output carries just the names or the JSON answer.
  installLogSink([verbose = parsed.count("verbose") != 0](std::string_view record) {
    if (verbose)
      std::cerr << record << std::endl;
  });
  model::registerModelTypes();
  {
    // As start-up does: the update check compares with the running launcher's version.
    model::Versions::WriteAccess versions;
    // The braces around this end the write access before the controllers below are created.
    versions.get().core.name = buildInfo().version;
  }
  varnok::filesystem::posix_filesystem filesystem;
  const auto workDir = varnok::filesystem::path::from_native_string(
      parsed["workDir"].as<std::string>());
  std::error_code ec;
  if (!filesystem.create_directories(workDir, ec)) {
    std::cerr << "quill-ctlcall: cannot create the work directory: " << ec.message() << std::endl;
    return 1;
  }
  // A failed load is reported but does not end the run, unlike a work directory that cannot be
  // created.
  if (!varnok::net::CurlApi::load())
    std::cerr << "quill-ctlcall: libcurl could not be loaded; requests will fail" << std::endl;
  // This is a static setting, made before the controller exists and starts. The text belongs to
  // parsed, which lives until main returns, so the pointer outlasts this call.
  controller::LauncherController::setUpdateManifestUrl(
      parsed["updateManifestUrl"].as<std::string>().c_str());

  // One queue serves both the product manager and the launcher controller.
  auto netQueue = std::make_shared<varnok::net::NetQueue>();
  auto products = std::make_shared<controller::ProductManager>(filesystem, netQueue, nullptr,
                                                               workDir);
  auto launcher = std::make_shared<controller::LauncherController>(
      filesystem, workDir, std::nullopt, std::nullopt, products, netQueue, nullptr, nullptr, true);
  // Both branches below look methods up in the controller, so registration has to come before
  // them.
  launcher->registerMethods();
  launcher->start();

  int status = 0;
  if (list) {
    std::vector<std::string> names;
    for (const auto& method : launcher->getMethods()) {
      // --worker narrows the list and has no effect on a call.
      if (!parsed.count("worker") || method->runsOnWorker())
        names.push_back(method->name);
    }
    // Sorting makes the output independent of the order of registration.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
      std::cout << name << "\n";
  } else {
    // The parameters are handed on as raw text, "{}" when the argument is left out; nothing here
    // parses them.
    const controller::MethodAnswer answer = controller::runMethodCall(
        launcher->findMethod(method), method, parsed["parameters"].as<std::string>());
    std::cout << answerJson(answer) << std::endl;
    // A method that answers with success false still has its JSON printed, and the status becomes
    // 1.
    status = answer.success ? 0 : 1;
  }
  launcher->shutdown();
  return status;
}
