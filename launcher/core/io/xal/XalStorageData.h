#pragma once

#include <map>
#include <optional>
#include <string>

#include "common/src/reflection/ReflectedField.h"

namespace io {

// The file layer of the sign-in library's storage, as launcher_msa_credentials.bin holds it:
// the active user, and per UserMapKey ("common" for the device-wide values, else an XUID) the
// library's keys with their contents.
struct XalStorageData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(XalStorageData);
  std::string activeUserXuid;
  QUILL_FIELD(activeUserXuid);
  std::map<std::string, std::map<std::string, std::string>> credentials;
  QUILL_FIELD(credentials);
  // Kept as loaded; nothing sets it.
  std::optional<std::string> deviceId;
  QUILL_FIELD(deviceId);
};

}  // namespace io
