#pragma once

#include <string>

#include "launcher/browser/Value.h"

namespace browser {

// A named message between the UI process and a page's web process, with its argument list.
// Plain value; built and read on any thread.
struct ProcessMessage {
  std::string name;
  ListValue args;

  // Argument `index`, or null when the list is shorter.
  Value arg(std::size_t index) const { return index < args.size() ? args[index] : Value(); }
};

}  // namespace browser
