// The page's bridge in the launcher's real main window: the round trip of a method call from the
// page, and the time from a model change in the core to its event in the page, each beside the
// bare round trip of the layer (a script into the page that answers at once on its console), in
// the same run. Every sample is timed with the UI process's clock from the script (or the model
// write) to the page's console line, so the layer's own round trip is in both columns. The kinds
// are interleaved round by round and printed with their spread.
// Needs a display; without one it runs itself under "xvfb-run -a".
//   quill_bench_bridge [calls]

#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/ProcessSample.h"
#include "bench/support/VirtualDisplay.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/logging/LogSystem.h"
#include "launcher/browser/UiThread.h"
#include "launcher/browser/WebViewBrowser.h"
#include "launcher/cef_ui/ControllerCore.h"
#include "launcher/cef_ui/ControllerInterface.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/RootWindowManager.h"
#include "launcher/cef_ui/bridge/BridgeMethod.h"
#include "launcher/core/model/Volumes.h"
#include "tests/launcher/cef_ui/bridge/TestController.h"

namespace {

using Clock = std::chrono::steady_clock;

// The page's answers as the log sees them (any thread): the bare and method lines counted, and
// the round of the latest model value whose event the page saw.
std::atomic<int> bareAnswers{0};
std::atomic<int> methodAnswers{0};
std::atomic<int> eventRound{0};

void countAnswer(std::string_view record) {
  constexpr std::string_view kEvent = "OnConsoleMessage: BENCH event bench-";
  if (record.find("OnConsoleMessage: BENCH bare") != std::string_view::npos) ++bareAnswers;
  if (record.find("OnConsoleMessage: BENCH answer") != std::string_view::npos) ++methodAnswers;
  const std::size_t event = record.find(kEvent);
  if (event != std::string_view::npos) eventRound = std::atoi(std::string(record.substr(event + kEvent.size())).c_str());
}

// Starts one sample and says when its own answer has come: an answer that belongs to no sample
// (the page's first models arrive with events of their own) never ends one.
using Sample = std::function<std::function<bool()>()>;

// A sample that ends with the next of the lines `counter` counts.
std::function<bool()> nextOf(const std::atomic<int>& counter, const std::function<void()>& start) {
  const int before = counter.load();
  start();
  return [&counter, before] { return counter.load() > before; };
}

bool runUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Milliseconds from the start of `sample` until its answer; negative when none came.
double sampleOnce(const Sample& sample) {
  const auto t0 = Clock::now();
  if (!runUntil(sample())) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// `rounds` samples of each kind, one of each per round in an order that turns every round, so
// that a drift of the machine (its times come in two clusters) falls on every kind alike.
std::vector<std::vector<double>> sampleInterleaved(int rounds, const std::vector<Sample>& starts) {
  std::vector<std::vector<double>> ms(starts.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const std::size_t kind = (k + static_cast<std::size_t>(round)) % starts.size();
      const double taken = sampleOnce(starts[kind]);
      if (taken < 0) return ms;
      ms[kind].push_back(taken);
    }
  }
  return ms;
}

void print(const char* what, const std::vector<double>& ms, const std::vector<double>& bare) {
  if (ms.empty() || bare.empty()) {
    std::printf("%-34s no samples\n", what);
    return;
  }
  std::printf("%-34s median %.3f ms (p10-p90 %.3f-%.3f, p99 %.3f)   bare %.3f ms (p10-p90 "
              "%.3f-%.3f, p99 %.3f)   ratio %.2f\n",
              what, bench::median(ms), percentile(ms, 0.1), percentile(ms, 0.9),
              percentile(ms, 0.99), bench::median(bare), percentile(bare, 0.1),
              percentile(bare, 0.9), percentile(bare, 0.99),
              bench::median(ms) / bench::median(bare));
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::ensureDisplay(argc, argv)) return 1;
  setenv("NO_AT_BRIDGE", "1", 0);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

  // A private home and work directory.
  std::string pattern = (std::filesystem::temp_directory_path() / "quill-bench-XXXXXX").string();
  const std::string home = mkdtemp(pattern.data());
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                           "XDG_RUNTIME_DIR"}) {
    setenv(name, home.c_str(), 1);
  }
  installLogSink(countAnswer);

  browser::UiThread::bind();
  varnok::filesystem::posix_filesystem fs;
  auto launcher = makeTestController(fs, home);
  auto context = std::make_shared<client::MainContext>(client::coreOfController(launcher), fs);
  browser::Engine::Settings settings;
  settings.extensionDirectory = browser::Engine::defaultExtensionDirectory();
  settings.extensionData = {
      {"bridgeOrigin", browser::Value("varnok://launcher/")},
      {ui::kMethodTableKey,
       ui::encodeMethodTable(client::ControllerInterface(launcher).methodTable())}};
  settings.scheme = "varnok";
  if (!context->Initialize(settings)) {
    std::fprintf(stderr, "the engine could not start\n");
    return 1;
  }
  auto manager = context->GetRootWindowManager();
  manager->ShowMainWindow();
  if (!runUntil([&] { return manager->rendererReady; })) {
    std::fprintf(stderr, "the page never became ready\n");
    return 1;
  }
  browser::WebViewBrowser* view = manager->GetMainWindow()->GetWebViewForTesting();
  const auto script = [view](const std::atomic<int>& counter, const std::string& code) -> Sample {
    return [view, &counter, code] { return nextOf(counter, [&] { view->runScriptForTesting(code); }); };
  };
  view->runScriptForTesting("addEventListener('coreEvent.volumes', () =>"
                            " console.info('BENCH event ' + appData.volumes.selectedVolumeName));");

  int round = 0;
  const std::vector<std::vector<double>> samples = sampleInterleaved(
      calls, {script(bareAnswers, "console.info('BENCH bare');"),
              script(methodAnswers,
                     "RODedurova.getStore('bench').then(() => console.info('BENCH answer'));"),
              [&round]() -> std::function<bool()> {
                const int mine = ++round;
                model::Volumes::WriteAccess().get().selectedVolumeName = "bench-" + std::to_string(mine);
                return [mine] { return eventRound.load() == mine; };
              }});
  const std::vector<double>& bare = samples[0];
  const std::vector<double>& method = samples[1];
  const std::vector<double>& change = samples[2];

  std::printf("bridge, %d rounds in the launcher's main window, the three kinds interleaved\n",
              calls);
  print("method call from the page", method, bare);
  print("model change to its page event", change, bare);
  context->Shutdown();
  std::filesystem::remove_all(home);
  return 0;
}
