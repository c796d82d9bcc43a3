// Requests per second of the game-services client beside a bare libcurl easy loop doing the
// same requests (one reused handle, the same headers and encodings, the body kept in memory), one after the
// other against the same loopback fake, interleaved in rounds; and the peak RSS of this process,
// which runs the client and the bare loop (the fake, whose journal grows with every request,
// runs in a child process).
//   quill_bench_services [requests per set] [rounds]
// Prints per set the best rates and the median ratios over the rounds (defaults 1000 requests,
// 5 rounds): client / bare loop, and client / the network queue alone run by the caller as the
// client runs it (NetQueue::perform), which tells the client's own cost from the queue's; beside
// them the queue with each request handed to its worker and awaited (what the client paid
// before), against the bare loop; then the median CPU time of this process per request of each
// side (the fake's excluded), which a loaded machine disturbs far less than the rates.

#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/src/logging/LogSystem.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/io/quillmereservices/QuillmereServicesApi.h"
#include "launcher/core/io/xal/XalSettings.h"
#include "tests/fakes/FakeGameServices.h"
#include "bench/support/Median.h"

namespace {

using Clock = std::chrono::steady_clock;
using io::quillmereservices::QuillmereServicesApi;
using io::quillmereservices::ServiceError;

double seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// The CPU time all threads of this process have used so far.
double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto toSeconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// A kibibyte figure of /proc/self/status ("VmRSS", "VmHWM").
long statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// One set: the same path asked `count` times, by the client and by the bare loop.
struct Set {
  const char* name;
  std::string path;
  std::vector<std::string> headers;  // of the bare loop, as the client sends them
  std::function<bool(QuillmereServicesApi&)> clientCall;
};

double runClient(const Set& set, QuillmereServicesApi& api, int count) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!set.clientCall(api))
      throw std::runtime_error(std::string(set.name) + ": client call failed");
  }
  return count / seconds(Clock::now() - start);
}

double runBareLoop(const Set& set, const std::string& baseUrl, int count) {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const std::string& header : set.headers)
    headers = curl_slist_append(headers, header.c_str());
  std::string body;
  const auto write = [](char* data, std::size_t size, std::size_t items, void* out) {
    static_cast<std::string*>(out)->append(data, size * items);
    return size * items;
  };
  const std::string url = baseUrl + set.path;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
  // Every encoding the network queue accepts, so that the fake answers both sides alike.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION,
                   static_cast<std::size_t (*)(char*, std::size_t, std::size_t, void*)>(write));
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    body.clear();
    long status = 0;
    if (curl_easy_perform(easy) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      throw std::runtime_error(std::string(set.name) + ": bare loop transfer failed");
    }
  }
  const double rate = count / seconds(Clock::now() - start);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return rate;
}

// The fake in a child process, serving until this process closes `stop`; it writes its base
// address and an access token on one line to `out`.
[[noreturn]] void serveFake(int out, int stop) {
  fakes::FakeGameServices game;
  game.addUser("bench-player",
               fakes::FakeGameServices::Profile{
                   "0123456789abcdef0123456789abcdef", "BenchPlayer",
                   {{"s1", "ACTIVE", game.baseUrl() + "/textures/s1", "CLASSIC"}},
                   {{"c1", "ACTIVE", game.baseUrl() + "/textures/c1", "Founder"}}});
  game.setRollout("msamigration", true);
  const std::string line =
      game.baseUrl() + " " +
      game.accessTokens().mint("access", "bench-player", std::chrono::hours(1)) + "\n";
  (void)!::write(out, line.data(), line.size());
  ::close(out);
  char byte;
  while (::read(stop, &byte, 1) > 0) {
  }
  std::_Exit(0);
}

// How the queue alone gets one request done and awaited.
enum class QueuePath { RunByCaller, HandedToWorker };

// The same requests through the network queue alone, each awaited, apart from the client.
double runQueueAlone(const Set& set, const std::string& baseUrl,
                     const std::shared_ptr<varnok::net::NetQueue>& queue, QueuePath path,
                     int count) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto request = std::make_shared<varnok::net::NetRequest>(baseUrl + set.path);
    for (const std::string& header : set.headers) {
      const auto colon = header.find(": ");
      request->headers[header.substr(0, colon)] = header.substr(colon + 2);
    }
    request->setHandler(std::make_shared<varnok::net::DownloadToStringBufferHandler>());
    auto done = request->getFuture();
    if (path == QueuePath::RunByCaller)
      varnok::net::NetQueue::perform(queue, request);
    else
      queue->enqueue(request);
    done.wait();
    if (request->error.status != 200)
      throw std::runtime_error(std::string(set.name) + ": queue transfer failed");
  }
  return count / seconds(Clock::now() - start);
}

