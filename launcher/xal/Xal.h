#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/xal/XAsync.h"
#include "launcher/xal/XalUser.h"

// The authentication library's calls, as the identity code makes them. The stand-in speaks an
// OAuth-style protocol of its own to the identity service of the build settings (XalSettings.h),
// using the program's hooks only: every HTTP request goes through the perform hook, every
// persisted value through the storage events, every page through the show-URL handler and every
// trace line through the trace callback. One user at a time.
//
// The asynchronous calls take a block on the queue given to XalInitialize and never complete
// inside the call that started them; their results are read in or after the block's callback.
// After XalCleanupAsync every call answers 0x89235100. Any thread may call.

struct XalInitArgs {
  const char* clientId;
  std::uint32_t titleId;
  const char* sandbox;
  bool disableDiagnosticTelemetry;
  const char* correlationVector;
  std::uint32_t flags;
  std::uint32_t thirdPartyConsentCount;
  const char** thirdPartyConsents;
  const char* redirectUri;
};

// Initialises the library on `queue`: reads the device key ("Xal.Production." + client id +
// ".DeviceIdentity") and registers the device with the identity service when it is missing,
// keeping the service's clock skew in "ClockSkew". The storage handlers must be registered first.
HRESULT XalInitialize(const XalInitArgs* args, XTaskQueueHandle queue);

// Signs in the active user of the storage with its refresh key; 0x89235108 when the key is
// missing or refused, 0x80070015 when the storage could not be read (its read was completed
// with Canceled).
HRESULT XalTryAddDefaultUserSilentlyAsync(std::uint32_t userIdentifier, XAsyncBlock* block);
HRESULT XalTryAddDefaultUserSilentlyResult(XAsyncBlock* block, XalUserHandle* user);
// Signs a user in through the sign-in page (a show-URL event); E_ABORT when the window was
// closed, E_FAIL when the page failed. The user's keys are written before it completes.
HRESULT XalAddUserWithUiAsync(std::uint32_t userIdentifier, XAsyncBlock* block);
HRESULT XalAddUserWithUiResult(XAsyncBlock* block, XalUserHandle* user);

// Removes the sign-in cookies (show-URL type 2), then clears the user's keys.
HRESULT XalSignOutUserAsync(XalUserHandle user, XAsyncBlock* block);
HRESULT XalSignOutUserResult(XAsyncBlock* block);

struct XalHttpHeader {
  const char* name;
  const char* value;
};

struct XalUserGetTokenAndSignatureArgs {
  const char* method;
  const char* url;  // the relying party
  std::uint32_t headerCount;
  const XalHttpHeader* headers;
  std::size_t bodySize;
  const std::uint8_t* body;
  bool forceRefresh;
  bool allUsers;
};

struct XalUserGetTokenAndSignatureData {
  std::size_t tokenSize;  // with the NUL
  std::size_t signatureSize;
  const char* token;
  const char* signature;
};

// A token for the relying party, cached with its end and asked anew when forced or within five
// minutes of the end; 0x89235108 when the relying party needs its issue resolved.
HRESULT XalUserGetTokenAndSignatureSilentlyAsync(XalUserHandle user,
                                                 const XalUserGetTokenAndSignatureArgs* args,
                                                 XAsyncBlock* block);
HRESULT XalUserGetTokenAndSignatureSilentlyResultSize(XAsyncBlock* block, std::size_t* size);
HRESULT XalUserGetTokenAndSignatureSilentlyResult(XAsyncBlock* block,
                                                  std::size_t bufferSize,
                                                  void* buffer,
                                                  XalUserGetTokenAndSignatureData** data,
                                                  std::size_t* bufferUsed);

enum XalGamerPictureSize : std::int32_t {
  XalGamerPictureSize_Small = 0,
};

HRESULT XalUserGetGamerPictureAsync(XalUserHandle user,
                                    XalGamerPictureSize size,
                                    XAsyncBlock* block);
HRESULT XalUserGetGamerPictureResultSize(XAsyncBlock* block, std::size_t* size);
HRESULT XalUserGetGamerPictureResult(XAsyncBlock* block, std::size_t bufferSize, void* buffer);

// Shows the relying party's resolve page (show-URL type 1).
HRESULT XalUserResolveIssueWithUiAsync(XalUserHandle user, const char* url, XAsyncBlock* block);
HRESULT XalUserResolveIssueWithUiResult(XAsyncBlock* block);
