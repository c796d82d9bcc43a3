#pragma once

#include <string>

namespace platform {

// The facts about the operating system that the launcher reports and that name files and rules:
// what the system calls itself and its version, the processor architecture and the Java layout.
// One process-wide record, detected on first use from uname and /etc/os-release and constant
// afterwards; readable from any thread without a lock. Tests may swap in another record, such as
// the Windows preset whose values the documented examples and tables use.
struct PlatformFacts {
  std::string osName;              // "linux" (the real system), "windows" in the preset
  std::string productName;         // e.g. "Debian GNU/Linux 12 (bookworm)"
  std::string osVersion;           // major and minor version joined by ".", e.g. "6.1"
  std::string architecture;        // "arm64", "x86_64" or "x86"
  std::string javaExecutable;      // the Java launcher below a runtime's home, "/"-separated
  std::string classPathSeparator;  // between the entries of a Java class path
  std::string kernel;              // the kernel as uname names it, e.g. "Linux 6.1.0-18-amd64"
  // Where programs are installed for every user: the environment's "PROGRAMFILES(x86)", else
  // its "PROGRAMFILES"; empty when neither is set (as on an ordinary Linux machine).
  std::string programFilesDirectory;

  // The facts of the machine this process runs on.
  static PlatformFacts detect();
  // A 64-bit Windows 10 machine.
  static PlatformFacts windowsPreset();

  // Product name when the system names none.
  static constexpr const char* kUnknownProductName = "Linux unknown version";
};

// The process-wide record.
const PlatformFacts& platformFacts();

// Replaces the process-wide record and returns the one it replaces. Only while no other thread
// reads it.
PlatformFacts setPlatformFactsForTesting(PlatformFacts facts);

// The architecture name for a uname machine text: "aarch64" and "arm64" give "arm64", "x86_64"
// gives "x86_64", anything else "x86".
std::string architectureFromMachine(const std::string& machine);

// "major.minor" of a kernel release text such as "6.1.0-18-amd64" ("6.1"); a missing number is
// "0", so "5" gives "5.0".
std::string versionFromRelease(const std::string& release);

// The PRETTY_NAME value of an os-release file's text (quotes and escapes removed), or else its
// NAME, or empty when it names neither.
std::string productNameFromOsRelease(const std::string& osRelease);

}  // namespace platform
