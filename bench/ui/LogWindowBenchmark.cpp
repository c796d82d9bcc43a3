// A game writing its log as fast as it can, in batches of 100 lines, to the launcher's log
// window: the time until the last line is in the page's DOM, the time until every line the
// window keeps is (it shows the newest first and builds the older ones above them in the
// frames after), and the longest the game's log thread waited on one batch. Beside it, in the same run, `tail -f` following the same lines
// written to a file, shown in xterm on the same display: the time until its last line is shown.
// The pair is repeated with its order alternated (window first, then xterm first), so neither
// side always runs on a machine the other has just warmed or loaded; a new log window each round.
// Needs a display; without one it runs itself under "xvfb-run -a".
//   quill_bench_log_window [lines] [rounds]

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/VirtualDisplay.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/browser/UiThread.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/RootWindow.h"
#include "launcher/cef_ui/RootWindowManager.h"
#include "tests/launcher/cef_ui/PageScript.h"
#include "tests/launcher/cef_ui/TestGame.h"

// Last: Xlib's macros (RootWindow among them) would clash with the launcher's names.
#include "bench/ui/TerminalTail.h"

namespace {

using Clock = std::chrono::steady_clock;
using Batch = std::vector<LogEntry>;

constexpr std::size_t kBatch = 100;
// The lines the log window keeps.
constexpr std::size_t kKeptLines = 10'000;
constexpr auto kBound = std::chrono::minutes(10);

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What a busy game writes; the last line's message is the one the measurements wait for.
std::vector<Batch> gameOutput(std::size_t lines) {
  std::vector<Batch> batches;
  for (std::size_t i = 0; i < lines; ++i) {
    if (i % kBatch == 0) batches.emplace_back();
    batches.back().emplace_back(LogEntry::Source::Game, LogEntry::Level::Info, "world",
                                "Render thread",
                                "Loaded chunk " + std::to_string(i % 4096) + " of region " +
                                    std::to_string(i / 4096) + ", line " + std::to_string(i),
                                LogEntry::now());
  }
  return batches;
}

struct WindowResult {
  double lastLineMs = -1;   // from the first batch to the last line in the DOM
  double allLinesMs = -1;   // from the first batch to every kept line in the DOM
  double longestWaitMs = 0;  // the longest OnLogEntries call on the game's thread
};

// When a condition on the page's list of lines first held, as the UI thread heard of it.
struct Sighting {
  bool seen = false;
  Clock::time_point at;
};

// Watches the list `log` in the view's page until `condition` (a script expression) holds.
void watchList(browser::WebViewBrowser& view, const std::string& condition, Sighting& sighting) {
  evaluateInPage(view,
                 "const log = document.getElementById('log');"
                 "const holds = () => " + condition + ";"
                 "if (!holds()) await new Promise(resolve => {"
                 "  const watch = new MutationObserver(() => {"
                 "    if (holds()) { watch.disconnect(); resolve(); } });"
                 "  watch.observe(log, {childList: true, subtree: true}); });"
                 "return true;",
                 [&sighting](Json::Value done) {
                   sighting.at = Clock::now();
                   sighting.seen = done.asBool();
                 });
}

// The log window of game instance `gameId`, which has none yet; it is closed again at the end.
WindowResult logWindow(client::RootWindowManager& manager, client::TestGame& game,
                       unsigned int gameId, const std::vector<Batch>& batches) {
  WindowResult result;
  manager.ShowLogWindow(gameId);
  if (!runUntil([&] { return game.consumer(gameId) != nullptr; }, kBound)) return result;
  const std::shared_ptr<client::RootWindow> window = *manager.GetLogWindows().begin();
  browser::WebViewBrowser* view = window->GetWebViewForTesting();
  // The list holds its lines in blocks.
  const std::string last = Json::valueToQuotedString(batches.back().back().message.c_str());
  Sighting lastLine, allLines;
  watchList(*view, "log.lastElementChild?.lastElementChild?.lastChild?.data === " + last, lastLine);
  auto consumer = game.consumer(gameId);
  const Clock::time_point start = Clock::now();
  std::thread writer([&] {
    for (const Batch& batch : batches) {
      const auto before = Clock::now();
      consumer->OnLogEntries(batch);
      result.longestWaitMs = std::max(result.longestWaitMs, msSince(before));
    }
  });
  runUntil([&] { return lastLine.seen; }, kBound);
  writer.join();
  if (lastLine.seen) {
    const std::size_t lines = std::min(kKeptLines, (batches.size() - 1) * kBatch + batches.back().size());
    watchList(*view, "[...log.children].reduce((n, block) => n + block.childElementCount, 0) === " +
                         std::to_string(lines), allLines);
    runUntil([&] { return allLines.seen; }, kBound);
  }
  window->Close(true);
  runUntil([&] { return manager.GetLogWindows().empty(); }, kBound);

  const auto since = [&](const Sighting& s) {
    return s.seen ? std::chrono::duration<double, std::milli>(s.at - start).count() : -1.0;
  };
  result.lastLineMs = since(lastLine);
  result.allLinesMs = since(allLines);
  return result;
}

// The same lines, as text, appended to a file that `tail -f` in xterm follows; `scratch` is a new
// directory, so no earlier round's terminal is mistaken for this one's.
double terminal(const std::filesystem::path& scratch, const std::vector<Batch>& batches) {
  std::filesystem::create_directory(scratch);
  const std::filesystem::path file = scratch / "game.log";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  bench::TerminalTail tail(file, scratch);
  if (!tail.started()) {
    close(fd);
    return -1;
  }
  const std::string marker = "quill-bench-last-line-" + std::to_string(getpid());
  std::vector<std::string> chunks;
  for (const Batch& batch : batches) {
    std::string chunk;
    for (const LogEntry& entry : batch) chunk += entry.toString() + "\n";
    chunks.push_back(std::move(chunk));
  }
  chunks.back().insert(chunks.back().size() - 1, bench::TerminalTail::titleEscape(marker));
  const auto start = Clock::now();
  bool written = true;
  for (const std::string& chunk : chunks) {
    written = written && write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
  }
  close(fd);
  const bool shown = written && tail.waitForTitle(marker, kBound);
  return shown ? msSince(start) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::ensureDisplay(argc, argv)) return 1;
  setenv("NO_AT_BRIDGE", "1", 0);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  const std::size_t lines = argc > 1 ? std::max(1L, std::atol(argv[1])) : 200'000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;

