/*
 * Runs a real shell as the game, lets it leak a planted token through its output and its crash
 * report, and then searches every place the text ends up in. The output passes through the
 * callbacks to the window and the log file, and the report goes to the end callback and the
 * instance model. Each search for the token is paired with a check that the surrounding text did
 * arrive, so an empty result can't pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/src/logging/LogSystem.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/game/GameCallbacks.h"
#include "launcher/core/game/process/Process.h"
#include "tests/launcher/core/game/callbacks/GameCallbacksTestSupport.h"

namespace {

using GameSecretsTest = testsupport::GameCallbacksTestBase;

// The launch request put the token on the scrub list; the game prints its session line with
// it, once whole and once as its last line without a line feed, and writes it into its report.
TEST_F(GameSecretsTest, TheSessionTokenReachesNoEntryNoLogAndNoCrashData) {
  const std::string token = "planted-access-token-5f0c1d";
  // Registered before the launch, so the token is already known when the first line arrives.
  SentryAPI::addToLoggingBlacklist(token);
  const std::string logFile = work() + "/launcher_log.txt";
  openLogFile(filesystem_, varnok::filesystem::path(logFile), false);
  // The temporary stream is closed at the end of this statement, so the report is complete on disk
  // before the shell names it.
  std::ofstream(work() + "/crash.txt") << "Session: " << token << "\n";

  auto callbacks = makeCallbacks(filesystem_);
  auto consumer = std::make_shared<testsupport::RecordingConsumer>();
  // Attached before the start, so no line can be missed.
  callbacks->SetLogConsumer(consumer);
  // The report's path is built from the shell's working directory, which is where crash.txt was
  // written. Exit code 1 makes the end count as a crash.
  const std::string script =
      "printf '(Session ID is token:%s:0a1b2c)\\n' \"$T\"; "
      "printf 'Connecting with token %s\\n' \"$T\"; "
      "printf '#@!@# Game crashed! Crash report saved to: #@!@# %s/crash.txt\\n' \"$PWD\"; "
      "printf '(Session ID is token:%s:0a1b2c)' \"$T\"; exit 1";
  callbacks->Start(
      Process::create(filesystem_, varnok::filesystem::path(work()),
                      varnok::filesystem::path("/bin/sh"), {"-c", "T=" + token + "; " + script}),
      end_.callback());
  // The entries are read next without another wait, so the last, unterminated line must have been
  // delivered before the end is reported.
  ASSERT_TRUE(end_.waitForEnd());

  std::size_t masked = 0;
  for (const LogEntry& entry : consumer->entries()) {
    EXPECT_EQ(entry.message.find(token), std::string::npos) << entry.toString();
    // Searching backwards from position 0 tests for a prefix, and the resulting bool adds 0 or 1.
    masked += entry.message.rfind("(Session ID is token:###", 0) == 0;
  }
  EXPECT_EQ(masked, 2u) << "both session lines were delivered, masked";
  const std::vector<LogEntry> delivered = consumer->entries();
  EXPECT_TRUE(std::any_of(delivered.begin(), delivered.end(), [](const LogEntry& entry) {
    return entry.message == "Connecting with token ...";
  })) << "the other line was delivered, masked as in the log file";

  std::stringstream written;
  written << std::ifstream(logFile).rdbuf();
  EXPECT_NE(written.str().find("Process crashed with exit code 1"), std::string::npos);
  EXPECT_EQ(written.str().find(token), std::string::npos);

  // The end callback writes the crash data under this mutex, from outside the test's thread.
  std::lock_guard lock(end_.mutex);
  ASSERT_NE(end_.crash, nullptr);
  EXPECT_EQ(end_.crash->crashReport.find(token), std::string::npos);
  EXPECT_NE(end_.crash->crashReport.find("Session: "), std::string::npos);
  ASSERT_TRUE(instance().crash.has_value());
  EXPECT_EQ(instance().crash->crashReport.find(token), std::string::npos);
}

}  // namespace