using bench::median;

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  int address[2];
  int stop[2];
  if (::pipe(address) != 0 || ::pipe(stop) != 0)
    return 1;
  const pid_t fake = ::fork();  // before any thread of this process starts
  if (fake == 0) {
    ::close(address[0]);
    ::close(stop[1]);
    serveFake(address[1], stop[0]);
  }
  ::close(address[1]);
  ::close(stop[0]);
  std::string line;
  for (char c; ::read(address[0], &c, 1) == 1 && c != '\n';)
    line += c;
  ::close(address[0]);
  const std::string baseUrl = line.substr(0, line.find(' '));
  const std::string token = line.substr(line.find(' ') + 1);
  if (baseUrl.empty() || token.empty())
    return 1;
  installLogSink([](std::string_view) {});  // the log's cost is not the client's
  if (!varnok::net::CurlApi::load() || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::cerr << "libcurl not available\n";
    return 1;
  }
  const long baselineKiB = statusKiB("VmRSS");

  io::XalSettings settings = io::xalSettings();
  settings.servicesApiProductionUrl = baseUrl;
  io::setXalSettingsForTesting(settings);
  auto queue = std::make_shared<varnok::net::NetQueue>();
  const auto api = QuillmereServicesApi::create(queue);

  const std::string bearer = "Authorization: Bearer " + token;
  const std::vector<Set> sets = {
      {"profile reads", "/quillmere/profile", {bearer, "Content-Type: application/json"},
       [&token](QuillmereServicesApi& client) {
         const auto response = client.getProfile(token).get();
         return response.error == ServiceError::NoError && response.value->name == "BenchPlayer";
       }},
      {"rollout queries", "/rollout/v1/msamigration", {bearer},
       [&token](QuillmereServicesApi& client) {
         return client.isEligibleForMigration(token) == std::optional<bool>(true);
       }},
  };
  try {
    for (const Set& set : sets) {
      // Rates and CPU microseconds per request, per round, of the client, the bare loop, the
      // queue alone run by the caller and the queue alone handed to its worker.
      constexpr int kSides = 4;
      std::vector<double> rates[kSides];
      std::vector<double> cpuPerRequest[kSides];
      const std::function<double(int)> sides[kSides] = {
          [&](int n) { return runClient(set, *api, n); },
          [&](int n) { return runBareLoop(set, baseUrl, n); },
          [&](int n) { return runQueueAlone(set, baseUrl, queue, QueuePath::RunByCaller, n); },
          [&](int n) { return runQueueAlone(set, baseUrl, queue, QueuePath::HandedToWorker, n); },
      };
      for (const auto& side : sides)
        side(count / 10 + 1);  // warm every side: connections, registrations
      for (int round = 0; round < rounds; ++round) {
        // Rotate which side goes first, so that none always finds the fake warmer.
        for (int step = 0; step < kSides; ++step) {
          const int side = (round + step) % kSides;
          const double cpuBefore = processCpuSeconds();
          rates[side].push_back(sides[side](count));
          cpuPerRequest[side].push_back((processCpuSeconds() - cpuBefore) * 1e6 / count);
        }
      }
      std::vector<double> perBare;
      std::vector<double> perQueue;
      std::vector<double> handedPerBare;
      for (int round = 0; round < rounds; ++round) {
        perBare.push_back(rates[0][round] / rates[1][round]);
        perQueue.push_back(rates[0][round] / rates[2][round]);
        handedPerBare.push_back(rates[3][round] / rates[1][round]);
      }
      const auto best = [](const std::vector<double>& values) {
        return *std::max_element(values.begin(), values.end());
      };
      std::printf("%s: %d requests x %d rounds: client %.0f/s, bare libcurl easy loop %.0f/s, "
                  "network queue alone %.0f/s (handed to its worker %.0f/s); median ratio "
                  "client/bare %.3f, client/queue %.3f (handed to the worker/bare %.3f)\n",
                  set.name, count, rounds, best(rates[0]), best(rates[1]), best(rates[2]),
                  best(rates[3]), median(perBare), median(perQueue), median(handedPerBare));
      std::printf("%s: CPU per request: client %.0f us, bare libcurl easy loop %.0f us, network "
                  "queue alone %.0f us (handed to its worker %.0f us)\n",
                  set.name, median(cpuPerRequest[0]), median(cpuPerRequest[1]),
                  median(cpuPerRequest[2]), median(cpuPerRequest[3]));
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  std::printf("peak RSS of the client and the bare loop %.1f MiB (%.1f MiB before the first "
              "request)\n",
              statusKiB("VmHWM") / 1024.0, baselineKiB / 1024.0);
  ::close(stop[1]);
  ::waitpid(fake, nullptr, 0);
  return 0;
}
