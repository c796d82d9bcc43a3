#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The launcher's command line, read in every kind of process: the arguments come from the
// process's own command line, and the six launcher options are picked out of them; every other
// argument (the browser framework's switches among them) passes unharmed. Pure apart from the
// help text on standard output and the current directory; callable from any thread.

// The option values that the start-up sequence takes from the command line.
struct LauncherOptions {
  std::string workDirectory;   // "workDir": kept as the caller set it when absent
  std::string lockDirectory;   // "lockDir": likewise
  std::string configuration;   // "config": likewise
  bool disableGPU = false;     // "disableGPU" present
  bool debugGPU = false;       // "debugGPU" present
};

// A command line the option table rejects: a text option without its value, or a flag given a
// value that is not a boolean. what() is the parser's message.
class CommandLineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The exit code of a run stopped by a bad command line.
constexpr int kBadCommandLineExitCode = 2;

// The process's arguments without the program name, from /proc/self/cmdline; the count and
// vector handed in are used only when that cannot be read. Empty when there are none.
std::vector<std::string> getCommandLineArguments(int argc, const char* const* argv);

// Fills `options` from `arguments`. False means stop: "help" was given (not as "false"), the help text has been
// written to standard output and `options` is unchanged. Throws CommandLineError for a
// command line the option table rejects.
bool parseLauncherOptions(LauncherOptions& options, const std::vector<std::string>& arguments);

// parseLauncherOptions for a run: empty when the run goes on; otherwise the exit code the run
// ends with, 0 after the help, kBadCommandLineExitCode after writing the error and the help
// text to standard error.
std::optional<int> readLauncherOptionsOrExitCode(LauncherOptions& options,
                                                 const std::vector<std::string>& arguments);

// The help text of the option table: the description, "Usage:" and one line per option.
std::string launcherOptionsHelp();

// The work directory a run uses, decided once at start: the "workDir" option, else
// `defaultName` in the current directory, made absolute against the current directory and
// lexically normalised (links are not resolved), so that it means the same folder to every
// program the launcher starts elsewhere. As given when the current directory is unknown.
std::string absoluteWorkDirectory(const std::string& option, const std::string& defaultName);
