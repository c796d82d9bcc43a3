#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/logging/LogSystem.h"
#include "common/src/utils/SentryAPI.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/environment/RecordedCrashEvents.h"

// Logs `secret` as code that logs an answer or a header does (a Debug line, an Info breadcrumb
// and an Error report) into a log file of its own, and expects that neither the file nor the
// breadcrumbs and crash events hold it: it went on the masking list when it first appeared.
// The log capture's records stop there: the sink is the file's until the test's capture ends.
inline void expectLoggedSecretMasked(const std::string& secret) {
  ASSERT_FALSE(secret.empty());
  std::string directory = (std::filesystem::temp_directory_path() / "quill-masking-XXXXXX").string();
  ASSERT_NE(mkdtemp(directory.data()), nullptr);
  varnok::filesystem::posix_filesystem filesystem;
  const std::filesystem::path file = std::filesystem::path(directory) / "launcher_log.txt";
  openLogFile(filesystem, varnok::filesystem::path(file.string()), false);
  QUILL_LOG(Debug) << "Logged answer: " << secret;
  QUILL_LOG_BREADCRUMB(Info, network) << "Logged answer: " << secret;
  QUILL_LOG_REPORT(Error) << "Logged answer: " << secret;
  std::stringstream written;
  written << std::ifstream(file).rdbuf();
  EXPECT_NE(written.str().find("Logged answer: "), std::string::npos) << "nothing was logged";
  EXPECT_EQ(written.str().find(secret), std::string::npos) << "the log file holds the secret";
  for (const SentryAPI::CapturedEvent& event : testsupport::recordedCrashEvents()) {
    EXPECT_EQ((event.message + "\n" + event.body).find(secret), std::string::npos)
        << "a crash event holds the secret";
  }
  for (const std::string& crumb : testsupport::LogCapture::breadcrumbs())
    EXPECT_EQ(crumb.find(secret), std::string::npos) << "a breadcrumb holds the secret";
  std::filesystem::remove_all(directory);
}
