// The window tests need an X server: without a display the executable runs itself again under
// "xvfb-run -a" (a private virtual display); where that cannot start, each test skips. In a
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
    if (!std::getenv("DISPLAY") && std::system("xvfb-run -a true >/dev/null 2>&1") == 0) {
      for (const char* a : {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"}) {
        args.push_back(const_cast<char*>(a));
      }
    }
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Not started again (no xvfb-run): run as we are, and without a display the tests skip.
  }
  // Quiet engine helpers that have nothing to talk to on a virtual display.
  setenv("NO_AT_BRIDGE", "1", 0);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
