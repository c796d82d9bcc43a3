#include "common/src/lanyte/Manifests.h"

#include <json/json.h>

#include <cmath>
#include <memory>

#include "common/src/lanyte/SelectionStrategy.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonConversion.h"

namespace lanyte {

namespace {

// Every delivery document reports its errors under this one name.
constexpr char kDocumentName[] = "ProductManifest.json";

// "* Line L, Column C" of a byte offset, as the JSON reader words its own errors.
std::string positionOf(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "* Line " + std::to_string(line) + ", Column " + std::to_string(column);
}

// Comments, trailing text and a root other than an object or array are refused by the reader;
// an array root is then refused by the conversion, which expects an object.
Json::Value parseStrictly(std::string_view text, reflection::JsonPathNode& root) {
  Json::Value result;
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string message;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &result, &message))
      root.error(std::move(message));
  } catch (const Json::Exception& failure) {
    // Thrown instead of failing for some input, such as nesting beyond the reader's limit.
    root.error(failure.what());
  }
  return result;
}

// The conversion truncates a real read into an integer; no number of a delivery document may
// have a fraction, so one that has is refused where it stands.
void refuseFractions(const Json::Value& value, std::string_view text,
                     reflection::JsonPathNode& root) {
  if (value.isArray() || value.isObject()) {
    for (const Json::Value& element : value)
      refuseFractions(element, text, root);
    return;
  }
  if (value.type() == Json::realValue && std::trunc(value.asDouble()) != value.asDouble()) {
    root.error(positionOf(text, static_cast<std::size_t>(value.getOffsetStart())) +
               "\n  Number with a fraction where an integer is expected\n");
  }
}

}  // namespace

template <class T>
std::optional<T> parseManifest(std::string_view text) {
  reflection::registerType<T>();  // the maps are not registered by constructing them
  T value{};
  reflection::JsonErrors errors([] { return std::string(kDocumentName); });
  // A text that does not parse is one error, not also one for the value it did not give.
  Json::Value json = parseStrictly(text, errors);
  if (!errors.hasErrors())
    refuseFractions(json, text, errors);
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
