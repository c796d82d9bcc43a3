#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/SecretLedger.h"
#include "common/src/utils/SentryAPI.h"
#include "tests/launcher/core/io/LogRecorder.h"
#include "tests/support/environment/RecordedCrashEvents.h"

// The end of every test that handles secrets: none of the ledger's secrets may be in the work
// directory's log file, in a log record, a breadcrumb or a crash-report event.
// `records` are the log records the test captured.
inline void expectNoSecretLeaked(const LogRecorder& log,
                                 std::vector<std::string> records,
                                 const std::filesystem::path& work) {
  std::vector<std::string> texts = std::move(records);
  for (const std::string& crumb : log.breadcrumbs())
    texts.push_back(crumb);
  for (const SentryAPI::CapturedEvent& event : testsupport::recordedCrashEvents())
    texts.push_back(event.message + "\n" + event.body);
  EXPECT_EQ(fakes::findLeakedSecrets(work, texts), std::vector<std::string>{});
  fakes::SecretLedger::instance().clear();
}
