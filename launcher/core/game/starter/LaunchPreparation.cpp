/*
 * Converts the parsed parts of a version into the objects a launch works with: libraries, the Java
 * to run, arguments, asset index, game jar and logger configuration. The functions keep no state
 * and are independent of each other, sharing just two helpers, one that builds the error and one
 * that turns blank values into absent ones. Those with an `error` parameter set it on failure and
 * never clear it, so it must come in empty. The caller has to look at it when a result is empty,
 * because a library or logger configuration can also be left out without an error.
 */
#include "launcher/core/game/starter/LaunchPreparation.h"

#include "common/src/lanyte/ReleaseChecks.h"
#include "common/src/logging/LogStatements.h"
#include "launcher/core/game/launch/AssetIndex.h"
#include "launcher/core/game/launch/JavaLaunchConfiguration.h"
#include "launcher/core/game/launch/LibraryCoordinates.h"
#include "launcher/core/game/launch/PathComponent.h"

namespace quillmere_java {
namespace {

model::LaunchError corruptVersion(const std::string& details) {
  model::LaunchError error(model::LaunchErrors::CORRUPT_VERSION);
  error.addDetails(details);
  return error;
}

template <typename T>
std::optional<T> nonEmpty(const T& value) {
  // The default value stands for "not given": 0 for a number, "" for a text. A stated size of 0
  // therefore counts as absent too.
  if (value == T{})
    return std::nullopt;
  return value;
}

}  // namespace

// Works out the library's path first and then its download details. Without a `downloads` section
// the path is enough; with one, the artifact or the entry for the native classifier is chosen, and
// its size and sha1 are required.
std::optional<GameLibrary> resolveGameLibrary(const model::quillmere_java::LibraryDescriptor& library,
                                              std::optional<model::LaunchError>& error, bool vanilla) {
  const std::string& name = library.name;
  if (name.empty()) {
    error = corruptVersion("Missing or invalid type for libraries[*].name (should be string)");
    return std::nullopt;
  }
  const bool natives = !library.nativeClassifier.empty();
  std::vector<std::string> excludes;
  // The exclude list is taken over for natives alone; for other libraries it stays empty.
  if (natives && library.extract)
    excludes = library.extract->exclude;

  LibraryCoordinates coordinates(name);
  // Has to happen before relativePath, so that the path is built with the native classifier
  // instead of the one parsed from the name.
  if (natives)
    coordinates.classifier = library.nativeClassifier;
  const std::optional<varnok::filesystem::path> relative = coordinates.relativePath("");
  if (!relative) {
    error = corruptVersion("Library name " + name + " could not be parsed.");
    QUILL_LOG_BREADCRUMB(Error, game) << "Invalid library " << name;
    QUILL_REPORT(Error) << "Invalid library coordinates";
    return std::nullopt;
  }

  if (!library.downloads) {
    // The path is appended without a separator, so the library's url has to end in '/'. Size and
    // sha1 are unknown in this form and stay absent.
    if (library.url)
      return GameLibrary(*relative, natives, excludes, std::nullopt, std::nullopt,
                         *library.url + relative->posix_string());
    return GameLibrary(*relative, natives, excludes, std::nullopt, std::nullopt, std::nullopt);
  }

  // Points into `library`, so it is valid for the length of this call. `key` follows the same
  // choice and names the field in the error texts.
  const model::quillmere_java::LibraryDownload* download = nullptr;
  std::string key;
  if (library.natives.empty()) {
    download = &library.downloads->artifact;
    key = "libraries[*].artifact";
  } else if (!natives) {
    // The library lists natives but has no classifier chosen, so it is skipped: an empty result
    // with `error` untouched.
    return std::nullopt;
  } else if (!library.downloads->classifiers) {
    error = corruptVersion(
        "Missing key 'classifiers' on libraries[*].downloads (should be object, required as "
        "there's a classifier) in library " + name);
    return std::nullopt;
  } else {
    const auto found = library.downloads->classifiers->find(library.nativeClassifier);
    if (found == library.downloads->classifiers->end()) {
      error = corruptVersion("Missing key '" + library.nativeClassifier +
                             "' on libraries[*].downloads (should be object, required as there's "
                             "a classifier) in library " + name);
      return std::nullopt;
    }
    download = &found->second;
    key = "libraries[*].classifiers." + library.nativeClassifier;
  }

  if (download->size == 0) {
    error = corruptVersion("Missing 'size' on " + key + " (should be int) in library " + name);
    return std::nullopt;
  }
  if (download->sha1.empty()) {
    error = corruptVersion("Missing 'sha1' on " + key + " (should be string) in library " + name);
    return std::nullopt;
  }
  // Unlike size and sha1, a missing url does not fail the library: it is logged, and the record is
  // returned with an empty url. A report is added just for vanilla versions.
  if (download->url.empty()) {
    QUILL_LOG_BREADCRUMB(Warning, game)
        << "Missing 'url' on " << key << " (should be string) in library " << name;
    if (vanilla)
      QUILL_REPORT(Warning) << "Failed to extract url";
  }
  return GameLibrary(*relative, natives, excludes, download->size, download->sha1, download->url);
}

// Fills exactly one of `executable` and `component`. The major version is independent of that
// choice: with a javaDir and a version that names major 17, the result holds the executable, no
// component, and 17.
JavaChoice chooseJava(const JavaLaunchConfiguration& configuration) {
  JavaChoice choice;
  if (configuration.javaDir)
    choice.executable = varnok::filesystem::path::from_native_string(*configuration.javaDir);
  else
    choice.component = configuration.javaVersion ? configuration.javaVersion->component : std::string("jre-legacy");
  if (configuration.javaVersion)
    choice.majorVersion = static_cast<std::int32_t>(configuration.javaVersion->majorVersion);
  return choice;
}

std::vector<std::string> flattenArguments(
    const std::vector<model::quillmere_java::ArgumentDescriptor>& arguments) {
  std::vector<std::string> result;
  // An entry may hold several values or none, so the result can be longer or shorter than the
  // input.
  for (const auto& argument : arguments)
    result.insert(result.end(), argument.value.begin(), argument.value.end());
  return result;
}

std::shared_ptr<AssetIndex> makeAssetIndex(
    const std::string& id,
    const std::optional<model::quillmere_java::AssetIndexDescriptor>& descriptor) {
  // Without a descriptor the index is known by its id alone.
  if (!descriptor)
    return std::make_shared<AssetIndex>(id, std::nullopt, std::nullopt, std::nullopt);
  return std::make_shared<AssetIndex>(id, nonEmpty(descriptor->size), nonEmpty(descriptor->sha1),
                                      nonEmpty(descriptor->url));
}

std::shared_ptr<GameJar> makeGameJar(const std::string& name,
                                     const std::optional<lanyte::Downloadable>& download,
                                     std::optional<model::LaunchError>& error) {
  // Checked before the name is used twice in the path, as folder and as file: "1.8.9" becomes
  // "1.8.9/1.8.9.jar". A name with a separator or ".." could otherwise point outside the versions
  // directory.
  if (!isSafePathComponent(name)) {
    error = corruptVersion("Invalid jar name " + name);
    return nullptr;
  }
  const varnok::filesystem::path relative =
      varnok::filesystem::path::from_generic_string(name + "/" + name + ".jar");
  if (!download)
    return std::make_shared<GameJar>(name, relative, std::nullopt, std::nullopt, std::nullopt);
  // The order here is size, url, sha1, whereas AssetIndex and GameLibrary take sha1 before url.
  return std::make_shared<GameJar>(name, relative, nonEmpty(download->size), nonEmpty(download->url),
                                   nonEmpty(download->sha1));
}

std::shared_ptr<LoggerConfig> makeLoggerConfig(const model::quillmere_java::LoggingDescriptor& entry,
                                               const std::string& key,
                                               varnok::filesystem::base_filesystem* filesystem,
                                               std::optional<model::LaunchError>& error) {
  // Tested before the other fields, so an entry of an unknown type is ignored even when its file
  // or argument is missing.
  if (entry.type != "log4j2-xml") {
    QUILL_LOG_BREADCRUMB(Info, game) << "Ignored incompatible log config '" << entry.type << "'";
    return nullptr;
  }
  if (!entry.file) {
    error = corruptVersion("Missing or invalid type for logging." + key + ".file (should be object)");
    return nullptr;
  }
  if (entry.argument.empty()) {
    error = corruptVersion("Missing or invalid type for logging." + key +
                           ".argument (should be string)");
    return nullptr;
  }
  const auto& file = *entry.file;
  // The id becomes a path below, and it may contain subfolders, which a jar name may not.
  if (!lanyte::isPlainRelativePath(file.id)) {
    error = corruptVersion("Invalid log configuration id " + file.id);
    return nullptr;
  }
  // The url is passed on as it stands, even when empty, while a blank size or sha1 becomes absent.
  return std::make_shared<LoggerConfig>(file.id, filesystem,
                                        varnok::filesystem::path::from_generic_string(file.id),
                                        nonEmpty(file.size), file.url, nonEmpty(file.sha1),
                                        entry.argument);
}

}  // namespace quillmere_java
