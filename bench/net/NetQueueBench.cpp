// Throughput of one NetQueue beside a bare libcurl multi loop in this process (the same cap of
// six transfers, each chunk written to a sink) and beside `curl --parallel --parallel-max 6`, on
// the same URLs from the same loopback fake; and the CPU the process spends while the queue
// waits.
//   quill_net_bench [repetitions]
// Prints one line per set with the best throughputs and the median ratios (queue / bare loop,
// queue / curl) of the repetitions (default 7).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/src/logging/LogSystem.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "tests/fakes/FakeHttpService.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using varnok::net::NetHandler;
using varnok::net::NetQueue;
using varnok::net::NetRequest;
using varnok::net::NetResult;

// Where both loops put each chunk, as curl writes its output to /dev/null.
int sinkFd() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

struct CountingHandler : NetHandler {
  std::int32_t onData(NetRequest*, const char* data, std::size_t length) override {
    (void)!::write(sinkFd(), data, length);
    bytes += length;
    return 0;
  }
  std::atomic<std::uint64_t> bytes{0};
};

struct Set {
  const char* name;
  std::vector<std::string> urls;
  std::uint64_t bytes;
};

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double runQueue(NetQueue& queue, const Set& set) {
  auto handler = std::make_shared<CountingHandler>();
  std::vector<std::shared_ptr<NetRequest>> requests;
  std::vector<std::future<void>> done;
  const auto start = Clock::now();
  for (const std::string& url : set.urls) {
    requests.push_back(std::make_shared<NetRequest>(url));
    requests.back()->setHandler(handler);
    done.push_back(requests.back()->getFuture());
    queue.enqueue(requests.back());
  }
  // The last one queued ends last: waiting for it first wakes this thread once, not once per
  // request (which would put a context switch beside every transfer of the worker).
  for (auto f = done.rbegin(); f != done.rend(); ++f)
    f->wait();
  const double elapsed = seconds(Clock::now() - start);
  for (const auto& r : requests) {
    if (r->error.result != NetResult::Success)
      throw std::runtime_error("queue: " + r->url);
  }
  if (handler->bytes != set.bytes)
    throw std::runtime_error("queue: wrong byte count");
  return elapsed;
}

// The least a program can do with libcurl for the set: one multi handle, at most six easy
// handles at once, each chunk written to the sink.
double runBareLoop(const Set& set) {
  using Api = varnok::net::CurlApi;
  std::uint64_t bytes = 0;
  const auto write = [](char* data, std::size_t size, std::size_t count, void* total) {
    (void)!::write(sinkFd(), data, size * count);
    *static_cast<std::uint64_t*>(total) += size * count;
    return size * count;
  };
  CURLM* multi = Api::curl_multi_init();
  const auto start = Clock::now();
  std::size_t next = 0;
  int running = 0;
  const auto add = [&] {
    CURL* easy = Api::curl_easy_init();
    Api::curl_easy_setopt(easy, CURLOPT_URL, set.urls[next++].c_str());
    Api::curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION,
        static_cast<std::size_t (*)(char*, std::size_t, std::size_t, void*)>(write));
    Api::curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(&bytes));
    Api::curl_multi_add_handle(multi, easy);
    ++running;
  };
  while (next < set.urls.size() && running < 6)
    add();
  while (running > 0) {
    int active = 0;
    Api::curl_multi_perform(multi, &active);
    int left = 0;
    while (CURLMsg* message = Api::curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      if (message->data.result != CURLE_OK)
        throw std::runtime_error("bare loop: transfer failed");
      Api::curl_multi_remove_handle(multi, message->easy_handle);
      Api::curl_easy_cleanup(message->easy_handle);
      --running;
      if (next < set.urls.size())
        add();
    }
    if (running > 0)
      Api::curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  const double elapsed = seconds(Clock::now() - start);
  Api::curl_multi_cleanup(multi);
  if (bytes != set.bytes)
    throw std::runtime_error("bare loop: wrong byte count");
  return elapsed;
}

