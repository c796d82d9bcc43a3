#pragma once

#include <string>
#include <vector>

#include "launcher/core/game/launch/JavaLaunchConfiguration.h"
#include "launcher/core/model/quillmere_java/ArgumentsDescriptor.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"

// The JVM and game argument lists a launch starts with, still holding their "${name}"
// placeholders. Pure functions of their arguments and the process-wide platform facts; callable
// from any thread.
namespace controller::quillmere_java {

// Removes the entries whose rules refuse this computer or this profile, keeping the order of
// the rest. The only feature known is "has_custom_resolution": the profile has a resolution.
void filterArguments(std::vector<model::quillmere_java::ArgumentDescriptor>& arguments,
                     const model::quillmere_java::QuillmereJavaConfiguration& profile);

// Rewrites the configuration's two lists. A version with argument entries keeps its allowed
// ones; a legacy version gets its "quillmereArguments" split into game entries (the resolution
// appended when the profile has one) and the launcher's own JVM entries. Then the user's JVM
// options follow: the profile's "javaArgs" when it has that field, even empty, else
// `defaultJvmArguments`, split at blanks outside quotes and unescaped.
void buildLaunchArguments(JavaLaunchConfiguration& configuration,
                          const model::quillmere_java::QuillmereJavaConfiguration& profile,
                          const std::string& defaultJvmArguments);

// Every piece that begins with "-D" and holds "=" gets the value after its first "=" unescaped.
void unescapeJvmArguments(std::vector<std::string>& pieces);

// A value written in double quotes loses them; inside them a backslash before a double quote
// makes that quote part of the value and every other backslash stays. A value that does not
// begin with a double quote is unchanged.
[[nodiscard]] std::string unescapeJvmArgument(const std::string& value);

}  // namespace controller::quillmere_java
