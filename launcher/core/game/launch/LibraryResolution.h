#pragma once

#include <string>
#include <vector>

#include "launcher/core/model/quillmere_java/LibraryDescriptor.h"

// Drops the libraries whose rules refuse this computer (evaluateRules without features) and
// gives each remaining one the native classifier of this system for the launcher's own Java
// (assignNativeClassifiers with platformWordSize). An empty list is reported ("No
// libraries?!"). Callable from any thread.
void resolveLibraries(std::vector<model::quillmere_java::LibraryDescriptor>& libraries);

// Gives each library its "natives" entry under the system's name ("linux", or "windows" in the
// Windows preset) with "${arch}" replaced by `wordSize`, the word size of the Java that will
// load them; a library without such an entry gets an empty classifier.
void assignNativeClassifiers(std::vector<model::quillmere_java::LibraryDescriptor>& libraries,
                             const std::string& wordSize);

// "64" on a 64-bit computer, else "32".
[[nodiscard]] std::string platformWordSize();
