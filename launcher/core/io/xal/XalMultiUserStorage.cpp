/*
 * Stores the sign-in library's key-value data per account and answers its write, read and clear
 * events. The library's handlers look up the registered storage and pass through guardedEvent to
 * the member that completes the operation. Keys tied to no account live under a common entry in
 * the file; an account's keys go to the secure token storage when there is one, with an entry in
 * the file that confirms them. Until an account is active its keys wait in stagingData, and
 * setActiveUser moves them over. One recursive mutex guards the data.
 */
#include "launcher/core/io/xal/XalMultiUserStorage.h"

#include <cstdint>
#include <regex>

#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonConversion.h"
#include "common/src/text/Base64.h"
#include "launcher/platform/dpapi/DataProtection.h"

namespace io {
namespace {

constexpr const char* kCommonUserMap = "common";
constexpr const char* kClockSkewKey = "ClockSkew";
constexpr const char* kCredentialsFile = "launcher_msa_credentials.bin";

const std::regex& deviceIdentityPattern() {
  // Compiled once, on first use. regex_search accepts the pattern anywhere in the key, and .+
  // needs at least one character: "Xal.Production.x.DeviceIdentity" matches,
  // "Xal.Production..DeviceIdentity" does not.
  static const std::regex pattern("Xal\\.Production\\..+\\.DeviceIdentity",
                                  std::regex::ECMAScript);
  return pattern;
}

// The storage registered with the library; one per process.
struct HandlerTable {
  std::mutex mutex;
  XalStorage* storage = nullptr;
} handlerTable;

XalStorage* registeredStorage() {
  std::lock_guard<std::mutex> lock(handlerTable.mutex);
  return handlerTable.storage;
}

// The handlers ignore the context and the user handle: the storage comes from handlerTable, and
// the account from the active user at the time of the event.
void writeHandler(void*, XalUserHandle, XalPlatformOperation operation, const char* key,
                  std::size_t size, const void* data) {
  XalStorage::onWrite(registeredStorage(), operation, key, size, data);
}
void readHandler(void*, XalUserHandle, XalPlatformOperation operation, const char* key) {
  XalStorage::onRead(registeredStorage(), operation, key);
}
void clearHandler(void*, XalUserHandle, XalPlatformOperation operation, const char* key) {
  XalStorage::onClear(registeredStorage(), operation, key);
}

// "[op <handle>] " before every event line.
struct Op {
  XalPlatformOperation operation;
};
std::ostream& operator<<(std::ostream& out, Op op) {
  return out << "[op " << reinterpret_cast<std::uintptr_t>(op.operation) << "] ";
}

}  // namespace

std::optional<std::string> XalStorage::optionalInitValue() {
  return std::nullopt;
}

namespace {

// Runs one storage event on the worker thread. An event that throws fails (an operation it
// completed already stays as it was), so that the library's operation ends and nothing leaves
// the worker.
template <class Event, class Complete>
void guardedEvent(XalPlatformOperation operation, const char* name, Event event,
                  Complete complete) {
  try {
    event();
  } catch (...) {
    QUILL_LOG(Error) << Op{operation} << "Xal " << name << " callback - Failed with an exception";
    complete();
  }
}

}  // namespace

void XalStorage::onWrite(XalStorage* storage, XalPlatformOperation operation, const char* key,
                         std::size_t size, const void* data) {
  if (storage != nullptr)
    guardedEvent(
        operation, "Write", [&] { storage->write(operation, key != nullptr ? key : "", size, data); },
        [&] { XalPlatformStorageWriteComplete(operation, XalPlatformOperationResult_Failure); });
}
void XalStorage::onRead(XalStorage* storage, XalPlatformOperation operation, const char* key) {
  if (storage != nullptr)
    guardedEvent(
        operation, "Read", [&] { storage->read(operation, key != nullptr ? key : ""); },
        [&] {
          // Not "absent": a value may be there that this read could not see.
          XalPlatformStorageReadComplete(operation, XalPlatformOperationResult_Canceled, 0,
                                         nullptr);
        });
}
void XalStorage::onClear(XalStorage* storage, XalPlatformOperation operation, const char* key) {
  if (storage != nullptr)
    guardedEvent(
        operation, "Clear", [&] { storage->clear(operation, key != nullptr ? key : ""); },
        [&] { XalPlatformStorageClearComplete(operation, XalPlatformOperationResult_Failure); });
}

XalMultiUserStorage::XalMultiUserStorage(varnok::filesystem::base_filesystem* filesystem,
                                         varnok::filesystem::path directory,
                                         std::shared_ptr<EventThread> saveThread,
                                         std::shared_ptr<ISecureTokenStorage> secureStorage)
    : filesystem(filesystem),
      directory(directory),
      fileSaver(directory / kCredentialsFile, *filesystem, std::move(saveThread),
                std::chrono::seconds(5), std::nullopt, true),
      secureStorage(std::move(secureStorage)) {}

XalMultiUserStorage::~XalMultiUserStorage() {
  // An event raised after this point finds no storage rather than a destroyed one.
  std::lock_guard<std::mutex> lock(handlerTable.mutex);
  if (handlerTable.storage == this)
    handlerTable.storage = nullptr;
}

bool XalMultiUserStorage::isAgnosticKey(const std::string& key) {
  return key == kClockSkewKey || std::regex_search(key, deviceIdentityPattern());
}

// User "42" and key "k" give "42|k". Writing, reading and removal must all build the name here, or
// values stored by one would be out of reach of the others.
std::string XalMultiUserStorage::makeUserTokenKey(const std::string& userMapKey,
                                                  const std::string& key) {
  return userMapKey + "|" + key;
}

std::string XalMultiUserStorage::userMapKeyFor(const std::string& key) const {
  return isAgnosticKey(key) ? std::string(kCommonUserMap) : data.activeUserXuid;
}

// Serialises data as it stands at the call, so callers hold the mutex and finish their changes
// first. Staged values are not part of it.
void XalMultiUserStorage::saveData() {
  fileSaver.save(reflection::toJson(data));
}

// The file is loaded before the storage is registered, and the storage is registered before the
// library gets its handlers, so that the first event finds both in place. A file that does not
// load does not fail the call.
HRESULT XalMultiUserStorage::initialize(XTaskQueueHandle queue) {
  deleteLegacyFile();
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (loadFromFile())
      mergeGameCredentialsFile();
  }
  {
    std::lock_guard<std::mutex> lock(handlerTable.mutex);
    handlerTable.storage = this;
  }
  XalPlatformStorageEventHandlers handlers{&writeHandler, &readHandler, &clearHandler,
                                           &handlerTable};
  return XalPlatformStorageSetEventHandlers(queue, &handlers);
}

