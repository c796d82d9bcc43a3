#pragma once

#include <string>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"

// The parameter and result structs of the Java-game configuration (launch-profile) methods.
namespace controller::quillmere_java {

struct ConfigurationData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ConfigurationData);
  model::quillmere_java::QuillmereJavaConfiguration configuration;
  QUILL_FIELD(configuration, "configuration");
};

struct ConfigurationInfo : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ConfigurationInfo);
  std::string id;
  QUILL_FIELD(id, "id");
  model::quillmere_java::QuillmereJavaConfiguration configuration;
  QUILL_FIELD(configuration, "configuration");
};

// Also read from a plain JSON string, which becomes `id`.
struct ConfigurationReference : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ConfigurationReference);
  std::string id;
  QUILL_FIELD(id, "id");

  static void fromString(ConfigurationReference& target, const std::string& text) {
    target.id = text;
  }
};

struct ConfigurationDownloadParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ConfigurationDownloadParams);
  std::string id;
  QUILL_FIELD(id, "id");
  bool playWhenCompleted = false;
  QUILL_FIELD(playWhenCompleted, "playWhenCompleted");
};

// Complete settings of the launch-profile file: a key the page leaves out takes its default.
struct SettingsUpdate : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(SettingsUpdate);
  model::quillmere_java::ProfilesFileSettings settings;
  QUILL_FIELD(settings, "settings");
};

}  // namespace controller::quillmere_java
