/*
 * Decides whether an executable is a Java runtime by letting it run a small jar and reading the
 * "key=value" text that jar prints. checkJavaRuntime finds the jar, starts the process, waits a
 * bounded time for its exit and hands the collected text to readJavaCheckOutput, which picks out
 * values through lastValue. The process's callbacks and the waiting thread meet in one shared
 * block, a locked string and a promise for the exit. A failure travels as words in the outcome,
 * and unrecognisedJava puts such words into a launch error.
 */
#include "launcher/core/game/starter/JavaRuntimeCheck.h"

#include <atomic>
#include <cctype>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/text/StringUtils.h"
#include "launcher/core/game/launch/LibraryResolution.h"
#include "launcher/core/game/process/Process.h"
#include "launcher/core/model/SystemInfo.h"

namespace quillmere_java {
namespace {

// Milliseconds. Atomic because a test may set it while a check on another thread reads it.
std::atomic<std::int64_t> javaCheckWaitMs{10000};
constexpr std::size_t kMaxCheckOutput = std::size_t{64} << 10;

// The value of the last "key=" line, if any.
std::optional<std::string> lastValue(std::string_view output, std::string_view key) {
  std::optional<std::string> value;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    // A last line without a newline still counts: `end` becomes the size, and the step past it
    // ends the loop.
    if (end == std::string_view::npos)
      end = output.size();
    const std::string line = varnok::text::trim(output.substr(start, end - start));
    // The size test comes first so that line[key.size()] exists. The '=' must follow the key
    // directly, so "java.version.date=x" does not count as "java.version". For "java.version=" the
    // value is present but empty.
    if (line.size() > key.size() && varnok::text::startsWith(line, key) && line[key.size()] == '=')
      value = line.substr(key.size() + 1);
    start = end + 1;
  }
  return value;
}

}  // namespace

void setJavaCheckWaitForTesting(std::chrono::milliseconds wait) {
  javaCheckWaitMs = wait.count();
}

std::optional<JavaRuntime> readJavaCheckOutput(const std::string& output) {
  const std::optional<std::string> version = lastValue(output, "java.version");
  // empty() has to be tested before front(). The cast is needed because isdigit is undefined for
  // negative char values.
  if (!version || version->empty() || !std::isdigit(static_cast<unsigned char>(version->front())))
    return std::nullopt;
  // This computer's word size is the starting value and stays when neither property below settles
  // it.
  JavaRuntime runtime{*version, platformWordSize()};
  const std::string model = lastValue(output, "sun.arch.data.model").value_or("");
  const std::string arch = varnok::text::toLower(lastValue(output, "os.arch").value_or(""));
  // The data model wins over the architecture. Without it, "amd64" and "aarch64" contain "64" and
  // give "64", while "i686" gives "32" by exact match.
  if (model == "64" || model == "32")
    runtime.wordSize = model;
  else if (arch.find("64") != std::string::npos)
    runtime.wordSize = "64";
  else if (arch == "x86" || arch == "i386" || arch == "i686" || arch == "arm" || arch == "ppc")
    runtime.wordSize = "32";
  return runtime;
}

JavaCheckOutcome checkJavaRuntime(varnok::filesystem::base_filesystem& filesystem,
                                  const varnok::filesystem::path& executable) {
  varnok::filesystem::path folder;
  {
    // The block ends the access to the system info before the process is run, so it is not held
    // during the wait.
    model::SystemInfo::WriteAccess info;
    folder = varnok::filesystem::path(info.peek().appDir) / "game";
  }
  const varnok::filesystem::path jar = folder / "JavaCheck.jar";
  std::error_code ec;
  if (filesystem.status(jar, ec).type != varnok::filesystem::file_type::regular) {
    QUILL_LOG(Warning) << "Missing java check : " << jar;
    return {std::nullopt, "the launcher's Java check program is missing, so it cannot be recognised"};
  }

  // Shared with the process's callbacks, which may come after this check has returned.
  struct Shared {
    std::mutex lock;
    std::string output;  // Guarded by lock.
    std::promise<int> exit;
  };
  auto shared = std::make_shared<Shared>();
  // Taken before the process starts, since the wait below needs it whenever the exit callback
  // fires.
  std::future<int> exited = shared->exit.get_future();
  std::shared_ptr<Process> process = Process::create(filesystem, folder, executable, {"-jar", jar.string()});
  std::string error;
  if (!process->redirectOutput(error, [shared](const std::string& chunk) {
        std::lock_guard<std::mutex> held(shared->lock);
        // Appends just what still fits: with 65,000 of 65,536 bytes held, at most 536 more. Once
        // full, the count is 0 and further chunks are dropped.
        shared->output.append(chunk, 0, kMaxCheckOutput - std::min(kMaxCheckOutput, shared->output.size()));
      })) {
    QUILL_LOG(Info) << "Java Version Check Setup Error - " << error;
    return {std::nullopt, "it could not be checked (" + error + ")"};
  }
  if (!process->start(error)) {
    QUILL_LOG(Info) << "Start Process Java Version Check Error - " << error;
    return {std::nullopt, "it could not be started (" + error + ")"};
  }
  // The process is already running here, so a failure must kill it. A promise accepts one value,
  // so the callback may come once at most. The code itself is not looked at afterwards; the
  // printed text alone decides.
  if (!process->setExitCallback([shared](int code) { shared->exit.set_value(code); }, error)) {
    QUILL_LOG(Info) << "Close Java Version Check Setup Error - " << error;
    process->kill();
    return {std::nullopt, "it could not be checked (" + error + ")"};
  }
  if (exited.wait_for(std::chrono::milliseconds(javaCheckWaitMs.load())) != std::future_status::ready) {
    QUILL_LOG(Info) << "Java Check process never came back.";
    process->kill();
    return {std::nullopt, "it did not answer the launcher's Java check in time"};
  }
  process.reset();
  std::string output;
  {
    // Still locked after the exit, because an output callback may be appending at this moment.
    std::lock_guard<std::mutex> held(shared->lock);
    output = shared->output;
  }
  std::optional<JavaRuntime> runtime = readJavaCheckOutput(output);
  if (!runtime) {
    QUILL_LOG(Warning) << "Recieve empty Java Runtime version(s)";
    return {std::nullopt, "it did not tell a Java version when the launcher checked it"};
  }
  QUILL_LOG(Info) << "Java Runtime Version : " << runtime->version << " (" << runtime->wordSize << "-bit)";
  return {std::move(runtime), ""};
}

model::LaunchError unrecognisedJava(const varnok::filesystem::path& executable,
                                    const std::string& failure,
                                    varnok::filesystem::base_filesystem& filesystem) {
  return model::LaunchError(model::LaunchErrors::JAVA_MISSING)
      .setFile(executable, filesystem)
      .addDetails("The installation's Java executable is not a Java runtime: " + failure);
}

}  // namespace quillmere_java