void XalMultiUserStorage::write(XalPlatformOperation operation,
                                const std::string& key,
                                std::size_t size,
                                const void* bytes) {
  // Held until the operation is completed; being recursive, it can be locked again if a completion
  // calls back into this object on the same thread.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  QUILL_LOG(Info) << Op{operation} << "Xal Write callback - Started";
  const std::string content =
      bytes != nullptr ? std::string(static_cast<const char*>(bytes), size) : std::string();
  const bool agnostic = isAgnosticKey(key);
  // No account is known yet: the value stays in memory and is reported as written, and read finds
  // it in stagingData until setActiveUser gives it an owner or drops it.
  if (data.activeUserXuid.empty() && !agnostic) {
    QUILL_LOG(Debug) << "Staging " << key;
    stagingData[key] = content;
    XalPlatformStorageWriteComplete(operation, XalPlatformOperationResult_Success);
    QUILL_LOG(Info) << Op{operation} << "Xal Write callback - Succeeded";
    return;
  }
  const std::string userMapKey = userMapKeyFor(key);
  if (secureStorage && !agnostic && !userMapKey.empty()) {
    // A value the token storage did not keep is not confirmed in the file either: the library
    // learns that the write failed rather than losing the value at the next read.
    if (!secureStorage->addOrUpdate(makeUserTokenKey(userMapKey, key), content) ||
        !mirror(userMapKey, key, content)) {
      // An older entry would confirm whatever the secure storage now holds. If "b" replaced "a"
      // there and only the mirror failed, keeping the entry would make read return "b" after a
      // write reported as failed.
      if (const auto userMap = data.credentials.find(userMapKey);
          userMap != data.credentials.end() && userMap->second.erase(key) != 0) {
        saveData();
      }
      XalPlatformStorageWriteComplete(operation, XalPlatformOperationResult_Failure);
      QUILL_LOG(Info) << Op{operation} << "Xal Write callback - Failed";
      return;
    }
  } else {
    // Reached with keys of no account, stored as they are even when there is a secure storage, or
    // with an account's keys when there is none.
    data.credentials[userMapKey][key] = content;
  }
  saveData();
  XalPlatformStorageWriteComplete(operation, XalPlatformOperationResult_Success);
  QUILL_LOG(Info) << Op{operation} << "Xal Write callback - Succeeded";
}

