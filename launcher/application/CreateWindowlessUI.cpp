// The user interface of the windowless core, which is built without the browser engine: a
// launcher started without a display loads neither the engine nor its toolkit.
#include "launcher/application/CommandLine.h"
#include "launcher/application/HeadlessUI.h"

namespace ui {

std::shared_ptr<UI> createUI(varnok::filesystem::base_filesystem& /*filesystem*/,
                             int argc,
                             const char* const* argv) {
  return HeadlessUI::withoutDisplay(getCommandLineArguments(argc, argv));
}

}  // namespace ui
