#pragma once

#include <functional>
#include <string>
#include <vector>

namespace browser {

class Browser;

// A native file chooser for a page: open one file, several files, a folder, or save a file.
// Runs on the UI thread; the dialog does not block it, and `done` runs there once, when the
// dialog closes, with the filter in force then and the chosen paths in the dialog's order
// (none when it was cancelled).
class FileDialog {
 public:
  enum class Mode { Open = 0, OpenMultiple = 1, OpenFolder = 2, Save = 3 };
  struct Request {
    Mode mode = Mode::Open;
    std::string title;
    // A file or folder to start at; may be empty.
    std::string defaultPath;
    // In order: ".ext", "type/*" (a MIME type), or "Description|.a;.b".
    std::vector<std::string> filters;
    int selectedFilter = 0;
  };
  using Done = std::function<void(int selectedFilter, std::vector<std::string> paths)>;
  using Runner = std::function<void(Browser& browser, const Request& request, Done done)>;

  // One filter as the chooser shows it. Pure.
  struct Filter {
    std::string name;
    std::vector<std::string> patterns;   // "*.ext"
    std::vector<std::string> mimeTypes;  // "image/*"
  };
  static Filter parseFilter(const std::string& filter);
  // The folder a folder chooser opens in: `path` when it is an absolute path of a folder that
  // exists, else the home folder.
  static std::string startFolder(const std::string& path);

  // Opens the dialog over `browser`'s window (the toolkit's chooser, or the runner in force).
  static void run(Browser& browser, const Request& request, Done done);

  // Replaces the toolkit's chooser by `runner` (an empty one restores it); the previous one.
  static Runner setRunnerForTesting(Runner runner);
};

}  // namespace browser