void XalMultiUserStorage::read(XalPlatformOperation operation, const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  QUILL_LOG(Info) << Op{operation} << "Xal Read callback - Started";
  const bool agnostic = isAgnosticKey(key);
  std::optional<std::string> content;
  bool searchedSecure = false;
  if (data.activeUserXuid.empty() && !agnostic) {
    if (const auto staged = stagingData.find(key); staged != stagingData.end())
      content = staged->second;
  }
  const std::string userMapKey = userMapKeyFor(key);
  const std::string userTokenKey = makeUserTokenKey(userMapKey, key);
  if (secureStorage && !content && !agnostic && !userMapKey.empty()) {
    searchedSecure = true;
    ISecureTokenStorage::Lookup found = secureStorage->lookup(userTokenKey);
    QUILL_LOG(Debug) << "Secure lookup of " << userTokenKey;
    using Outcome = ISecureTokenStorage::Lookup::Outcome;
    if (found.outcome == Outcome::found) {
      content = std::move(found.value);
    } else if (found.outcome != Outcome::absent) {
      // A locked or silent store says nothing about the value: the file keeps its entry, and
      // the library learns that the storage could not be read rather than that it is empty.
      QUILL_LOG(Info) << Op{operation} << "Xal Read callback - Failed (secure storage "
                      << (found.outcome == Outcome::locked ? "locked" : "not reachable") << ")";
      XalPlatformStorageReadComplete(operation, XalPlatformOperationResult_Canceled, 0, nullptr);
      return;
    }
  }
  const auto userMap = data.credentials.find(userMapKey);
  // The entry serves as a confirmation: an account's value from the secure storage counts only
  // when the file lists its key too. The mirror's content is not compared.
  const bool inUserMap =
      userMap != data.credentials.end() && userMap->second.count(key) != 0;
  if (!content) {
    if (inUserMap && searchedSecure) {
      // The secure value is gone: the file's mirror of it goes too.
      userMap->second.erase(key);
      if (userMap->second.empty())
        data.credentials.erase(userMap);
      saveData();
    } else if (inUserMap && agnostic && !userMap->second.at(key).empty()) {
      // An empty text counts as missing, which matters since getClockSkew leaves an empty entry
      // behind when there was none.
      content = userMap->second.at(key);
    }
  } else if (searchedSecure && !inUserMap) {
    // Nothing in the file confirms the secure value: it reads as missing. It is not deleted,
    // since a file that missed a write (or another backend's file) is no proof that the value
    // is stale; the next write of the key replaces it.
    content.reset();
  }
  // The size is passed along, so the content may hold zero bytes. Failure means no value, unlike
  // Canceled above, which means that the storage could not be read.
  if (content) {
    QUILL_LOG(Info) << Op{operation} << "Xal Read callback - Succeeded";
    XalPlatformStorageReadComplete(operation, XalPlatformOperationResult_Success, content->size(),
                                   content->data());
  } else {
    QUILL_LOG(Info) << Op{operation} << "Xal Read callback - Failed";
    XalPlatformStorageReadComplete(operation, XalPlatformOperationResult_Failure, 0, nullptr);
  }
}

void XalMultiUserStorage::clear(XalPlatformOperation operation, const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  QUILL_LOG(Info) << Op{operation} << "Xal Clear callback - Started";
  const bool agnostic = isAgnosticKey(key);
  // A disabled clear keeps the value yet still completes with success below.
  if (!clearEnabled.load()) {
    QUILL_LOG(Debug) << "Clearing storage is disabled - doing nothing for " << key;
  } else if (data.activeUserXuid.empty() && !agnostic) {
    stagingData.erase(key);
  } else {
    const std::string userMapKey = userMapKeyFor(key);
    // The secure value goes first and the file entry after it, so that an entry is dropped only
    // once its value is gone.
    if (secureStorage && !agnostic && !userMapKey.empty() &&
        !secureStorage->remove(makeUserTokenKey(userMapKey, key))) {
      // Still in the store: the file keeps listing it, and the library hears of the failure.
      XalPlatformStorageClearComplete(operation, XalPlatformOperationResult_Failure);
      QUILL_LOG(Info) << Op{operation} << "Xal Clear callback - Failed";
      return;
    }
    if (const auto userMap = data.credentials.find(userMapKey);
        userMap != data.credentials.end() && userMap->second.erase(key) != 0) {
      saveData();
    }
  }
  XalPlatformStorageClearComplete(operation, XalPlatformOperationResult_Success);
  QUILL_LOG(Info) << Op{operation} << "Xal Clear callback - Succeeded";
}

