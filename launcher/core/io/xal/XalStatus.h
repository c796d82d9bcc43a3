#pragma once

#include <cstdint>

namespace io {

// The program's status of every sign-in library result; 0 is success. The numbers are fixed:
// the identity layer maps them to the page's error codes.
enum class XalStatus : std::int32_t {
  Success = 0,
  Unhandled = 1,
  NotInitialized = 2,
  XalError01 = 3,
  XalError02 = 4,
  UserSetFull = 5,
  XalError04 = 6,
  DuplicatedUser = 7,
  NetworkError = 8,
  InvalidArgument = 9,
  UiRequired = 10,
  XalError09 = 11,
  XalError0A = 12,
  XalError0C = 13,
  XalError0D = 14,
  XalError0E = 15,
  XalError0F = 16,
  XalError10 = 17,
  XalError11 = 18,
  XalError12 = 19,
  XalError13 = 20,
  XalError0B = 21,
  Cancelled = 22,
  ServiceError0013 = 23,
  WindowsStoreError = 24,
  GeneralFailure = 25,
  NotReady = 26,
  Timeout = 27,
  UserTokenError = 28,
  XboxServiceError = 29,
  SuspiciousAccountActivity = 30,
  ServerAddressError = 31,
  ServiceOutage = 32,
  ContentDecodeError = 33,
  WindowsStoreNetworkError = 34,
  ConnectionTerminatedAbnormally = 35,
  AccountCredentialsError = 36,
  UnusualActivity = 37,
  WindowsStoreConnectionError = 38,
  Forbidden = 39,
};

// The kind of a user change, numerically the library's change type.
enum class XalUserStateChange : std::int32_t {
  SignedIn = 0,
  SigningOut = 1,
  SignedOut = 2,
  GamertagChanged = 3,
  GamerPictureChanged = 4,
  PrivilegesChanged = 5,
};

}  // namespace io
