#pragma once

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"

// A fresh path in the system's temporary directory, drawn from `pattern`: every '%' of its
// components becomes a random lower-case hexadecimal digit ("%%%%-%%%%" gives "3f0a-9c2e"). Only
// forms the path: nothing is created or checked. The generator is one per process, seeded once
// from the system's random source and guarded by a lock; callable from any thread.
varnok::filesystem::path uniqueTempPath(varnok::filesystem::base_filesystem& fs,
                                        varnok::filesystem::path pattern);
