#pragma once

#include <optional>
#include <string>

#include "launcher/core/model/quillmere_java/GameVersionManifest.h"
#include "launcher/core/model/quillmere_java/ToplevelManifestFile.h"

// How the version manager reads the version manifest and version files, from disk or a
// download. The text is parsed (a repeated key fails) and read through the reflection layer;
// each error is logged as its key, ": " and its message. An unknown key is tolerated and logged
// without a breadcrumb (at Warning, or Debug for a downloaded version file). Every other error
// is logged at Error with a breadcrumb and makes the whole text unusable. Because ids become
// directory and file names, an id that is not one plain path component is such an error of its
// key: a manifest's entry ids and "latest" values, a version file's "id", "inheritsFrom", "jar",
// "assets", "assetIndex"."id", "javaVersion"."component" and the log configurations' file ids.
// Stateless; callable from any thread.
namespace controller::quillmere_java {

enum class UnknownKeyLevel { Warning, Debug };

// `context` names the source in the errors' keys: a file name or the request's address.
[[nodiscard]] std::optional<model::quillmere_java::ToplevelManifestFile> readVersionManifest(
    const std::string& text, const std::string& context);

[[nodiscard]] std::optional<model::quillmere_java::GameVersionManifestFile> readVersionFile(
    const std::string& text, const std::string& context, UnknownKeyLevel unknownKeys);

// The error message of an id that is not one plain path component.
inline constexpr const char* kUnsafeIdMessage = "Not a plain path component";

}  // namespace controller::quillmere_java
