#pragma once

// Whole-program measurements for the benchmarks: start a program, wait until a file says it is
// ready, let it settle, read its memory, end it. Header only; used by the benchmark programs.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "bench/support/Median.h"

extern char** environ;

namespace bench {

struct ProcessSample {
  double startMs = 0;   // from exec to the ready line
  double memoryMb = 0;  // what the memory probe read once settled
};

inline bool fileHolds(const std::filesystem::path& file, const std::string& text) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Resident memory of one process, in MB.
inline double residentMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// A process and all its descendants.
inline std::vector<pid_t> withDescendants(pid_t root) {
  std::vector<pid_t> all{root};
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string id = std::to_string(all[i]);
    std::ifstream children("/proc/" + id + "/task/" + id + "/children");
    for (pid_t child; children >> child;) all.push_back(child);
  }
  return all;
}

// Proportional set size of a process and all its descendants, in MiB.
inline double pssMbWithDescendants(pid_t root) {
  const std::vector<pid_t> all = withDescendants(root);
  double kb = 0;
  for (pid_t pid : all) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) kb += std::strtod(line.c_str() + 4, nullptr);
    }
  }
  return kb / 1024.0;
}

// Starts `arguments` (the program's path first); 0 when it could not be started.
inline pid_t startProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

// Ends a program started by startProgram with SIGTERM and waits for it.
inline void stopProgram(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Starts `arguments`, waits until `ready(pid)` holds (exits the benchmark after `bound`), lets
// the program settle for `settle`, reads `memory` of it and ends it with SIGTERM.
inline ProcessSample sampleProcess(const std::vector<std::string>& arguments,
                                   const std::function<bool(pid_t)>& ready,
                                   std::chrono::milliseconds settle,
                                   const std::function<double(pid_t)>& memory,
                                   std::chrono::seconds bound = std::chrono::seconds(60)) {
  using Clock = std::chrono::steady_clock;
  ProcessSample sample;
  const auto start = Clock::now();
  const pid_t pid = startProgram(arguments);
  if (pid == 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  while (!ready(pid)) {
    if (Clock::now() - start > bound) {
      std::fprintf(stderr, "%s did not get ready\n", arguments.front().c_str());
      kill(pid, SIGKILL);
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  sample.startMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::this_thread::sleep_for(settle);
  sample.memoryMb = memory(pid);
  stopProgram(pid);
  return sample;
}

// The same, ready once `log` holds `ready`.
inline ProcessSample sampleProcess(const std::vector<std::string>& arguments,
                                   const std::filesystem::path& log, const std::string& ready,
                                   std::chrono::milliseconds settle,
                                   const std::function<double(pid_t)>& memory,
                                   std::chrono::seconds bound = std::chrono::seconds(60)) {
  return sampleProcess(
      arguments, [&](pid_t) { return fileHolds(log, ready); }, settle, memory, bound);
}

// Medians of the program under test and of what it is compared with, run in turn.
struct Comparison {
  ProcessSample program;
  ProcessSample other;
};

// Runs `program` and then `other` for each of `repetitions` rounds (each given the round's
// number) and gives the medians of their samples.
inline Comparison compareMedians(int repetitions,
                                 const std::function<ProcessSample(int)>& program,
                                 const std::function<ProcessSample(int)>& other) {
  std::vector<double> programMs, programMb, otherMs, otherMb;
  for (int i = 0; i < repetitions; ++i) {
    const ProcessSample p = program(i);
    const ProcessSample o = other(i);
    programMs.push_back(p.startMs);
    programMb.push_back(p.memoryMb);
    otherMs.push_back(o.startMs);
    otherMb.push_back(o.memoryMb);
  }
  return {{median(programMs), median(programMb)}, {median(otherMs), median(otherMb)}};
}

}  // namespace bench
