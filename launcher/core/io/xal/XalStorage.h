#pragma once

#include <optional>
#include <string>

#include "launcher/xal/XTaskQueue.h"
#include "launcher/xal/XalPlatformStorage.h"

namespace io {

// What the sign-in library's context and facade need of the storage that answers the library's
// write, read and clear events. See XalMultiUserStorage, its one implementation.
class XalStorage {
 public:
  virtual ~XalStorage() = default;

  // Registers the event handlers with the library on `queue`.
  virtual HRESULT initialize(XTaskQueueHandle queue) = 0;
  virtual void setActiveUser(const std::string& xuid) = 0;
  // The XUID of the user whose keys the library now reads and writes; empty when none.
  virtual std::string activeUser() = 0;
  // False when some of the user's secure values could not be removed; those stay listed.
  virtual bool removeUser(const std::string& xuid) = 0;
  virtual std::string getClockSkew() = 0;
  virtual void removeClockSkew() = 0;
  virtual void enableClear() = 0;
  virtual void disableClear() = 0;
  // The game has closed: its credentials file is merged.
  virtual void onGameClosed() = 0;
  // Always no value.
  virtual std::optional<std::string> optionalInitValue();

  // The library's events; each completes the operation before it returns.
  virtual void write(XalPlatformOperation operation,
                     const std::string& key,
                     std::size_t size,
                     const void* data) = 0;
  virtual void read(XalPlatformOperation operation, const std::string& key) = 0;
  virtual void clear(XalPlatformOperation operation, const std::string& key) = 0;

  // The handlers registered with the library forward through these.
  static void onWrite(XalStorage* storage,
                      XalPlatformOperation operation,
                      const char* key,
                      std::size_t size,
                      const void* data);
  static void onRead(XalStorage* storage, XalPlatformOperation operation, const char* key);
  static void onClear(XalStorage* storage, XalPlatformOperation operation, const char* key);
};

}  // namespace io
