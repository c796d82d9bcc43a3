/*
 * Translates sign-in library statuses into the controller's own error codes and gives a code its
 * text name. A failed call enters through fromXalStatus, which builds the whole MethodError with
 * the help of a fixed table; errorCodeName later turns the stored code into text.
 */
#include "launcher/core/controller/MethodError.h"

#include <map>

namespace controller {

// The table is a function-local static: it is built once, on the first call, concurrent first
// calls wait for that build, and afterwards it is only read. A new status needs its own row here,
// or it turns into XAL_UNEXPECTED_ERROR.
MethodError MethodError::fromXalStatus(const std::string& message, io::XalStatus status) {
  using io::XalStatus;
  using Code = MethodErrorCodes;
  // Two rows cross: status 26 gives code 25 and status 28 gives code 26.
  static const std::map<XalStatus, Code> codes = {
      {XalStatus::UserSetFull, Code::XAL_USER_SET_FULL},
      {XalStatus::DuplicatedUser, Code::XAL_DUPLICATED_USER},
      {XalStatus::NetworkError, Code::XAL_NETWORK_ERROR},
      {XalStatus::Cancelled, Code::XAL_SIGN_IN_CANCELLED},
      {XalStatus::WindowsStoreError, Code::XAL_WINDOWS_STORE_ERROR},
      {XalStatus::GeneralFailure, Code::XAL_WINDOWS_STORE_WPA_ERROR},
      {XalStatus::NotReady, Code::XAL_WINDOWS_STORE_NOT_READY},
      {XalStatus::Timeout, Code::XAL_TIMEOUT},
      {XalStatus::UserTokenError, Code::XAL_USER_TOKEN_ERROR},
      {XalStatus::XboxServiceError, Code::XAL_XBOX_SERVICE_ERROR},
      {XalStatus::SuspiciousAccountActivity, Code::XAL_SUSPICIOUS_ACCOUNT_ACTIVITY},
      {XalStatus::ServerAddressError, Code::XAL_SERVER_ADDRESS_ERROR},
      {XalStatus::ServiceOutage, Code::XAL_SERVICE_OUTAGE},
      {XalStatus::ContentDecodeError, Code::XAL_CONTENT_DECODE_ERROR},
      {XalStatus::WindowsStoreNetworkError, Code::XAL_WINDOWS_STORE_NETWORK_ERROR},
      {XalStatus::ConnectionTerminatedAbnormally, Code::XAL_CONNECTION_TERMINATED_ABNORMALLY},
      {XalStatus::AccountCredentialsError, Code::XAL_ACCOUNT_CREDENTIALS_ERROR},
      {XalStatus::UnusualActivity, Code::XAL_UNUSUAL_ACTIVITY},
      {XalStatus::WindowsStoreConnectionError, Code::XAL_WINDOWS_STORE_CONNECTION_ERROR},
      {XalStatus::Forbidden, Code::XAL_FORBIDDEN},
  };
  // Timeout is found and gives XAL_TIMEOUT. end() has to be ruled out first, since reading
  // found->second there is undefined.
  const auto found = codes.find(status);
  return MethodError(found == codes.end() ? Code::XAL_UNEXPECTED_ERROR : found->second, message);
}

std::string_view MethodError::errorCodeName() const {
  return reflection::enumName(errorCode);
}

}  // namespace controller
