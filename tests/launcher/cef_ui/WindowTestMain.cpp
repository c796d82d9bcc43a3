// The window tests need an X server: without a display the executable runs itself again under
// "xvfb-run -a" (a private virtual display); where that cannot start, each test skips.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strstr(argv[i], "--gtest_list_tests");
  if (!listing && !std::getenv("DISPLAY") && !std::getenv("QUILL_WINDOW_TEST_UNDER_XVFB")) {
    setenv("QUILL_WINDOW_TEST_UNDER_XVFB", "1", 1);
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                               const_cast<char*>("-s"),
                               const_cast<char*>("-screen 0 1280x1024x24")};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    // No xvfb-run: run as we are, and the tests skip.
  }
  // Quiet engine helpers that have nothing to talk to on a virtual display.
  setenv("NO_AT_BRIDGE", "1", 0);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
