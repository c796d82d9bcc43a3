#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/launcher/core/io/tokenstorage/TokenStorageFixture.h"

extern char** environ;

namespace {

constexpr int kKills = 200;

// A writer process (quill_token_writer) updating the key "k" until killed.
class Writer {
 public:
  Writer(const std::string& backend, const std::string& directory) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> arguments = {QUILL_TOKEN_WRITER, backend, directory};
    std::vector<char*> argv;
    for (auto& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    spawned_ = posix_spawn(&pid_, QUILL_TOKEN_WRITER, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ready_ = out[0];
  }
  ~Writer() {
    kill();
    close(ready_);
  }

  // Waits for "ready": the writer has made its storage and begins to write.
  bool started() {
    char line[8] = {};
    return spawned_ && read(ready_, line, sizeof line - 1) > 0 && std::string(line) == "ready\n";
  }
  void kill() {
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool spawned_ = false;
  int ready_ = -1;
};

// Whether `value` is one whole value of the writer's (or the first one stored).
bool wholeValue(const std::optional<std::string>& value) {
  return value && value->size() == 7000 &&
         value->find_first_not_of(value->front()) == std::string::npos;
}

// Kill -9 during updates of a three-chunk value, again and again: the key always reads as one
// whole value, and the next write leaves no temporary file and no stale chunk behind.
TEST_P(TokenStorageFixture, AWriterKilledMidUpdateNeverLosesTheValue) {
  const std::string directory = (environment.root() / "data" / "quillmere-launcher").string();
  ASSERT_TRUE(storage->add("k", std::string(7000, 'a')));
  std::mt19937 random(2026);
  std::uniform_int_distribution<int> pause(0, 80);
  int lost = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    Writer writer(GetParam(), directory);
    ASSERT_TRUE(writer.started()) << "the writer did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    writer.kill();
    lost += !wholeValue(storage->get("k"));
  }
  EXPECT_EQ(lost, 0) << "reads after a kill that found no whole value, of " << kKills;

  ASSERT_TRUE(storage->update("k", std::string(7000, 'z')));
  EXPECT_EQ(storage->get("k"), std::string(7000, 'z'));
  EXPECT_THAT(targets(), ::testing::ElementsAre("QML|k", "QML|k|001", "QML|k|002"))
      << "no stale chunk left";
  if (GetParam() == "file") {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      if (name != "credentials.bin" && name != "credentials.lock" &&
          name.rfind("file-protection.", 0) != 0)
        left.push_back(name);
    }
    EXPECT_THAT(left, ::testing::IsEmpty()) << "a crashed writer's copy stayed";
  }
}

}  // namespace
