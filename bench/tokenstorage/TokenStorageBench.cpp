// Times the token storage on the Secret Service beside secret-tool on the same session bus, in
// the same run, and prints the ratio per operation (below 1: the storage is faster).
// Usage (on a throw-away keyring):
//   tests/support/credstore/with-test-keyring.sh quill_bench_tokenstorage [--count N]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/core/io/tokenstorage/CredManSecureTokenStorage.h"
#include "launcher/platform/credstore/SecretServiceCredentialStore.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kValueSize = 6 * 1024;  // three chunks

double secondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A printable value, so that secret-tool carries the same bytes.
std::string valueFor(int index) {
  std::string value(kValueSize, 'a');
  for (std::size_t i = 0; i < value.size(); ++i)
    value[i] = static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(index)) % 26);
  return value;
}

bool secretToolStore(int index, const std::string& value) {
  const std::string command = "secret-tool store --label=bench application quill-bench key k" +
                              std::to_string(index);
  FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr)
    return false;
  std::fwrite(value.data(), 1, value.size(), pipe);
  return pclose(pipe) == 0;
}

std::string secretToolLookup(int index) {
  const std::string command =
      "secret-tool lookup application quill-bench key k" + std::to_string(index);
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[8192];
  for (std::size_t got; pipe != nullptr && (got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
    out.append(buffer, got);
  if (pipe != nullptr)
    pclose(pipe);
  return out;
}

void print(const char* operation, int count, double ours, double tool, const char* toolName) {
  std::printf("%-14s %5d x  storage %8.3f s  %-20s %8.3f s  ratio %.3f\n", operation, count, ours,
              toolName, tool, ours / tool);
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0)
      count = std::atoi(argv[i + 1]);
  }
  auto store = platform::credstore::SecretServiceCredentialStore::open();
  if (!store) {
    std::fprintf(stderr,
                 "no unlocked Secret Service on this session bus; run it through "
                 "tests/support/credstore/with-test-keyring.sh\n");
    return 1;
  }
  io::CredManSecureTokenStorage storage("QMLBENCH", store);
  std::vector<std::string> values;
  for (int i = 0; i < count; ++i)
    values.push_back(valueFor(i));

  bool good = true;
  const double adds = secondsOf([&] {
    for (int i = 0; i < count; ++i)
      good &= storage.addOrUpdate("k" + std::to_string(i), values[i]);
  });
  const double stores = secondsOf([&] {
    for (int i = 0; i < count; ++i)
      good &= secretToolStore(i, values[i]);
  });
  const double gets = secondsOf([&] {
    for (int i = 0; i < count; ++i)
      good &= storage.get("k" + std::to_string(i)) == values[i];
  });
  const double lookups = secondsOf([&] {
    for (int i = 0; i < count; ++i)
      good &= secretToolLookup(i) == values[i];
  });
  const double removal = secondsOf([&] { storage.removeUnused({"k0"}); });
  const double clears = secondsOf([&] {
    good &= std::system("secret-tool clear application quill-bench >/dev/null 2>&1") == 0;
  });
  print("addOrUpdate", count, adds, stores, "secret-tool store");
  print("get", count, gets, lookups, "secret-tool lookup");
  print("removeUnused", 1, removal, clears, "secret-tool clear");
  storage.remove("k0");
  if (!good)
    std::fprintf(stderr, "some values did not round-trip\n");
  return good ? 0 : 1;
}
