#pragma once

// The processor time a process and its descendants take over a measuring window, to the
// nanosecond: every thread's run time (/proc/<pid>/task/<tid>/schedstat) read at each sample.
// The clock-tick counts of /proc/<pid>/stat step by 10 ms, as much as an idle window takes in
// several seconds. A thread present at the first sample counts from there; one that starts
// later counts whole; one that ends between samples loses only what it ran since the sample
// before, so sample often (once a second is plenty for idle programs).

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "bench/support/ProcessSample.h"

namespace bench {

class TreeRunTime {
 public:
  explicit TreeRunTime(pid_t root) : root_(root) {}

  // Reads every thread of the tree now.
  void sample() {
    std::map<std::pair<pid_t, pid_t>, std::uint64_t> now;
    for (pid_t pid : withDescendants(root_)) {
      const std::string process = "/proc/" + std::to_string(pid) + "/task/";
      std::error_code ignored;
      for (const auto& task : std::filesystem::directory_iterator(process, ignored)) {
        std::ifstream in(task.path() / "schedstat");
        std::uint64_t ns = 0;
        if (!(in >> ns)) continue;  // ended meanwhile
        const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        now[{pid, tid}] = ns;
      }
    }
    if (sampled_) {
      for (const auto& [thread, ns] : now) {
        const auto before = last_.find(thread);
        gainedNs_ += before == last_.end() ? ns : ns - std::min(ns, before->second);
      }
    }
    sampled_ = true;
    last_ = std::move(now);
  }

  // Run time gained between the first sample and the last, in seconds.
  double seconds() const { return static_cast<double>(gainedNs_) / 1e9; }

 private:
  pid_t root_;
  bool sampled_ = false;
  std::map<std::pair<pid_t, pid_t>, std::uint64_t> last_;  // (process, thread) → ns run
  std::uint64_t gainedNs_ = 0;
};

}  // namespace bench
