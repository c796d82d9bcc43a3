/*
 * Captures standard error around one showMessage call, which takes the text first and the caption
 * second but prints the caption first, then a colon, the text and a newline.
 */
#include <gtest/gtest.h>

#include "launcher/platform/messagebox/MessageBox.h"

namespace platform {
namespace {

TEST(MessageBoxTest, WritesCaptionAndTextAsOneLineOnStandardError) {
  ::testing::internal::CaptureStderr();
  showMessage("Failed to initialize networking (no usable libcurl found), the program will exit.",
              "Fatal Error");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Fatal Error: Failed to initialize networking (no usable libcurl found), the program "
            "will exit.\n");
}

}  // namespace
}  // namespace platform
