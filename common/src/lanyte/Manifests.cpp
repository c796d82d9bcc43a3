#include "common/src/lanyte/Manifests.h"

#include "common/src/lanyte/SelectionStrategy.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonConversion.h"

namespace lanyte {

namespace {

// Every delivery document reports its errors under this one name.
constexpr char kDocumentName[] = "ProductManifest.json";

}  // namespace

template <class T>
std::optional<T> parseManifest(std::string_view text) {
  reflection::registerType<T>();  // the maps are not registered by constructing them
  T value{};
  reflection::JsonErrors errors([] { return std::string(kDocumentName); });
  // A text that does not parse is one error, not also one for the value it did not give.
  Json::Value json = reflection::parseJson(text.data(), text.size(), errors);
  if (!errors.hasErrors())
    reflection::fromJson(reflection::typeInfo<T>(), &value, json, errors);
  if (!errors.hasErrors())
    return value;
  for (const auto& [location, message] : errors.errors()) {
    QUILL_LOG_REPORT(Error) << "Error parsing manifest: " << location << ": " << message;
  }
  return std::nullopt;
}

template std::optional<ReleaseManifest> parseManifest<ReleaseManifest>(std::string_view);
template std::optional<ComponentReleases> parseManifest<ComponentReleases>(std::string_view);
template std::optional<PlatformComponents> parseManifest<PlatformComponents>(std::string_view);

product parseReleaseManifest(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  return parseManifest<ComponentReleases>(text);
}

product_all_platforms parseProductAllPlatforms(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  return parseManifest<PlatformComponents>(text);
}

void registerManifestTypes() {
  // Each registers every type inside it: the records, the enum and the string-keyed maps.
  reflection::registerType<ReleaseManifest>();
  reflection::registerType<PlatformComponents>();  // and ComponentReleases, Release inside it
  reflection::registerType<SelectionStrategy>();
}

}  // namespace lanyte
