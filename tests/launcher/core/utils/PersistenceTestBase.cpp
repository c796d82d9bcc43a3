/*
 * Implements the helpers shared by the persistence tests. Test files are written and read with
 * standard streams and POSIX calls, past the filesystem under test, so injected faults cannot
 * disturb the checks. The log capture lives from SetUp to TearDown, and the event-thread variant
 * starts its thread after the capture exists and stops it before the capture goes, because work on
 * that thread may log.
 */
#include "tests/launcher/core/utils/PersistenceTestBase.h"

#include <json/reader.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/src/logging/LogSystem.h"
#include "common/src/threading/EventThread.h"
#include "common/src/utils/SentryAPI.h"

void PersistenceTestBase::SetUp() {
  log_ = std::make_unique<testsupport::LogCapture>();
}

void PersistenceTestBase::TearDown() {
  log_.reset();
}

void PersistenceTestBase::writeText(const varnok::filesystem::path& file, const std::string& text) {
  // Replaces any earlier content. The temporary stream is closed at the end of the statement, so
  // the text is in the file on return.
  std::ofstream(file.string(), std::ios::binary) << text;
}

std::string PersistenceTestBase::readText(const varnok::filesystem::path& file) {
  std::ifstream in(file.string(), std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened yields an empty string, the same as an empty file.
  text << in.rdbuf();
  return text.str();
}

bool PersistenceTestBase::exists(const varnok::filesystem::path& file) {
  struct stat info {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(file.string().c_str(), &info) == 0;
}

unsigned PersistenceTestBase::mode(const varnok::filesystem::path& file) {
  struct stat info {};
  if (stat(file.string().c_str(), &info) != 0)
    return 0;
  // Drops the file type bits: a regular file with st_mode 0100600 gives 0600.
  return info.st_mode & 07777;
}

std::vector<std::string> PersistenceTestBase::list(const varnok::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory.string())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order; sorting lets tests index the result.
  std::sort(names.begin(), names.end());
  return names;
}

Json::Value PersistenceTestBase::parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  // Malformed text fails the test but does not end it; the caller still gets a value.
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

void PersistenceTestBase::inject(varnok::filesystem::fs_operation operation,
                                 std::errc error,
                                 std::optional<varnok::filesystem::path> onlyFor,
                                 unsigned onCall) {
  faulty_.inject({operation, std::make_error_code(error), std::move(onlyFor), onCall});
}

std::vector<std::string> PersistenceTestBase::breadcrumbs() {
  return testsupport::LogCapture::breadcrumbs();
}

std::vector<std::string> PersistenceTestBase::events() {
  return testsupport::LogCapture::reports();
}

namespace {
bool anyContains(const std::vector<std::string>& texts, const std::string& text) {
  // An empty text matches as soon as there is one entry, and nothing matches in an empty list.
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(text) != std::string::npos; });
}
}  // namespace

std::vector<std::string> PersistenceTestBase::records() const {
  // Outside SetUp and TearDown there is no capture, which reads as no records.
  return log_ ? log_->records() : std::vector<std::string>();
}

bool PersistenceTestBase::logged(const std::string& text) const {
  return anyContains(records(), text);
}
std::size_t PersistenceTestBase::timesLogged(const std::string& text) const {
  return log_ ? log_->count(text) : 0;
}
bool PersistenceTestBase::crumbed(const std::string& text) {
  return anyContains(breadcrumbs(), text);
}
bool PersistenceTestBase::reported(const std::string& text) {
  return anyContains(events(), text);
}

EventThreadPersistenceTest::EventThreadPersistenceTest() : eventThread_(EventThread::create()) {}

void EventThreadPersistenceTest::SetUp() {
  PersistenceTestBase::SetUp();
  eventThread_->start();
}

void EventThreadPersistenceTest::TearDown() {
  if (eventThread_)
    eventThread_->stop();
  PersistenceTestBase::TearDown();
}

bool PersistenceTestBase::eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    // Checked only after the condition has failed, so the condition is evaluated at least once,
    // then about every 5 ms.
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
