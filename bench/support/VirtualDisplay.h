#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

// Without a display, runs the program again under "xvfb-run -a" (a private virtual display)
// and does not return; false when even that cannot start. True: a display is there.
inline bool ensureDisplay(int argc, char** argv) {
  if (std::getenv("DISPLAY") || std::getenv("QUILL_BENCH_UNDER_XVFB")) return true;
  setenv("QUILL_BENCH_UNDER_XVFB", "1", 1);
  std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
  args.insert(args.end(), argv, argv + argc);
  args.push_back(nullptr);
  execvp("xvfb-run", args.data());
  std::fprintf(stderr, "no display and no xvfb-run\n");
  return false;
}

}  // namespace bench
