#pragma once

#include <string_view>

namespace threading {

// Names the calling thread for debuggers and `top -H`. Linux keeps 15 bytes of a thread name,
// so a longer name is cut to its first 15 bytes.
void setCurrentThreadName(std::string_view name);

}  // namespace threading
