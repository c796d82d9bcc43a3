/*
 * Checks how a process's kind and name are read from its command line. Without a type switch it is
 * the browser process, named "main"; an unknown type is Other but keeps its text as the name.
 */
#include <gtest/gtest.h>

#include "launcher/cef_ui/ProcessKind.h"

namespace ui {
namespace {

TEST(ProcessKindTest, KindAndNameComeFromTheTypeSwitch) {
  struct Case {
    std::vector<std::string> args;
    ProcessKind kind;
    std::string name;
  };
  // The value may follow "=" or be the next argument, case matters, an empty value still counts as
  // a type, and nothing after "--" is read as a switch.
  const Case cases[] = {
      {{"launcher"}, ProcessKind::Browser, "main"},
      {{"launcher", "--workDir=/w"}, ProcessKind::Browser, "main"},
      {{"launcher", "--type=renderer"}, ProcessKind::Renderer, "renderer"},
      {{"launcher", "--type", "zygote"}, ProcessKind::Zygote, "zygote"},
      {{"launcher", "--type=gpu-process"}, ProcessKind::Other, "gpu-process"},
      {{"launcher", "--type=Renderer"}, ProcessKind::Other, "Renderer"},
      {{"launcher", "--type="}, ProcessKind::Other, ""},
      {{"launcher", "--", "--type=renderer"}, ProcessKind::Browser, "main"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getProcessKind(c.args), c.kind) << c.args.back();
    EXPECT_EQ(getProcessTypeName(c.args), c.name) << c.args.back();
  }
}

}  // namespace
}  // namespace ui
