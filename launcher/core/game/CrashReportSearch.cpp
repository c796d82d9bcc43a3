#include "launcher/core/game/CrashReportSearch.h"

#include <system_error>

#include "common/src/logging/LogStatements.h"
#include "common/src/text/StringUtils.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/utils/CoreFileUtils.h"

namespace quillmere_java {

bool isCrashReportFormat(const varnok::filesystem::path& file) {
  const std::string extension = file.extension();
  return extension == ".log" || extension == ".txt";
}

bool findCrashReport(varnok::filesystem::base_filesystem& filesystem,
                     const varnok::filesystem::path& gameDirectory,
                     const std::string& line,
                     std::string_view marker,
                     std::string& report,
                     varnok::filesystem::path& file) {
  const std::size_t found = line.find(marker);
  if (found == std::string::npos)
    return false;
  const std::size_t start = found + marker.size();
  const std::size_t end = line.find('\n', start);
  const varnok::filesystem::path named = varnok::filesystem::path::from_native_string(varnok::text::trim(
      std::string_view(line).substr(start, end == std::string::npos ? end : end - start)));
  // The game names the file relative to its own directory, where it runs.
  std::error_code ec;
  file = filesystem.absolute(named, gameDirectory, ec);
  if (ec)
    file = named;
  // The game's output names the file: only a report, and only a bounded regular file, is read
  // (a FIFO or device is refused without waiting on it).
  if (!isCrashReportFormat(file))
    return true;
  // Only the game's own files: nothing outside its directory, nor through a link out of it,
  // becomes crash data that leaves the computer.
  if (gameDirectory.empty() || !filesystem.contains(gameDirectory, file, ec)) {
    QUILL_LOG(Warning) << "Not reading crash report at ####" << file
                       << "####: it is not a file of the game directory";
    file = {};
    return true;
  }
  std::string content;
  if (const std::error_code ec =
          varnok::filesystem::readWholeFile(filesystem, file, content, kMaxCrashReportBytes)) {
    QUILL_LOG(Error) << "Couldn't read crash report at ####" << file << "#### - " << ec.message();
    QUILL_REPORT(Error) << "Failed to read crash report";
    return true;
  }
  report = SentryAPI::sanitize(content);
  return true;
}

CrashReport searchCrashReport(varnok::filesystem::base_filesystem& filesystem,
                              const varnok::filesystem::path& gameDirectory,
                              const std::deque<std::string>& lines) {
  // The runtime's marker without its second line's "# ".
  const std::string_view runtimeFirstLine =
      kRuntimeCrashMarker.substr(0, kRuntimeCrashMarker.find('\n'));
  CrashReport found;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (findCrashReport(filesystem, gameDirectory, line, kGameCrashMarker, found.report, found.file) ||
        findCrashReport(filesystem, gameDirectory, line, kRuntimeCrashMarker, found.report, found.file))
      return found;
    if (i + 1 < lines.size() && line.find(runtimeFirstLine) != std::string::npos &&
        findCrashReport(filesystem, gameDirectory, line + "\n" + lines[i + 1], kRuntimeCrashMarker, found.report,
                        found.file))
      return found;
  }
  return {};
}

}  // namespace quillmere_java
