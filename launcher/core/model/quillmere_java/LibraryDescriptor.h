#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "common/src/lanyte/Downloadable.h"
#include "launcher/core/model/quillmere_java/RuleDescriptor.h"

namespace model::quillmere_java {

// One file of a library.
struct LibraryDownload : lanyte::Downloadable {
  QUILL_REFLECTED_STRUCT(LibraryDownload, lanyte::Downloadable);

  std::string path;  // below the libraries directory, "/"-separated
  QUILL_FIELD(path);
};

struct LibraryDownloads : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LibraryDownloads);

  LibraryDownload artifact;
  QUILL_FIELD(artifact);
  std::optional<std::map<std::string, LibraryDownload>> classifiers;  // native parts
  QUILL_FIELD(classifiers);
};

// How a library's native archive is unpacked.
struct LibraryExtractionInfo : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LibraryExtractionInfo);

  std::vector<std::string> exclude;  // entry prefixes that are not unpacked
  QUILL_FIELD(exclude);
};

// One library of a version file.
struct LibraryDescriptor : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LibraryDescriptor);

  std::string name;  // group:artifact:version[:classifier][@extension]
  QUILL_FIELD(name);
  std::optional<LibraryDownloads> downloads;
  QUILL_FIELD(downloads);
  std::map<std::string, std::string> natives;  // native classifier per system name
  QUILL_FIELD(natives);
  std::optional<LibraryExtractionInfo> extract;
  QUILL_FIELD(extract);
  std::vector<RuleDescriptor> rules;
  QUILL_FIELD(rules);
  std::optional<std::string> url;  // repository base for libraries without downloads
  QUILL_FIELD(url);

  // Not part of the JSON form: the native classifier chosen for this computer when the
  // version is resolved; empty after reading.
  std::string nativeClassifier;
};

}  // namespace model::quillmere_java
