// The user interface of the core with windows: the browser engine's when a display is there.
#include "launcher/application/CommandLine.h"
#include "launcher/application/HeadlessUI.h"
#include "launcher/browser/Engine.h"
#include "launcher/cef_ui/CefUI.h"

namespace ui {

std::shared_ptr<UI> createUI(varnok::filesystem::base_filesystem& filesystem,
                             int argc,
                             const char* const* argv) {
  std::vector<std::string> arguments = getCommandLineArguments(argc, argv);
  if (browser::Engine::displayAvailable())
    return std::make_shared<CefUI>(filesystem, std::move(arguments));
  return HeadlessUI::withoutDisplay(std::move(arguments));
}

}  // namespace ui
