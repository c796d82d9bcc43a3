#include <cstdio>

#include "common/src/logging/LogStatements.h"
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
  // Nothing to show windows on: the launcher still runs, without them, and says so.
  QUILL_LOG(Warning) << "No display available: the launcher runs without windows.";
  // The one line a user starting it from a terminal sees.
  std::fputs("No display: the launcher runs without windows.\n", stderr);
  return std::make_shared<HeadlessUI>(std::move(arguments));
}

}  // namespace ui
