#include "launcher/application/CommandLine.h"
#include "launcher/application/HeadlessUI.h"

namespace ui {

// The browser layer is not part of this build yet: the launcher runs without windows.
std::shared_ptr<UI> createUI(varnok::filesystem::base_filesystem& /*filesystem*/,
                             int argc,
                             const char* const* argv) {
  return std::make_shared<HeadlessUI>(getCommandLineArguments(argc, argv));
}

}  // namespace ui
