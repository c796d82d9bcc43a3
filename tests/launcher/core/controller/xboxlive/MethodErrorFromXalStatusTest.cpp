/*
 * Runs a table of numeric statuses through MethodError::fromXalStatus and checks the code chosen
 * for each, along with the message and data that accompany it.
 */
#include <gtest/gtest.h>

#include "launcher/core/controller/MethodError.h"

namespace {

using controller::MethodError;
using controller::MethodErrorCodes;
using io::XalStatus;

TEST(MethodErrorFromXalStatusTest, StatusesGiveTheirPageCodes) {
  // The status is a plain int, cast only at the call, so a row can hold any number, including a
  // negative one, without needing an enumerator.
  struct Case {
    int status;
    MethodErrorCodes code;
  };
  // The rows up to 39 pin the statuses with a code of their own. The rest pin the fallback: 0, a
  // gap such as 23 between 22 and 24, and values outside the range such as 99 and -1 all give
  // XAL_UNEXPECTED_ERROR.
  const Case cases[] = {
      {5, MethodErrorCodes::XAL_USER_SET_FULL},
      {7, MethodErrorCodes::XAL_DUPLICATED_USER},
      {8, MethodErrorCodes::XAL_NETWORK_ERROR},
      {22, MethodErrorCodes::XAL_SIGN_IN_CANCELLED},
      {24, MethodErrorCodes::XAL_WINDOWS_STORE_ERROR},
      {25, MethodErrorCodes::XAL_WINDOWS_STORE_WPA_ERROR},
      {26, MethodErrorCodes::XAL_WINDOWS_STORE_NOT_READY},  // crossed: 26 gives 25
      {27, MethodErrorCodes::XAL_TIMEOUT},
      {28, MethodErrorCodes::XAL_USER_TOKEN_ERROR},  // crossed: 28 gives 26
      {29, MethodErrorCodes::XAL_XBOX_SERVICE_ERROR},
      {30, MethodErrorCodes::XAL_SUSPICIOUS_ACCOUNT_ACTIVITY},
      {31, MethodErrorCodes::XAL_SERVER_ADDRESS_ERROR},
      {32, MethodErrorCodes::XAL_SERVICE_OUTAGE},
      {33, MethodErrorCodes::XAL_CONTENT_DECODE_ERROR},
      {34, MethodErrorCodes::XAL_WINDOWS_STORE_NETWORK_ERROR},
      {35, MethodErrorCodes::XAL_CONNECTION_TERMINATED_ABNORMALLY},
      {36, MethodErrorCodes::XAL_ACCOUNT_CREDENTIALS_ERROR},
      {37, MethodErrorCodes::XAL_UNUSUAL_ACTIVITY},
      {38, MethodErrorCodes::XAL_WINDOWS_STORE_CONNECTION_ERROR},
      {39, MethodErrorCodes::XAL_FORBIDDEN},
      {0, MethodErrorCodes::XAL_UNEXPECTED_ERROR},
      {1, MethodErrorCodes::XAL_UNEXPECTED_ERROR},
      {2, MethodErrorCodes::XAL_UNEXPECTED_ERROR},
      {10, MethodErrorCodes::XAL_UNEXPECTED_ERROR},
      {23, MethodErrorCodes::XAL_UNEXPECTED_ERROR},
      {99, MethodErrorCodes::XAL_UNEXPECTED_ERROR},
      {-1, MethodErrorCodes::XAL_UNEXPECTED_ERROR},
  };
  for (const Case& test : cases) {
    const MethodError error =
        MethodError::fromXalStatus("MSA sign in failed.", static_cast<XalStatus>(test.status));
    // EXPECT lets the loop go on after a mismatch, so the status is printed to tell which row
    // failed.
    EXPECT_EQ(error.errorCode, test.code) << test.status;
    EXPECT_EQ(error.errorMessage, "MSA sign in failed.");
    // The message must come through unchanged and no data may be added, whichever code is chosen.
    EXPECT_TRUE(error.errorData.empty());
  }
}

}  // namespace
