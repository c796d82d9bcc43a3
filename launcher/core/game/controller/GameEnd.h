#pragma once

#include <optional>

#include <json/value.h>

#include "launcher/core/model/GameInstances.h"

namespace quillmere_java {

struct QuillmereInstance;

// What the end of a handed-over game records: the game instance's new state and the data of the
// "java_stopped" event.
struct GameEnd {
  model::GameInstanceState state;
  Json::Value telemetry;
};

// The end of `instance` (its start and end times set) with its crash data, if any, while the
// model's record is in `current` (none when the record has gone). Crash data makes it Crashed
// with the crash's exit code ("native_crash" for a Java runtime's fatal error, else "crash"); a
// record in LaunchFailed becomes Ended with "launch_failed" and no exit code; anything else is
// a normal end, Ended with 0 and "exit". The session length is in whole seconds, truncated.
GameEnd describeGameEnd(const QuillmereInstance& instance, const model::CrashData* crash,
                        std::optional<model::GameInstanceState> current);

}  // namespace quillmere_java
