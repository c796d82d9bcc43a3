/*
 * Completes the game and JVM argument lists of a launch configuration from the version, the
 * profile and the default JVM options. A version with argument entries has them filtered by their
 * rules; one with only a single argument string has it split into entries and gets a fixed set of
 * JVM entries. In either case the user's or default JVM options are split, unescaped and appended
 * last. Placeholders such as ${classpath} pass through as plain text.
 */
#include "launcher/core/controller/javagame/LaunchArguments.h"

#include <algorithm>

#include "common/src/logging/LogStatements.h"
#include "common/src/text/StringUtils.h"
#include "launcher/core/game/launch/RuleEvaluation.h"
#include "launcher/platform/system/PlatformFacts.h"

namespace controller::quillmere_java {

namespace {

using model::quillmere_java::ArgumentDescriptor;

// Texts that belong together, such as an option and its value, share one entry. No rules are set
// on it.
ArgumentDescriptor entry(std::vector<std::string> texts) {
  ArgumentDescriptor argument;
  argument.value = std::move(texts);
  return argument;
}

// The JVM entries the launcher adds to a version without argument entries, in order.
std::vector<ArgumentDescriptor> legacyJvmEntries() {
  std::vector<ArgumentDescriptor> entries;
  const platform::PlatformFacts& facts = platform::platformFacts();
  // They describe Windows 10 to the game, so only a Windows 10 system gets them.
  if (facts.osName == "windows" && facts.osVersion.compare(0, 3, "10.") == 0) {
    entries.push_back(entry({"-Dos.name=Windows 10"}));
    entries.push_back(entry({"-Dos.version=10.0"}));
  }
  for (const char* text :
       {"-XX:HeapDumpPath=VarnokTricksIntelDriversForPerformance_javaw.exe_quillmere.exe.heapdump",
        "-Djava.library.path=${natives_directory}", "-Dquillmere.launcher.brand=${launcher_name}",
        "-Dquillmere.launcher.version=${launcher_version}",
        "-Dquillmere.client.jar=${primary_jar}"})
    entries.push_back(entry({text}));
  entries.push_back(entry({"-cp", "${classpath}"}));
  return entries;
}

}  // namespace

void filterArguments(std::vector<ArgumentDescriptor>& arguments,
                     const model::quillmere_java::QuillmereJavaConfiguration& profile) {
  const bool customResolution = profile.resolution.has_value();
  // A feature other than has_custom_resolution never matches, whatever value the rule expects.
  // Without a resolution in the profile, a rule expecting false matches and one expecting true
  // does not.
  const FeatureMatcher featureMatches = [customResolution](const std::string& name, bool expected) {
    return name == "has_custom_resolution" && expected == customResolution;
  };
  std::erase_if(arguments, [&](const ArgumentDescriptor& argument) {
    return !evaluateRules(argument.rules, featureMatches);
  });
}

void buildLaunchArguments(JavaLaunchConfiguration& configuration,
                          const model::quillmere_java::QuillmereJavaConfiguration& profile,
                          const std::string& defaultJvmArguments) {
  // One non-empty list is enough to take this branch, and quillmereArguments is then ignored. The
  // choice is made before filtering, so lists that the rules empty do not fall back to the string
  // form.
  if (!configuration.gameArguments.empty() || !configuration.jvmArguments.empty()) {
    filterArguments(configuration.gameArguments, profile);
    filterArguments(configuration.jvmArguments, profile);
  } else if (configuration.quillmereArguments) {
    for (std::string& piece : varnok::text::splitString(*configuration.quillmereArguments))
      configuration.gameArguments.push_back(entry({std::move(piece)}));
    if (profile.resolution)
      configuration.gameArguments.push_back(
          entry({"--width", std::to_string(profile.resolution->width), "--height",
                 std::to_string(profile.resolution->height)}));
    for (ArgumentDescriptor& argument : legacyJvmEntries())
      configuration.jvmArguments.push_back(std::move(argument));
  }
  // The profile's own arguments replace the defaults entirely; the two are never merged. Since
  // these are added after filtering, no rule can remove them.
  std::vector<std::string> options =
      varnok::text::splitString(profile.javaArgs ? *profile.javaArgs : defaultJvmArguments);
  unescapeJvmArguments(options);
  for (std::string& option : options)
    configuration.jvmArguments.push_back(entry({std::move(option)}));
}

void unescapeJvmArguments(std::vector<std::string>& pieces) {
  for (std::string& piece : pieces) {
    // The first '=' separates name from value, so -Dkey=a=b has the value a=b. Pieces such as
    // -Xmx2G, or a -D without '=', stay as they are.
    const std::size_t equals = piece.find('=');
    if (!varnok::text::startsWith(piece, "-D") || equals == std::string::npos)
      continue;
    piece = piece.substr(0, equals + 1) + unescapeJvmArgument(piece.substr(equals + 1));
  }
}

// Quotes and backslashes have a special meaning only when the value begins with a quote; any other
// value comes back unchanged. For example, "C:\dir" in quotes gives C:\dir, and "a\"b" gives a"b.
std::string unescapeJvmArgument(const std::string& value) {
  std::string result;
  bool quoted = false;
  bool pending = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (pending) {
      pending = false;
      // Settles the backslash held back in the previous round, then lets c go through the normal
      // handling below. An escaped quote is added here and dropped there, so it appears once; for
      // \d the backslash is added here and the d below.
      result += c == '"' ? '"' : '\\';
    }
    if (c == '\\') {
      if (quoted)
        pending = true;
      else
        result += c;
    } else if (c == '"') {
      // Quoted mode starts only at the first character and never ends, so later unescaped quotes
      // are dropped wherever they stand: "a"b" gives ab.
      if (i == 0)
        quoted = true;
      else if (!quoted)
        result += c;
    } else {
      result += c;
    }
  }
  QUILL_LOG(Debug) << "Unescaping jvm argument '" << value << "' as '" << result << "'";
  return result;
}

}  // namespace controller::quillmere_java
