#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "common/src/filesystem/path.h"

namespace varnok::filesystem {
class base_filesystem;
}

namespace quillmere_java {

// What the game prints when it has saved its crash report, followed by the report's path.
inline constexpr std::string_view kGameCrashMarker =
    "#@!@# Game crashed! Crash report saved to: #@!@# ";
// What the Java runtime prints when it dies of a fatal error, across a line break.
inline constexpr std::string_view kRuntimeCrashMarker =
    "# An error report file with more information is saved as:\n# ";
// The largest crash report taken into the crash data.
inline constexpr std::size_t kMaxCrashReportBytes = std::size_t{8} << 20;

// A crash report named in the game's output: its file and its text (scrubbed of the known
// secrets), each possibly empty.
struct CrashReport {
  varnok::filesystem::path file;
  std::string report;
};

// True for a report file whose extension is exactly ".log" or ".txt".
[[nodiscard]] bool isCrashReportFormat(const varnok::filesystem::path& file);

// Whether `line` holds `marker`; if so, `file` becomes the trimmed path that follows it up to
// the next line feed (a relative one taken from `gameDirectory`, where the game runs), and, for
// a file of a report format that is a regular file of at most kMaxCrashReportBytes inside
// `gameDirectory` (not through a link out of it), `report` its scrubbed text. A file outside
// (or any file, without a game directory) is not read and leaves `file` empty, with a Warning;
// a file that cannot be read is logged and reported, and leaves `report` as it was.
bool findCrashReport(varnok::filesystem::base_filesystem& filesystem,
                     const varnok::filesystem::path& gameDirectory,
                     const std::string& line,
                     std::string_view marker,
                     std::string& report,
                     varnok::filesystem::path& file);

// The first crash report the output lines name, oldest first: in each line the game's marker,
// then the runtime's, then the runtime's across this line and the next (the plain output keeps
// its two lines apart). Nothing found: both empty.
[[nodiscard]] CrashReport searchCrashReport(varnok::filesystem::base_filesystem& filesystem,
                                            const varnok::filesystem::path& gameDirectory,
                                            const std::deque<std::string>& lines);

}  // namespace quillmere_java
