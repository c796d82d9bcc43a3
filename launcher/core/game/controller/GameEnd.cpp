/*
 * Works out a finished run's new state and telemetry without changing the instance or the model:
 * the shared fields come first, then crash data is tested before the model's record, so a
 * LaunchFailed record with crash data still ends as Crashed.
 */
#include "launcher/core/game/controller/GameEnd.h"

#include <chrono>
#include <string>

#include "launcher/core/game/starter/QuillmereInstance.h"

namespace quillmere_java {
namespace {

// Matched as a plain substring, so the report's text alone decides between the two crash reasons.
constexpr const char* kNativeCrashMarker = "A fatal error has been detected by the Java Runtime Environment";

}  // namespace

GameEnd describeGameEnd(const QuillmereInstance& instance, const model::CrashData* crash,
                        std::optional<model::GameInstanceState> current) {
  GameEnd end{model::GameInstanceState::Ended, Json::Value(Json::objectValue)};
  Json::Value& data = end.telemetry;
  data["game_version"] = instance.versionId;
  data["vanilla"] = instance.vanilla;
  // Integer division drops the fraction: 59,900,000,000 ns gives 59.
  data["session_length_seconds"] = static_cast<Json::Int64>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(instance.endTime - instance.startTime).count() /
      1000000000);
  if (crash) {
    end.state = model::GameInstanceState::Crashed;
    data["exit_code"] = crash->exitCode;
    data["stop_reason"] =
        crash->crashReport.find(kNativeCrashMarker) != std::string::npos ? "native_crash" : "crash";
  } else if (current == model::GameInstanceState::LaunchFailed) {
    data["stop_reason"] = "launch_failed";
  } else {
    data["exit_code"] = 0;
    data["stop_reason"] = "exit";
  }
  return end;
}

}  // namespace quillmere_java