double runCurl(const Set& set, const std::filesystem::path& config) {
  {
    std::ofstream out(config);
    for (const std::string& url : set.urls)
      out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  const std::string configText = config.string();
  const char* argv[] = {"curl",
                        "--silent",
                        "--no-progress-meter",
                        "--show-error",
                        "--fail",
                        "--parallel",
                        "--parallel-max",
                        "6",
                        "--config",
                        configText.c_str(),
                        nullptr};
  const auto start = Clock::now();
  pid_t child = 0;
  if (::posix_spawnp(&child, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    throw std::runtime_error("cannot start curl");
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const double elapsed = seconds(Clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("curl failed");
  return elapsed;
}

// CPU time of the whole process, as a share of one core, over `window`.
double cpuShareDuring(std::chrono::milliseconds window) {
  const double cpu0 = cpuSeconds();
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(window);
  return (cpuSeconds() - cpu0) / seconds(Clock::now() - wall0);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (!varnok::net::CurlApi::load()) {
    std::cerr << "libcurl.so.4 could not be loaded" << std::endl;
    return 1;
  }
  // The queue logs as in the program: one write per record to a log file.
  const auto logFile = std::filesystem::temp_directory_path() /
                       ("quill-net-bench-" + std::to_string(::getpid()) + ".log");
  const int logFd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  logging::currentLogSystem()->setSink([logFd](std::string_view record) {
    std::string line(record);
    line += '\n';
    (void)!::write(logFd, line.data(), line.size());
  });
  const auto small = std::make_shared<const std::string>(64 * 1024, 's');
  const auto large = std::make_shared<const std::string>(50u * 1024 * 1024, 'L');
  fakes::FakeHttpService fake;
  for (const auto& [path, body] : {std::pair{"/small", small}, std::pair{"/large", large}}) {
    fake.route("GET", path, [body](const fakes::FakeRequest&) {
      fakes::FakeResponse response;
      response.sharedBody = body;
      return response;
    });
  }
  fake.route("GET", "/held", [](const fakes::FakeRequest&) {
    fakes::FakeResponse response = fakes::FakeResponse::text("late");
    response.delayBeforeHeaders = 4s;
    return response;
  });

  std::vector<Set> sets = {{"1000 x 64 KiB", {}, 1000 * small->size()},
                           {"20 x 50 MiB", {}, 20 * large->size()}};
  for (int i = 0; i < 1000; ++i)
    sets[0].urls.push_back(fake.url("/small?i=" + std::to_string(i)));
  for (int i = 0; i < 20; ++i)
    sets[1].urls.push_back(fake.url("/large?i=" + std::to_string(i)));

  const auto config = std::filesystem::temp_directory_path() /
                      ("quill-net-bench-" + std::to_string(::getpid()) + ".curl");
  NetQueue queue("QuillmereLauncher/1.0", [] { return true; });
  std::printf("%-16s %12s %12s %12s %10s %10s\n", "set", "queue MiB/s", "bare MiB/s", "curl MiB/s",
              "vs bare", "vs curl");
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  };
  for (const Set& set : sets) {
    // On a shared machine the load changes from one run to the next: each repetition runs the
    // three back to back (in rotating order), and the ratios printed are the medians of the
    // repetitions' ratios, beside the best throughput of each.
    double bestQueue = 1e9, bestBare = 1e9, bestCurl = 1e9;
    std::vector<double> bareRatios, curlRatios;
    for (int r = 0; r < repetitions; ++r) {
      double queueTime = 0, bareTime = 0, curlTime = 0;
      const std::function<void()> runs[] = {[&] { queueTime = runQueue(queue, set); },
                                            [&] { bareTime = runBareLoop(set); },
                                            [&] { curlTime = runCurl(set, config); }};
      for (int k = 0; k < 3; ++k)
        runs[(r + k) % 3]();
      bestQueue = std::min(bestQueue, queueTime);
      bestBare = std::min(bestBare, bareTime);
      bestCurl = std::min(bestCurl, curlTime);
      bareRatios.push_back(bareTime / queueTime);
      curlRatios.push_back(curlTime / queueTime);
    }
    const double mib = set.bytes / (1024.0 * 1024.0);
    std::printf("%-16s %12.1f %12.1f %12.1f %10.3f %10.3f\n", set.name, mib / bestQueue,
                mib / bestBare, mib / bestCurl, median(bareRatios), median(curlRatios));
  }
  std::filesystem::remove(config);
  std::filesystem::remove(logFile);

  // While the queue waits: idle, a transfer waiting for its answer, and offline with a handler
  // that always asks to try again.
  const double idle = cpuShareDuring(3s);
  auto held = std::make_shared<NetRequest>(fake.url("/held"));
  auto heldDone = held->getFuture();
  queue.enqueue(held);
  std::this_thread::sleep_for(200ms);
  const double waiting = cpuShareDuring(3s);
  heldDone.wait();

  struct AlwaysRetry : NetHandler {
    FinishAction finalize(NetRequest*) override { return FinishAction::retry; }
  };
  double offline = 0;
  {
    NetQueue offlineQueue("QuillmereLauncher/1.0", [] { return false; });
    // Not a loopback address: those need no network.
    auto request = std::make_shared<NetRequest>("http://offline.invalid/small");
    request->setHandler(std::make_shared<AlwaysRetry>());
    offlineQueue.enqueue(request);
    offline = cpuShareDuring(3s);
  }
  std::printf(
      "cpu while waiting (cores): idle %.3f, one transfer waiting %.3f, offline retrying "
      "%.3f\n",
      idle, waiting, offline);
  return 0;
}
