#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/io/tokenstorage/ISecureTokenStorage.h"
#include "launcher/core/io/xal/XalStorage.h"
#include "launcher/core/io/xal/XalStorageData.h"
#include "launcher/core/utils/ASyncFileSaver.h"

class EventThread;

namespace io {

// Answers the sign-in library's storage events for several Microsoft accounts, over three
// layers: the staging map (user keys written while no user is active, during a sign-in), the
// secure token storage (each user's values under "<xuid>|<key>") and the file layer (the
// device-wide values in the UserMap "common", and a mirror of each user's keys that confirms
// their secure entries), kept in launcher_msa_credentials.bin, sealed for the user, 0600.
// When the token storage is a keyring, each mirrored value is sealed once more with a key kept
// in the keyring (ISecureTokenStorage::fileSealingKey), so the file and the file-protection key
// together read no user's secret.
// Device-wide keys are "ClockSkew" and the production device-identity keys.
//
// Owned by the library's context, which registers it (initialize) before initialising the
// library. The events come on the task-queue worker thread, the user operations from the
// facade's sign-in flows, onGameClosed from the model's thread: one recursive mutex serialises
// them all, across the token storage's calls too (the token storage never calls back).
class XalMultiUserStorage : public XalStorage {
 public:
  XalMultiUserStorage(varnok::filesystem::base_filesystem* filesystem,
                      varnok::filesystem::path directory,
                      std::shared_ptr<EventThread> saveThread,
                      std::shared_ptr<ISecureTokenStorage> secureStorage);
  // Writes a pending save at once; the library's handlers stop reaching this storage.
  ~XalMultiUserStorage() override;

  // Deletes the legacy file, loads the credentials file (and, when that worked, merges the
  // game's file), then registers the handlers with the library.
  HRESULT initialize(XTaskQueueHandle queue) override;
  void setActiveUser(const std::string& xuid) override;
  std::string activeUser() override;
  bool removeUser(const std::string& xuid) override;
  std::string getClockSkew() override;
  void removeClockSkew() override;
  void enableClear() override;
  void disableClear() override;
  void onGameClosed() override;

  void write(XalPlatformOperation operation,
             const std::string& key,
             std::size_t size,
             const void* data) override;
  void read(XalPlatformOperation operation, const std::string& key) override;
  void clear(XalPlatformOperation operation, const std::string& key) override;

  static bool isAgnosticKey(const std::string& key);
  static std::string makeUserTokenKey(const std::string& userMapKey, const std::string& key);

  // The file layer and active user as they stand (a copy, for tests and diagnostics).
  XalStorageData dataForTesting();
  std::map<std::string, std::string> stagingForTesting();

 private:
  std::string userMapKeyFor(const std::string& key) const;
  // Puts the file's mirror of a user's secure value in place: sealed with the token storage's
  // file-sealing key when it keeps one (a keyring), as it is otherwise. False, and nothing
  // changed, when that key cannot be had now.
  bool mirror(const std::string& userMapKey, const std::string& key, const std::string& content);
  void saveData();
  bool loadFromFile();
  bool parseStorageData(Json::Value& json, XalStorageData& target);
  void deleteLegacyFile();
  void mergeGameCredentialsFile();

  varnok::filesystem::base_filesystem* filesystem;
  varnok::filesystem::path directory;
  std::recursive_mutex mutex;
  std::map<std::string, std::string> stagingData;
  XalStorageData data;
  std::atomic<bool> clearEnabled{true};
  ASyncFileSaver fileSaver;
  std::shared_ptr<ISecureTokenStorage> secureStorage;
};

}  // namespace io
