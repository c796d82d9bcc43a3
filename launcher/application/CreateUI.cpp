// The user interface of the core with windows: the browser engine's when a display is there.
#include "launcher/application/CommandLine.h"
#include "launcher/application/HeadlessUI.h"
#include "launcher/application/Licences.h"
#include "launcher/browser/Engine.h"
#include "launcher/cef_ui/CefUI.h"

namespace ui {

std::shared_ptr<UI> createUI(varnok::filesystem::base_filesystem& filesystem,
                             int argc,
                             const char* const* argv) {
  std::vector<std::string> arguments = getCommandLineArguments(argc, argv);
  if (browser::Engine::displayAvailable()) {
    auto ui = std::make_shared<CefUI>(filesystem, std::move(arguments));
    // The page's about view shows the licence notices: the browser process reads them into the
    // credits model before the page's first model message. Without windows nothing asks.
    if (!ui->IsSubprocess())
      publishLicences();
    return ui;
  }
  return HeadlessUI::withoutDisplay(std::move(arguments));
}

}  // namespace ui
