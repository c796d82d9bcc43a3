#pragma once

#include <vector>

#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/core/model/quillmere_java/LibraryDescriptor.h"

// Drops the libraries whose rules refuse this computer (evaluateRules without features) and
// gives each remaining one the native classifier of this system: its "natives" entry under the
// system's name ("linux", or "windows" in the Windows preset) with "${arch}" replaced by the word
// size, "64" on a 64-bit computer, but "32" whenever the profile names its own Java executable
// ("javaDir"); a library without such an entry gets an empty classifier. An empty list is
// reported ("No libraries?!"). Callable from any thread.
void resolveLibraries(const model::quillmere_java::QuillmereJavaConfiguration& profile,
                      std::vector<model::quillmere_java::LibraryDescriptor>& libraries);
