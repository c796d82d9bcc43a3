// The window tests need an X server: without a display the executable runs itself again on a
// virtual display of its own (tests/support/shell/with-virtual-display.sh, which several suites
// can start at once); where Xvfb is missing, each test skips. In a
// sanitizer build it runs itself again in any case, so that the leak checker knows the engine's
// own leaks (engine.lsan.supp) from the start.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strstr(argv[i], "--gtest_list_tests");
  if (!listing && !std::getenv("QUILL_WINDOW_TEST_AGAIN")) {
    setenv("QUILL_WINDOW_TEST_AGAIN", "1", 1);
    setenv("LSAN_OPTIONS", "suppressions=" QUILL_ENGINE_LSAN_SUPPRESSIONS, 0);
    std::vector<char*> args;
    // Only where a virtual display really starts; else the tests skip for want of one.
    if (!std::getenv("DISPLAY") && std::system("command -v Xvfb >/dev/null 2>&1") == 0) {
      args.push_back(const_cast<char*>(QUILL_WITH_VIRTUAL_DISPLAY));
    }
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Not started again: run as we are, and without a display the tests skip.
  }
  // Quiet engine helpers that have nothing to talk to on a virtual display.
  setenv("NO_AT_BRIDGE", "1", 0);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