  std::string pattern = (std::filesystem::temp_directory_path() / "quill-bench-XXXXXX").string();
  const std::string home = mkdtemp(pattern.data());
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                           "XDG_RUNTIME_DIR"}) {
    setenv(name, home.c_str(), 1);
  }
  const std::vector<Batch> batches = gameOutput(lines);

  browser::UiThread::bind();
  varnok::filesystem::posix_filesystem fs;
  client::LauncherCore core;
  auto game = std::make_shared<client::TestGame>();
  client::TestGame::attachTo(core, game);
  auto context = std::make_shared<client::MainContext>(core, fs);
  browser::Engine::Settings settings;
  settings.extensionDirectory = browser::Engine::defaultExtensionDirectory();
  settings.extensionData = {{"bridgeOrigin", browser::Value("varnok://launcher/")}};
  settings.scheme = "varnok";
  if (!context->Initialize(settings)) {
    std::fprintf(stderr, "the engine could not start\n");
    return 1;
  }
  std::printf("%zu lines in batches of %zu, %d rounds\n", lines, kBatch, rounds);
  std::vector<double> ratios;
  bool failed = false;
  for (int round = 0; round < rounds && !failed; ++round) {
    WindowResult window;
    double tailMs = -1;
    const std::function<void()> runWindow = [&] {
      window = logWindow(*context->GetRootWindowManager(), *game, round + 1, batches);
    };
    const std::function<void()> runTail = [&] { tailMs = terminal(std::filesystem::path(home) / std::to_string(round), batches); };
    const bool windowFirst = round % 2 == 0;
    (windowFirst ? runWindow : runTail)();
    (windowFirst ? runTail : runWindow)();
    if (window.lastLineMs < 0 || window.allLinesMs < 0 || tailMs < 0) {
      std::fprintf(stderr, "%s\n", window.lastLineMs < 0  ? "the log window never showed the last line"
                                  : window.allLinesMs < 0 ? "the log window never held every kept line"
                                                          : "xterm never showed the last line");
      failed = true;
      break;
    }
    ratios.push_back(window.lastLineMs / tailMs);
    std::printf("round %d (%s first): log window %.0f ms (every kept line %.0f ms; longest wait of "
                "the game's log thread on one batch %.3f ms), tail -f in xterm %.0f ms, ratio %.2f\n",
                round + 1, windowFirst ? "window" : "xterm", window.lastLineMs, window.allLinesMs,
                window.longestWaitMs, tailMs, ratios.back());
  }
  context->Shutdown();
  std::filesystem::remove_all(home);
  if (failed) return 1;
  std::sort(ratios.begin(), ratios.end());
  std::printf("ratio (log window / xterm): median %.2f, lowest %.2f, highest %.2f\n",
              ratios[ratios.size() / 2], ratios.front(), ratios.back());
  return 0;
}
