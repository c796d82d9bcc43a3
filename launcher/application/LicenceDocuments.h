#pragma once

#include <string_view>

// The licence notice documents compiled into the core, generated at configure time from the
// Debian packages the core links or loads (their copyright files are the libraries' own
// notices; see LicenceNotices.cmake). Constant; callable from any thread.

// The framework-side libraries, added by RunLauncher after the bootstrapper's notices.
std::string_view frameworkLicenceNotices();
// The libraries of the core itself, the first in the list.
std::string_view coreLicenceNotices();
// The network libraries, which the core document also names.
std::string_view networkLicenceNotices();
// The bootstrapper's own document (compiled into the bootstrapper, not the core).
std::string_view bootstrapLicenceNotices();
