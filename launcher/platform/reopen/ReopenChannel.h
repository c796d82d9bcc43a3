#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace platform {

// The channel through which a second start of the launcher asks the running one to show its
// window: a Unix datagram socket in the user's runtime directory, one per work directory. The running launcher listens
// (listen); whoever starts a second time signals (signal). Each datagram from a process of the
// same user runs the callback once; datagrams from other users are dropped unread.
//
// Owned by whoever listens (the start-up sequence). The callback runs on the channel's own
// listener thread, one call at a time; destroying the channel stops and joins that thread (it
// waits for a callback that is running), closes the socket and removes the socket file.
class ReopenChannel {
 public:
  using Callback = std::function<void()>;

  // The start of the socket file's name in the runtime directory.
  static constexpr const char* kSocketName = "QuillmereLauncherReopen";

  // The socket of the launcher of `workDirectory`: runtimeDirectory() + "/" + kSocketName + "-"
  // + directoryKey(workDirectory); "" with `ec` set when there is no runtime directory.
  static std::string pathFor(const std::string& workDirectory, std::error_code& ec);

  // Binds the socket at `path` and starts the listener thread. A socket file left by a
  // launcher that is gone is replaced; one that a live launcher listens on is not
  // (address_in_use). Null with `ec` set on failure.
  static std::unique_ptr<ReopenChannel> listen(const std::string& path,
                                               Callback onSignal,
                                               std::error_code& ec);

  // Sends one signal to the launcher listening at `path`. False with `ec` set when none
  // listens there or the send fails. Callable from any thread; never waits for the listener.
  static bool signal(const std::string& path, std::error_code& ec);

  // True when a failed signal may get through later, once a launcher that is starting listens:
  // nothing at the path yet, or a socket left by a launcher that is gone. Anything else at the
  // path (a link, a regular file, a folder, another user's socket) is never listened on, so
  // waiting for it is pointless.
  static bool mayAnswerLater(const std::error_code& signalError);

  ReopenChannel(const ReopenChannel&) = delete;
  ReopenChannel& operator=(const ReopenChannel&) = delete;
  ~ReopenChannel();

 private:
  ReopenChannel(std::string path, int socket, int stopEvent, Callback onSignal);

  void run();
  // Reads one datagram; true when it came from a process of this user.
  bool receiveFromSameUser();

  const std::string path_;
  const int socket_;
  const int stopEvent_;  // an eventfd that ends the listener thread
  const Callback onSignal_;
  dev_t device_ = 0;  // of the socket file we bound, so that we remove only our own
  ino_t inode_ = 0;
  std::thread listener_;
};

}  // namespace platform
