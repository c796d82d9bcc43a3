#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/src/filesystem/path.h"
#include "launcher/core/model/LaunchError.h"

namespace varnok::filesystem {
class base_filesystem;
}

namespace quillmere_java {

// What the check program tells of the Java that runs it.
struct JavaRuntime {
  std::string version;   // its "java.version", beginning with a digit
  std::string wordSize;  // "64" or "32", for the natives it loads
};

// A Java executable run with the check program: the runtime it is, or, when it is not
// recognised as one, why, in words.
struct JavaCheckOutcome {
  std::optional<JavaRuntime> runtime;
  std::string failure;
};

// Runs <appDir>/game/JavaCheck.jar with `executable` in that folder and reads the "key=value"
// lines it prints (the first 64 KiB of its output). A Java runtime prints a "java.version" that
// begins with a digit (the last such line counts). Its word size is its "sun.arch.data.model",
// else read from its "os.arch", else this computer's. A missing check program, a program that
// cannot start, prints no version or does not end within the wait (10 s; its child is then
// killed) is not recognised. Blocks the calling thread; any thread.
[[nodiscard]] JavaCheckOutcome checkJavaRuntime(varnok::filesystem::base_filesystem& filesystem,
                                                const varnok::filesystem::path& executable);

// The runtime a check program's output describes, or none without a readable version. Pure.
[[nodiscard]] std::optional<JavaRuntime> readJavaCheckOutput(const std::string& output);

// JAVA_MISSING for `executable`, with the outcome's failure as its details: the launch of a Java
// that is not recognised stops before its program runs as the game.
[[nodiscard]] model::LaunchError unrecognisedJava(const varnok::filesystem::path& executable,
                                                  const std::string& failure,
                                                  varnok::filesystem::base_filesystem& filesystem);

// How long the check waits for its program (tests shorten it).
void setJavaCheckWaitForTesting(std::chrono::milliseconds wait);

}  // namespace quillmere_java
