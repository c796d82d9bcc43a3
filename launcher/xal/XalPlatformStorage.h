#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "launcher/xal/XTaskQueue.h"

// The authentication library's persisted storage, answered by the program: the library raises
// write, read and clear events on the work port of the queue given at registration, and the
// program completes each (on any thread, usually inside the handler) with one of the three
// completion functions. A read completes with Failure when the key holds nothing, with Canceled
// when the storage could not be read at all (a locked keyring), which is not the same. One set of handlers per process; a second registration replaces the
// first.
//
// Thread-safe. No lock of the stand-in is held while a handler or a completion's continuation
// runs.

struct XalUser;
using XalUserHandle = XalUser*;

struct XalPlatformOperationToken;
using XalPlatformOperation = XalPlatformOperationToken*;

enum XalPlatformOperationResult : std::int32_t {
  XalPlatformOperationResult_Success = 0,
  XalPlatformOperationResult_Failure = 1,
  XalPlatformOperationResult_Canceled = 2,
};

using XalPlatformStorageWriteEventHandler = void(void* context,
                                                 XalUserHandle user,
                                                 XalPlatformOperation operation,
                                                 const char* key,
                                                 std::size_t dataSize,
                                                 const void* data);
using XalPlatformStorageReadEventHandler = void(void* context,
                                                XalUserHandle user,
                                                XalPlatformOperation operation,
                                                const char* key);
using XalPlatformStorageClearEventHandler = void(void* context,
                                                 XalUserHandle user,
                                                 XalPlatformOperation operation,
                                                 const char* key);

struct XalPlatformStorageEventHandlers {
  XalPlatformStorageWriteEventHandler* write;
  XalPlatformStorageReadEventHandler* read;
  XalPlatformStorageClearEventHandler* clear;
  void* context;
};

// E_INVALIDARG for a null queue, null handlers record or a missing handler.
HRESULT XalPlatformStorageSetEventHandlers(XTaskQueueHandle queue,
                                           XalPlatformStorageEventHandlers* handlers);

// Each completes one event once; an unknown or already completed operation gives E_INVALIDARG.
HRESULT XalPlatformStorageWriteComplete(XalPlatformOperation operation,
                                        XalPlatformOperationResult result);
HRESULT XalPlatformStorageReadComplete(XalPlatformOperation operation,
                                       XalPlatformOperationResult result,
                                       std::size_t dataSize,
                                       const void* data);
HRESULT XalPlatformStorageClearComplete(XalPlatformOperation operation,
                                        XalPlatformOperationResult result);

namespace xal {

// The library's side: raise an event on the registered queue's work port; `done` runs when the
// program completes it, on the completing thread. E_UNEXPECTED when no handlers are registered,
// E_ABORT when the queue is terminating.
using StorageDone = std::function<void(XalPlatformOperationResult result)>;
using StorageReadDone = std::function<void(XalPlatformOperationResult result, std::string data)>;

HRESULT raiseStorageWrite(std::string key, std::string data, StorageDone done);
HRESULT raiseStorageRead(std::string key, StorageReadDone done);
HRESULT raiseStorageClear(std::string key, StorageDone done);

// Forgets the registered handlers (the library's clean-up does it too).
void clearStorageHandlers();

}  // namespace xal
