#include <gmock/gmock.h>
#include <json/reader.h>
#include <json/writer.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "common/src/threading/EventThread.h"
#include "launcher/core/utils/ASyncFileSaver.h"
#include "launcher/core/utils/CoreFileUtils.h"
#include "launcher/core/utils/SaveFile.h"
#include "tests/launcher/core/utils/PersistenceTestBase.h"

namespace {

using varnok::filesystem::path;

Json::Value document(int n) {
  Json::Value value;
  value["n"] = n;
  value["payload"] = std::string(65536 + (n % 7) * 4096, static_cast<char>('a' + n % 26));
  return value;
}

// True when `text` is one whole document as document() makes them.
::testing::AssertionResult isCompleteDocument(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  if (!reader.parse(text, value) || !value.isObject() || !value["n"].isInt()) {
    return ::testing::AssertionFailure() << "not a document: " << text.size() << " bytes";
  }
  if (value != document(value["n"].asInt())) {
    return ::testing::AssertionFailure() << "document " << value["n"].asInt() << " is damaged";
  }
  return ::testing::AssertionSuccess();
}

// How the child saves.
enum class SaveKind { now, timed, saveFile };

// The child saves in a loop until it is killed; it says when it has written a few times.
[[noreturn]] void saveUntilKilled(const path& target, SaveKind kind, int ready) {
  varnok::filesystem::posix_filesystem filesystem;
  std::shared_ptr<EventThread> eventThread = EventThread::create();
  eventThread->start();
  ASyncFileSaver saver(
      target, filesystem, eventThread,
      kind == SaveKind::timed ? std::chrono::nanoseconds(0) : std::chrono::hours(1), std::nullopt,
      false);
  for (int n = 1;; ++n) {
    switch (kind) {
      case SaveKind::timed:
        saver.save(document(n));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        break;
      case SaveKind::now:
        saver.saveNow(document(n));
        break;
      case SaveKind::saveFile: {
        varnok::filesystem::SaveFile file(filesystem, target, true);
        const std::string text = Json::FastWriter().write(document(n));
        if (!file.write(text.data(), text.size()) || !file.commit())
          _exit(4);
        break;
      }
    }
    if (n == 5 && write(ready, "x", 1) != 1)
      _exit(3);
  }
}

class ASyncFileSaverCrashTest : public PersistenceTestBase {};

// A process killed at any moment of a save leaves the old or the new document, never a
// truncated one, for writes on the caller's thread, timed writes and SaveFile, and at most the
// temporary file of the write it interrupted.
TEST_F(ASyncFileSaverCrashTest, KilledWhileSavingLeavesACompleteFile) {
  const path target = dir_ / "launcher_skins.json";
  std::mt19937 random(12345);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    writeText(target, Json::FastWriter().write(document(0)));
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipes[0]);
      saveUntilKilled(target, static_cast<SaveKind>(round % 3), pipes[1]);
    }
    close(pipes[1]);
    char byte = 0;
    ASSERT_EQ(read(pipes[0], &byte, 1), 1) << "the child never saved";
    close(pipes[0]);
    // Killed only once a save has replaced the file, so the kill lands among writes that do.
    EXPECT_TRUE(eventually([&] {
      Json::Value value;
      return Json::Reader().parse(readText(target), value) && value["n"] != 0;
    })) << "no save of the child ever replaced the file";
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(isCompleteDocument(readText(target)));
    // The killed write may leave its temporary file; the next writer's first save clears it,
    // so they never pile up.
    EXPECT_LE(list(dir_).size(), 2u) << ::testing::PrintToString(list(dir_));
  }
  varnok::filesystem::posix_filesystem filesystem;
  ASSERT_TRUE(writeFile(Json::FastWriter().write(document(1)), filesystem, target));
  EXPECT_THAT(list(dir_), ::testing::ElementsAre("launcher_skins.json"));
}

}  // namespace
