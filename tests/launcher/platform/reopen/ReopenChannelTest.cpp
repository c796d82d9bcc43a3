/*
 * Exercises a datagram socket through which one process can wake another, and the choice of the
 * private directory that holds it. listen() binds the socket file and runs a callback for each
 * accepted datagram until the channel is destroyed; signal() sends one to the same path. Callbacks
 * arrive on a listener thread, so tests wait for them through Signals, and destroy the channel
 * before checking that no more came. The directory tests then cover which folders are accepted and
 * how a work directory gets its own socket name.
 */
#include "launcher/platform/reopen/ReopenChannel.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "launcher/platform/reopen/RuntimeDirectory.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"
#include "tests/support/filesystem/unprivileged_child.h"

namespace {

using namespace std::chrono_literals;
using platform::ReopenChannel;

// Counts the callbacks of a channel, with a bounded wait for them.
class Signals {
 public:
  // The callback keeps a pointer to this object, which must therefore outlive the channel that
  // calls it.
  ReopenChannel::Callback callback() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  // The count is tested before sleeping, so a callback that came before the wait is not missed.
  // More than asked for also passes; an exact number needs count() after the channel has ended.
  // Gives false after 30 seconds.
  bool waitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class ReopenChannelTest : public ::testing::Test {
 protected:
  // The process id keeps test programs that run at the same time out of each other's directory.
  void SetUp() override {
    // Short: a socket address holds at most 107 bytes of path.
    directory_ = "/tmp/qrc." + std::to_string(::getpid());
    std::filesystem::create_directories(directory_);
    path_ = directory_ + "/" + ReopenChannel::kSocketName;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::unique_ptr<ReopenChannel> listen() {
    std::error_code error;
    auto channel = ReopenChannel::listen(path_, signals_.callback(), error);
    EXPECT_NE(channel, nullptr) << error.message();
    return channel;
  }
  bool signal() {
    std::error_code error;
    const bool sent = ReopenChannel::signal(path_, error);
    // The return value and the error code must tell the same story: sent without an error, or not
    // sent with one.
    EXPECT_EQ(sent, !error) << error.message();
    return sent;
  }

  std::string directory_;
  std::string path_;
  // Channels are local variables of the tests, so they are gone before this member their callbacks
  // point to.
  Signals signals_;
};

TEST_F(ReopenChannelTest, EachSignalRunsTheCallbackOnce) {
  auto channel = listen();
  ASSERT_TRUE(signal());
  ASSERT_TRUE(signal());
  // Waiting first makes sure both signals were handled before the channel closes. Closing then
  // ends the listener, so a surplus callback would show in the final count.
  ASSERT_TRUE(signals_.waitFor(2));
  channel.reset();
  EXPECT_EQ(signals_.count(), 2);
}

TEST_F(ReopenChannelTest, ClosingRemovesTheSocketFile) {
  auto channel = listen();
  ASSERT_TRUE(std::filesystem::is_socket(path_));
  channel.reset();
  EXPECT_FALSE(std::filesystem::exists(path_));
  std::error_code error;
  EXPECT_FALSE(ReopenChannel::signal(path_, error));
  // With the socket file gone, a sender can tell that there is no channel from one whose owner
  // died, which gives connection_refused.
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST_F(ReopenChannelTest, SocketLeftByADeadLauncherIsReplaced) {
  // A bound socket whose owner is gone: its file stays and refuses connections.
  const int dead = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Fits because the fixture's path is short, and the zeroed address keeps the path terminated.
  std::strcpy(address.sun_path, path_.c_str());
  ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(dead);
  std::error_code error;
  EXPECT_FALSE(ReopenChannel::signal(path_, error));
  EXPECT_EQ(error, std::errc::connection_refused);

  // Binding to a name that exists fails, so listen() has to remove the dead socket's file before
  // it can take the path.
  auto channel = listen();
  ASSERT_TRUE(signal());
  EXPECT_TRUE(signals_.waitFor(1));
}

TEST_F(ReopenChannelTest, LiveListenerKeepsItsChannel) {
  auto first = listen();
  std::error_code error;
  // The second attempt must find out that the socket is alive before removing anything. Its
  // callback does nothing, so the signal counted below can have reached only the first channel.
  EXPECT_EQ(ReopenChannel::listen(path_, [] {}, error), nullptr);
  EXPECT_EQ(error, std::errc::address_in_use);
  ASSERT_TRUE(signal());
  EXPECT_TRUE(signals_.waitFor(1));
}

TEST_F(ReopenChannelTest, OtherFilesAtThePathAreLeftAlone) {
  // A regular file is not a socket left behind, so listen() must not clear it away as it does a
  // dead one.
  std::ofstream(path_) << "user data";
  std::error_code error;
  EXPECT_EQ(ReopenChannel::listen(path_, [] {}, error), nullptr);
  EXPECT_EQ(error, std::errc::address_in_use);
  std::ifstream file(path_);
  std::string text;
  std::getline(file, text);
  EXPECT_EQ(text, "user data");
}

TEST_F(ReopenChannelTest, PathLongerThanASocketAddressIsRefused) {
  std::error_code error;
  // 5 + 200 = 205 characters, well over the limit. Cutting the path short would bind or signal a
  // different name without notice.
  EXPECT_EQ(ReopenChannel::listen("/tmp/" + std::string(200, 'x'), [] {}, error), nullptr);
  EXPECT_EQ(error, std::errc::filename_too_long);
  EXPECT_FALSE(ReopenChannel::signal("/tmp/" + std::string(200, 'x'), error));
  EXPECT_EQ(error, std::errc::filename_too_long);
}

// Sends one datagram to `path` and waits until the listener has read it: a datagram's memory
// is charged to its sender's socket until then (SIOCOUTQ). 0 when it was read.
int sendAndWaitUntilRead(const std::string& path) {
  // The result tells which step failed: 1 for connecting or sending, 2 for the queue query, 3 when
  // nothing read the datagram within 30 seconds.
  const int socket = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // Connecting fixes the receiver and fails at once if the socket cannot be reached, so missing
  // permissions give 1 and not a timeout.
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::send(socket, "reopen", 6, 0) != 6) {
    return 1;
  }
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline;) {
    int queued = 0;
    if (::ioctl(socket, SIOCOUTQ, &queued) != 0)
      return 2;
    if (queued == 0)
      return 0;
    std::this_thread::yield();
  }
  return 3;
}

TEST_F(ReopenChannelTest, SignalsFromOtherUsersAreDropped) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to send as another user";
  auto channel = listen();
  // A signal from the same user has to work first; otherwise silence later could just mean a
  // broken channel.
  ASSERT_TRUE(signal());
  ASSERT_TRUE(signals_.waitFor(1));
  // Let the other user reach the socket, so that only the credentials check stands between.
  std::filesystem::permissions(directory_, std::filesystem::perms::all);
  // Sending to a socket file needs write permission on it as well as passage through its
  // directory, so both are opened.
  std::filesystem::permissions(path_, std::filesystem::perms::all);
  const std::string path = path_;
  // 0 proves that the listener took the datagram in, so a count that stays at 1 means it was
  // dropped and not merely undelivered.
  ASSERT_EQ(varnok::filesystem::runUnprivileged([&path] { return sendAndWaitUntilRead(path); }),
            0);
  channel.reset();  // joins the listener: a callback for what it read has run by now
  EXPECT_EQ(signals_.count(), 1);
}

class RuntimeDirectoryTest : public ::testing::Test {
 protected:
  std::string base() const { return environment_.root().string(); }
  ScopedEnvironment environment_;
};

TEST_F(RuntimeDirectoryTest, PrivateDirectoryIsMadeForTheUserOnly) {
  std::error_code error;
  const std::string made = platform::privateDirectoryUnder(base(), "launcher", error);
  ASSERT_EQ(made, base() + "/launcher") << error.message();
  EXPECT_EQ(std::filesystem::status(made).permissions(), std::filesystem::perms::owner_all);
  // A second call accepts the directory made by the first instead of failing because it exists.
  EXPECT_EQ(platform::privateDirectoryUnder(base(), "launcher", error), made);
}

TEST_F(RuntimeDirectoryTest, UnsafeDirectoriesAreRefused) {
  namespace sfs = std::filesystem;
  // Mode 0750: the group may read and enter but not write, and that alone is enough for a refusal.
  sfs::create_directory(base() + "/open");
  sfs::permissions(base() + "/open", sfs::perms::owner_all | sfs::perms::group_read |
                                         sfs::perms::group_exec);
  sfs::create_directory(base() + "/target", base());
  // The target would pass on its own, so being a link is the one thing wrong with "link".
  sfs::permissions(base() + "/target", sfs::perms::owner_all);
  sfs::create_directory_symlink(base() + "/target", base() + "/link");
  std::ofstream(base() + "/file") << "x";
  for (const char* name : {"open", "link", "file"}) {
    std::error_code error;
    // A refusal shows twice, as an empty path and as an error, and the existing entry is not
    // replaced.
    EXPECT_EQ(platform::privateDirectoryUnder(base(), name, error), "") << name;
    EXPECT_TRUE(error) << name;
  }
}

TEST_F(RuntimeDirectoryTest, OwnRuntimeDirectoryIsUsed) {
  // Set here because a runtime directory that others can enter is passed over.
  std::filesystem::permissions(environment_.root() / "runtime", std::filesystem::perms::owner_all);
  std::error_code error;
  EXPECT_EQ(platform::runtimeDirectory(error), (environment_.root() / "runtime").string());
  EXPECT_FALSE(error);
}

// One launcher per work directory: each has a socket of its own, whichever way it is named.
TEST_F(RuntimeDirectoryTest, EachWorkDirectoryHasASocketOfItsOwn) {
  std::filesystem::permissions(environment_.root() / "runtime", std::filesystem::perms::owner_all);
  const std::filesystem::path work = environment_.root() / "work";
  std::filesystem::create_directories(work / "a");
  std::filesystem::create_directories(work / "b");
  std::filesystem::create_directory_symlink(work / "a", work / "link-to-a");
  // Calls pathFor afresh for each spelling, so equal results come from the directory itself and
  // not from a remembered answer.
  const auto socketOf = [](const std::filesystem::path& directory) {
    std::error_code error;
    const std::string socket = ReopenChannel::pathFor(directory.string(), error);
    EXPECT_FALSE(error) << directory;
    return socket;
  };
  const std::string a = socketOf(work / "a");
  // The fixed socket name and a dash come first; what follows is what tells one work directory
  // from another.
  EXPECT_TRUE(a.starts_with((environment_.root() / "runtime").string() + "/" +
                            ReopenChannel::kSocketName + "-"))
      << a;
  EXPECT_NE(a, socketOf(work / "b"));
  // A link, a detour through "b/.." and a trailing slash all lead to the same folder, so the name
  // must come from the resolved path. If it came from the text as given, two launchers could run
  // in one directory unaware of each other.
  EXPECT_EQ(a, socketOf(work / "link-to-a"));
  EXPECT_EQ(a, socketOf(work / "b" / ".." / "a"));
  EXPECT_EQ(a, socketOf(work / "a" / ""));
}

TEST_F(RuntimeDirectoryTest, RuntimeDirectoryOpenToOthersIsNotUsed) {
  const auto runtime = environment_.root() / "runtime";
  // Adding keeps the owner's own bits, so the access for others is the one reason to pass the
  // directory over.
  std::filesystem::permissions(runtime, std::filesystem::perms::others_all,
                               std::filesystem::perm_options::add);
  std::error_code error;
  // Which path is used instead, or whether there is one, is left open; it just must not be this
  // one.
  EXPECT_NE(platform::runtimeDirectory(error), runtime.string());
}

TEST_F(RuntimeDirectoryTest, SomeoneElsesDirectoryIsRefused) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to give a directory away";
  const std::string other = base() + "/other";
  std::filesystem::create_directory(other);
  // The mode is right before the directory is given away, so the refusal can come from the owner
  // alone.
  std::filesystem::permissions(other, std::filesystem::perms::owner_all);
  ASSERT_TRUE(varnok::filesystem::grantToUnprivileged(other.c_str()));
  std::error_code error;
  EXPECT_EQ(platform::privateDirectoryUnder(base(), "other", error), "");
  EXPECT_EQ(error, std::errc::permission_denied);
}

}  // namespace
