// The command line and the game process, with the check of a profile's own Java.
#include "common/src/build/BuildInfo.h"
#include "common/src/build/Constants.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/game/GameCallbacks.h"
#include "launcher/core/game/launch/AssetIndex.h"
#include "launcher/core/game/process/Process.h"
#include "launcher/core/game/starter/ClientStarter.h"
#include "launcher/core/game/starter/JavaRuntimeCheck.h"
#include "launcher/core/game/starter/JavaVersionMatch.h"
#include "launcher/core/game/starter/QuillmereInstance.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/platform/system/PlatformFacts.h"

namespace quillmere_java {
namespace {

// The filesystem's status follows links, so a link that ends at a regular file passes. A directory
// or a missing path gives false.
bool isRegularFile(varnok::filesystem::base_filesystem& filesystem, const varnok::filesystem::path& p,
                   std::error_code& ec) {
  return filesystem.status(p, ec).type == varnok::filesystem::file_type::regular;
}

}  // namespace

// The lookup order sets precedence: an asset name first, then the names the launcher fills in
// itself, then the instance's substitutions. A substitution with the same key as one of the
// built-in names is therefore never reached. A name that nothing knows gives an empty string, so
// its placeholder disappears from the argument.
std::string ClientStarter::PlaceholderValue(const std::string& name) const {
  static const std::string kAsset = "asset=";
  if (name.compare(0, kAsset.size(), kAsset) == 0) {
    // With "asset=icons/a.png" the index is asked for "icons/a.png". When the index has no such
    // object, the whole name, prefix included, falls through to the substitutions below.
    if (const auto object = instance_->assetIndex->findObject(name.substr(kAsset.size())))
      return AssetObjectPath(*object, instance_->AssetsDirectory()).string();
  }
  if (name == "launcher_name")
    return "quillmere-launcher";
  if (name == "launcher_version")
    return buildInfo().version;
  // ExtractNatives sets this directory, so it has to run before the arguments are built.
  if (name == "natives_directory")
    return nativesDirectory_.string();
  if (name == "classpath")
    return classpath_;
  if (name == "classpath_separator")
    return platform::platformFacts().classPathSeparator;
  // This is the same join that LaunchProcess checks on disk before it builds the arguments.
  if (name == "primary_jar")
    return (instance_->VersionsDirectory() / instance_->gameJar->RelativePath()).string();
  if (name == "library_directory")
    return instance_->LibrariesDirectory().string();
  const auto found = instance_->substitutions.find(name);
  return found == instance_->substitutions.end() ? std::string() : found->second;
}

// Works through the text once, left to right, copying literal stretches and replacing each
// "${name}". Inserted values are not scanned again, so a "${" inside a value stays literal and
// cannot cause a loop. For "a${launcher_name}b", open is 1 and close is 16, the name is the 13
// characters from index 3, and the scan resumes at 17 with "b".
std::string ClientStarter::ExpandArgument(const std::string& text) const {
  if (text.find("${") == std::string::npos)
    return text;
  std::string result;
  std::size_t position = 0;
  while (true) {
    const std::size_t open = text.find("${", position);
    if (open == std::string::npos) {
      result.append(text, position, std::string::npos);
      return result;
    }
    result.append(text, position, open - position);
    const std::size_t close = text.find('}', open + 2);
    // An opening "${" without a closing brace is no placeholder; the rest of the text is kept as
    // it stands.
    if (close == std::string::npos) {
      result.append(text, open, std::string::npos);
      return result;
    }
    const std::string name = text.substr(open + 2, close - open - 2);
    // An empty "${}" is dropped without a lookup.
    if (!name.empty())
      result += PlaceholderValue(name);
    position = close + 1;
  }
}

// The order is fixed by the java command line: options for the virtual machine must precede the
// main class, and whatever follows that class is handed to the game.
std::vector<std::string> ClientStarter::BuildArguments() const {
  std::vector<std::string> arguments;
  {
    // The inner block ends the settings access before any argument is expanded or logged.
    model::LauncherSettings::WriteAccess settings;
    if (settings.peek().varnokApiEnvironment.value_or("") == "STAGING")
      arguments.emplace_back("-Dquillmere.api.env=Staging");
  }
  for (const std::string& argument : instance_->jvmArguments) {
    arguments.push_back(ExpandArgument(argument));
    // The scrub list masks a secret that a template placed in an option.
    QUILL_LOG(Info) << "Java argument:" << SentryAPI::sanitize(arguments.back());
  }
  // The logger's argument fills in its own "${path}" and does not pass through ExpandArgument.
  if (instance_->loggerConfig)
    arguments.push_back(instance_->loggerConfig->Argument(instance_->AssetsDirectory() / "log_configs"));
  arguments.push_back(instance_->mainClass);
  for (const std::string& argument : instance_->gameArguments)
    arguments.push_back(ExpandArgument(argument));
  return arguments;
}

// Checks the game jar, the Java executable and its version in turn, and creates the process only
// when all pass. Each failure has been reported by the time an empty Result is returned, so a
// caller need not report it again.
ClientStarter::Result ClientStarter::LaunchProcess() {
  std::error_code ec;
  const varnok::filesystem::path jar = instance_->VersionsDirectory() / instance_->gameJar->RelativePath();
  if (!isRegularFile(*filesystem_, jar, ec)) {
    reportFailure(model::LaunchError(model::LaunchErrors::GAME_MISSING)
                      .setFile(jar, *filesystem_)
                      .addDetails(ec.message()));
    return {};
  }
  bool custom = false;
  varnok::filesystem::path executable;
  // A Java executable held by the starter wins over the one the instance names. Only the
  // instance's own sets custom, which is what makes CheckJavaVersion examine it.
  if (javaExecutable_) {
    executable = *javaExecutable_;
  } else if (instance_->javaExecutable) {
    executable = *instance_->javaExecutable;
    custom = true;
  } else {
    reportFailure(model::LaunchError(model::LaunchErrors::JAVA_MISSING));
    return {};
  }
  // The resolved path serves the checks only; the process is started with the path as configured.
  // A weakly canonical path may still name something that does not exist, hence the separate file
  // test below.
  const varnok::filesystem::path canonical = filesystem_->weakly_canonical(executable, ec);
  if (ec) {
    reportFailure(model::LaunchError(model::LaunchErrors::JAVA_MISSING)
                      .setFile(executable, *filesystem_)
                      .addDetails(ec.message()));
    return {};
  }
  if (!isRegularFile(*filesystem_, canonical, ec)) {
    reportFailure(model::LaunchError(model::LaunchErrors::JAVA_MISSING)
                      .setFile(canonical, *filesystem_)
                      .addDetails(ec.message()));
    return {};
  }
  if (!CheckJavaVersion(custom, executable)) {
    QUILL_LOG(Error) << "Java Check Versions mismatch";
    return {};
  }
  std::vector<std::string> arguments = BuildArguments();
  QUILL_LOG_BREADCRUMB(Info, game) << "Starting game in folder " << instance_->gameDirectory
                                   << " using java executable " << executable;
  // The joined text is for the log alone. The process receives the vector, so an argument
  // containing spaces stays one argument. The vector is moved away in the return, so the text must
  // be built first.
  std::string parameters;
  for (const std::string& argument : arguments)
    parameters += argument + " ";
  QUILL_LOG(Debug) << "Start parameters: " << SentryAPI::sanitize(parameters);
  return {callbacks_, Process::create(*filesystem_, instance_->gameDirectory, executable,
                                      std::move(arguments))};
}

bool ClientStarter::CheckJavaVersion(bool customExecutable, const varnok::filesystem::path& executable) {
  if (!customExecutable)
    return true;
  // The game controller checked the profile's own Java before the launch began; one it did not
  // recognise never gets here, and none is started unchecked.
  if (!instance_->ownJava) {
    reportFailure(unrecognisedJava(executable, "it was not checked", *filesystem_));
    return false;
  }
  // Without a required major version, a profile's own Java that was recognised is accepted
  // whatever its version.
  if (!instance_->javaMajorVersion)
    return true;
  const std::string& version = instance_->ownJava->version;
  const std::string required = std::to_string(*instance_->javaMajorVersion);
  QUILL_LOG(Info) << "Java Runtime Version : " << version;
  QUILL_LOG(Info) << "Java Runtime Version Required : " << required;
  const JavaVersionMatch match = matchJavaVersion(version, *instance_->javaMajorVersion);
  if (match.matches)
    return true;
  QUILL_LOG(Error) << "Java Runtime mismatch! Please switch java runtime settings to use bundled jre.";
  model::LaunchError mismatch(model::LaunchErrors::JAVA_VERSION_REQ_NOT_MET);
  mismatch.setName("Java version mismatch").setUrl(serviceAddresses().javaRuntimeHelpUrl);
  // The error carries the version in the form the matcher chose to show, which may differ from the
  // raw text logged above.
  mismatch.addData("JREVersion", match.shownVersion).addData("RequiredJREVersion", required);
  reportFailure(std::move(mismatch));
  return false;
}

}  // namespace quillmere_java
