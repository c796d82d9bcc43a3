// One crash-report capture with 300 breadcrumbs and 200 registered secrets: the time on the
// capturing thread from the report to the post being enqueued on the reporter's own queue. Beside
// it, in the same run and interleaved, sed applies the same 200 replacements to the same body
// text (the body the fake store received). Prints both medians and their ratio.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/src/net/CurlApi.h"
#include "common/src/utils/SentryAPI.h"
#include "common/src/utils/SentryPoster.h"
#include "tests/fakes/FakeCrashStore.h"
#include "bench/support/Median.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 30;
constexpr int kSecrets = 200;
constexpr int kBreadcrumbs = 300;

std::string secret(int i) {
  return "secret-token-" + std::to_string(100000 + i * 7919);
}

using bench::median;

// A sed script of the same replacements, longest first as the reporter applies them.
std::string sedScript() {
  std::string script;
  for (int i = 0; i < kSecrets; ++i)
    script += "s/" + secret(i) + "/.../g\n";
  return script;
}

}  // namespace

int main() {
  if (!varnok::net::CurlApi::load()) {
    std::fprintf(stderr, "libcurl could not be loaded\n");
    return 1;
  }
  fakes::FakeCrashStore store;
  SentryAPI::initialize("launcher-core@bench", store.host(), "1",
                        "0123456789abcdef0123456789abcdef", {"Debian GNU/Linux 12", "6.1", "x86_64"},
                        SentryPoster::factory());
  SentryAPI& sentry = *SentryAPI::instance();
  for (int i = 0; i < kBreadcrumbs; ++i) {
    sentry::details::SentryBreadCrumb crumb;
    crumb.message = "[Info: 2026-01-01 00:00:00: Worker.cpp(" + std::to_string(i) +
                    ")] step " + std::to_string(i) + " with " + secret(i % kSecrets);
    auto held = sentry.lockEvent();
    sentry.addBreadcrumb(held, std::move(crumb));
  }
  for (int i = 0; i < kSecrets; ++i)
    SentryAPI::addToLoggingBlacklist(secret(i));
  const std::string record =
      "[Error: 2026-01-01 00:00:00: Worker.cpp(12)] Disk full for " + secret(3);

  // The body as it leaves, with the secrets put back, is what sed works on.
  sentry.captureMessage(logging::Level::Error, record);
  while (store.posts().empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string body = store.bodies().front();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quill-bench-crash";
  std::filesystem::create_directories(dir);
  {
    // Unscrubbed input: each "..." of the breadcrumbs becomes its secret again.
    std::string raw;
    int next = 0;
    for (std::size_t at = 0; at < body.size();) {
      const std::size_t dots = body.find("...", at);
      if (dots == std::string::npos) {
        raw += body.substr(at);
        break;
      }
      raw += body.substr(at, dots - at) + secret(next++ % kSecrets);
      at = dots + 3;
    }
    std::ofstream(dir / "body.json") << raw;
    std::ofstream(dir / "script.sed") << sedScript();
  }
  const std::string sedCommand = "sed -f '" + (dir / "script.sed").string() + "' '" +
                                 (dir / "body.json").string() + "' > /dev/null";

  std::vector<double> captureMs, sedMs;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    sentry.captureMessage(logging::Level::Error, record);
    captureMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    const auto sedStart = Clock::now();
    if (std::system(sedCommand.c_str()) != 0) {
      std::fprintf(stderr, "sed failed\n");
      return 1;
    }
    sedMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sedStart).count());
  }
  const double capture = median(captureMs);
  const double sed = median(sedMs);
  std::printf("body %zu bytes, %d breadcrumbs, %d secrets (%d rounds)\n", body.size(), kBreadcrumbs,
              kSecrets, kRounds);
  std::printf("capture to enqueued post: median %.3f ms\n", capture);
  std::printf("sed, same 200 replacements on the same body: median %.3f ms\n", sed);
  std::printf("ratio capture / sed: %.3f\n", capture / sed);
  std::filesystem::remove_all(dir);
  return 0;
}
