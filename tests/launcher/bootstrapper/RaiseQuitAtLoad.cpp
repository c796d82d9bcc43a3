// Preloaded into the launcher by a start-up case: asks it to quit (SIGTERM) from a library
// constructor, before the program's main runs, the earliest moment a quit can come after exec.
// Programs the launcher starts do not inherit the preload.

#include <signal.h>
#include <stdlib.h>

namespace {

[[gnu::constructor]] void raiseQuitAtLoad() {
  ::unsetenv("LD_PRELOAD");
  ::raise(SIGTERM);
}

}  // namespace