void XalMultiUserStorage::setActiveUser(const std::string& xuid) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // An empty xuid means no active user. Staged values are dropped so that they cannot pass to the
  // next account; the stored entries of the accounts stay.
  if (xuid.empty()) {
    stagingData.clear();
    if (!data.activeUserXuid.empty()) {
      data.activeUserXuid.clear();
      saveData();
    }
    return;
  }
  data.activeUserXuid = xuid;
  // With "k" staged and xuid "42", the value goes to the secure storage as "42|k" and its mirror
  // to credentials["42"]["k"], the two places read checks once 42 is active. Keys that were not
  // staged keep their earlier values.
  for (const auto& [key, content] : stagingData) {
    if (!secureStorage) {
      data.credentials[xuid][key] = content;
    } else if (secureStorage->addOrUpdate(makeUserTokenKey(xuid, key), content)) {
      // Not confirmed in the file when the mirror cannot be sealed: the library then finds
      // the value missing, not half-kept.
      mirror(xuid, key, content);
    }
  }
  stagingData.clear();
  saveData();
}

std::string XalMultiUserStorage::activeUser() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return data.activeUserXuid;
}

// The file's list names the keys to remove from the secure storage. With "a" removed and "b"
// refused, the map keeps "b" and the result is false; a second call then tries "b" alone. An
// unknown user gives true. The user stops being active even when some keys stay.
bool XalMultiUserStorage::removeUser(const std::string& xuid) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (data.activeUserXuid == xuid)
    data.activeUserXuid.clear();
  bool removed = true;
  const auto userMap = data.credentials.find(xuid);
  if (userMap != data.credentials.end()) {
    // A value the store could not remove stays listed, so that a later removal finds it.
    std::erase_if(userMap->second, [&](const auto& entry) {
      return !secureStorage || secureStorage->remove(makeUserTokenKey(xuid, entry.first));
    });
    removed = userMap->second.empty();
    if (removed)
      data.credentials.erase(userMap);
  }
  saveData();
  return removed;
}

// Writes the file's entry for a value kept in the secure storage. Callers hold the mutex and have
// checked that secureStorage is set. With no sealing key the content is stored plain; a key that
// cannot be read gives false and leaves an older entry untouched, which is why write erases it.
bool XalMultiUserStorage::mirror(const std::string& userMapKey,
                                 const std::string& key,
                                 const std::string& content) {
  const ISecureTokenStorage::Lookup sealing = secureStorage->fileSealingKey();
  using Outcome = ISecureTokenStorage::Lookup::Outcome;
  if (sealing.outcome == Outcome::absent) {
    data.credentials[userMapKey][key] = content;
    return true;
  }
  std::string sealed;
  // A true result of protectDataWithKey counts as a failure here.
  if (sealing.outcome != Outcome::found ||
      platform::dpapi::protectDataWithKey(content, sealing.value, sealed)) {
    QUILL_LOG(Warning) << "The mirror of " << key << " cannot be sealed now";
    return false;
  }
  // Sealed bytes are not valid text in general, and the data is saved as JSON, hence Base64.
  data.credentials[userMapKey][key] = varnok::text::base64Encode(sealed);
  return true;
}

// Indexing creates the entry when it is missing, so the caller then gets an empty text, not an
// error.
std::string XalMultiUserStorage::getClockSkew() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return data.credentials[kCommonUserMap][kClockSkewKey];
}

void XalMultiUserStorage::removeClockSkew() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  data.credentials[kCommonUserMap].erase(kClockSkewKey);
}

// The flag changes without the mutex, so switching does not wait for a running event; clear reads
// it once per call.
void XalMultiUserStorage::enableClear() {
  clearEnabled.store(true);
}

void XalMultiUserStorage::disableClear() {
  clearEnabled.store(false);
}

XalStorageData XalMultiUserStorage::dataForTesting() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return data;
}

std::map<std::string, std::string> XalMultiUserStorage::stagingForTesting() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return stagingData;
}

}  // namespace io
