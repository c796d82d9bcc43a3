#pragma once

#include <string_view>

namespace platform {

// Shows `text` under `caption` to the user and returns when that is done. The launcher has no
// dialog toolkit yet, so the message goes to standard error as one line, "caption: text".
// Callable from any thread.
void showMessage(std::string_view text, std::string_view caption);

}  // namespace platform
