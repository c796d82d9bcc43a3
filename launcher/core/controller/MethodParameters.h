/*
 * Declares small data carriers that pair C++ members with the text keys the page uses. A struct
 * derives from ReflectedStruct, so an invoker can take it through the base type, and ties each
 * member to its key with QUILL_FIELD. The key is a string apart from the member's name: changing
 * the string changes what the page must send or read.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/controller/GamecoreClientInstallState.h"

// The parameter and result structs of the launcher controller's own methods. Every key is
// optional on input (an absent key keeps the default below); a key a struct does not declare
// fails the call.
namespace controller {

struct BoolParameter : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(BoolParameter);
  bool value = false;
  QUILL_FIELD(value, "value");
};

struct BoolResult : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(BoolResult);
  // Declaring the constructor below suppresses the implicit default one, so it is asked for
  // explicitly.
  BoolResult() = default;
  // Explicit, so that a bare bool does not silently become a result.
  explicit BoolResult(bool result) : value(result) {}
  bool value = false;
  QUILL_FIELD(value, "value");
};

struct StringParameter : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(StringParameter);
  std::string value;
  QUILL_FIELD(value, "value");
};

struct PathParameter : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(PathParameter);
  std::string path;
  QUILL_FIELD(path, "path");
  // Without the key no folder creation is asked for; a caller has to send true.
  bool createDirectoryIfNonExistent = false;
  QUILL_FIELD(createDirectoryIfNonExistent, "createDirectoryIfNonExistent");
};

// Not interchangeable with PathParameter: the key here is "dir", and sending "path" fails the
// call.
struct DirParam : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(DirParam);
  std::string dir;
  QUILL_FIELD(dir, "dir");
};

struct ExtractParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ExtractParams);
  std::string path;
  QUILL_FIELD(path, "path");
  std::string destination;
  QUILL_FIELD(destination, "destination");
};

struct KeyParam : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(KeyParam);
  std::string key;
  QUILL_FIELD(key, "key");
};

// KeyParam declares no "value", so a payload with both keys fits only this struct.
struct KeyValueParam : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(KeyValueParam);
  std::string key;
  QUILL_FIELD(key, "key");
  std::string value;
  QUILL_FIELD(value, "value");
};

// Also read from a plain JSON string, which becomes `value`.
struct OptStringResult : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(OptStringResult);
  OptStringResult() = default;
  explicit OptStringResult(std::optional<std::string> result) : value(std::move(result)) {}
  std::optional<std::string> value;
  QUILL_FIELD(value, "value");

  // The optional is set even for an empty text, which keeps "an empty string" apart from "no
  // value", the state an absent key leaves.
  static void fromString(OptStringResult& target, const std::string& text) {
    target.value = text;
  }
};

struct InstanceReference : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(InstanceReference);
  uint32_t id = 0;
  QUILL_FIELD(id, "id");
};

struct VolumeParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(VolumeParams);
  std::string volumeName;
  QUILL_FIELD(volumeName, "volumeName");
};

struct VersionIdParam : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(VersionIdParam);
  std::string versionId;
  QUILL_FIELD(versionId, "versionId");
};

// A byte count.
struct AvailableSpaceResult : reflection::ReflectedStruct {
  // 64 bits are needed: a 32-bit count would end at 4,294,967,295 bytes, just under 4 GiB.
  QUILL_REFLECTED_STRUCT(AvailableSpaceResult);
  AvailableSpaceResult() = default;
  explicit AvailableSpaceResult(uint64_t bytes) : value(bytes) {}
  uint64_t value = 0;
  QUILL_FIELD(value, "value");
};

struct OnInternetStateChangeParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(OnInternetStateChangeParams);
  // An absent key therefore reads as offline.
  bool online = false;
  QUILL_FIELD(online, "online");
};

struct ReportLatencyParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ReportLatencyParams);
  std::string url;
  QUILL_FIELD(url, "url");
  // With a default of 0, an absent key and a sent 0 look the same to the method; latency behaves
  // alike.
  uint64_t respCode = 0;
  QUILL_FIELD(respCode, "respCode");
  double latency = 0;
  QUILL_FIELD(latency, "latency");
};

struct CommunityVotes : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(CommunityVotes);
  std::string eventId;
  QUILL_FIELD(eventId, "eventId");
  std::vector<std::string> votes;
  QUILL_FIELD(votes, "votes");
};

struct GamecoreClientInstallResult : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(GamecoreClientInstallResult);
  GamecoreClientInstallResult() = default;
  explicit GamecoreClientInstallResult(io::gamecore::GamecoreClientInstallState state)
      : installState(state) {}
  io::gamecore::GamecoreClientInstallState installState =
      io::gamecore::GamecoreClientInstallState::NotSupported;
  QUILL_FIELD(installState, "installState");
};

struct ProductParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ProductParams);
  std::string productId;
  QUILL_FIELD(productId, "productId");
};

// Has the same key as ProductParams but is a type of its own, so a key added to one is not
// accepted by the other.
struct ProductInstallParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ProductInstallParams);
  std::string productId;
  QUILL_FIELD(productId, "productId");
};

struct ProductRemovalParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ProductRemovalParams);
  std::string productId;
  QUILL_FIELD(productId, "productId");
  // The default keeps the save data: removing it takes an explicit true from the page.
  bool removeSaveData = false;
  QUILL_FIELD(removeSaveData, "removeSaveData");
};

struct DownloadEntryParams : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(DownloadEntryParams);
  std::string downloadEntryId;
  QUILL_FIELD(downloadEntryId, "downloadEntryId");
};

}  // namespace controller
