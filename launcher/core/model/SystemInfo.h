#pragma once

#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/ModelData.h"

namespace model {

// What the host offers the page.
struct SystemCapabilities : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(SystemCapabilities);

  bool clipboard = false;
  QUILL_FIELD(clipboard);
  bool fileDialogs = false;
  QUILL_FIELD(fileDialogs);
};

// The model "systemInfo": facts about the machine and the installation, filled at start-up.
struct SystemInfo : reflection::ReflectedStruct, ModelData<SystemInfo> {
  QUILL_REFLECTED_STRUCT(SystemInfo);

  std::string arch;
  QUILL_FIELD(arch);
  SystemCapabilities capabilities;
  QUILL_FIELD(capabilities);
  std::vector<std::string> languages;
  QUILL_FIELD(languages);
  std::string name;          // of the operating system
  QUILL_FIELD(name);
  std::string updateMethod;  // "restart" or "manual"
  QUILL_FIELD(updateMethod);
  std::string version;       // of the operating system
  QUILL_FIELD(version);
  std::string workDir;
  QUILL_FIELD(workDir);
  std::string appDir;
  QUILL_FIELD(appDir);
  std::string clientId;
  QUILL_FIELD(clientId);
  std::string platform;
  QUILL_FIELD(platform);
  // The system and its kernel as the user knows them, for people to read ("Debian GNU/Linux 12
  // (bookworm)", "Linux 6.1.0-18-amd64"); rules match `name` and `platform`, never these.
  std::string displayName;
  QUILL_FIELD(displayName);
  std::string kernel;
  QUILL_FIELD(kernel);
};

}  // namespace model
