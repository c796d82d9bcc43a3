/*
 * Passes a wake-up between processes over a Unix datagram socket. listen() binds the socket, notes
 * which file that made and starts a thread; run() polls the socket and an eventfd, and calls the
 * callback for datagrams whose sender has this user's uid. signal() checks the path, then sends
 * one datagram without waiting. The destructor writes to the eventfd and joins the thread before
 * it closes the descriptors that thread uses.
 */
#include "launcher/platform/reopen/ReopenChannel.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "launcher/platform/reopen/RuntimeDirectory.h"

namespace platform {
namespace {

// Call this straight after the failing call, before another one can change errno.
std::error_code lastError() {
  return {errno, std::system_category()};
}

bool socketAddress(const std::string& path, sockaddr_un& address, std::error_code& ec) {
  address = {};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, to leave room for the NUL that the zeroed struct supplies:
  // sun_path has 108 bytes on Linux, so 107 characters is the longest path.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    ec = std::make_error_code(std::errc::filename_too_long);
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

int datagramSocket() {
  return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

// True when a launcher still listens at `address`: a socket file whose owner has gone refuses
// the connection.
bool someoneListens(const sockaddr_un& address) {
  const int probe = datagramSocket();
  if (probe < 0)
    return true;  // cannot tell: leave the file alone
  // Connecting a datagram socket delivers nothing, so the probe does not run the listener's
  // callback. Only ECONNREFUSED counts as nobody listening; any other error keeps the file.
  const bool listening =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
      errno != ECONNREFUSED;
  ::close(probe);
  return listening;
}

// Removes a socket file nobody listens on; anything else at the path is left alone.
bool removeStaleSocket(const std::string& path, const sockaddr_un& address) {
  struct stat info {};
  // lstat() looks at the entry itself, and the type is tested before the probe, so a link or
  // regular file is neither connected to nor removed.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || someoneListens(address))
    return false;
  return ::unlink(path.c_str()) == 0;
}

bool bindSocket(int socket, const std::string& path, std::error_code& ec) {
  sockaddr_un address;
  if (!socketAddress(path, address, ec))
    return false;
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  if (::bind(socket, raw, sizeof(address)) == 0)
    return true;
  // A socket file outlives the process that bound it, and bind() fails on any existing entry, so a
  // stale file has to go before the second attempt.
  if (errno == EADDRINUSE && removeStaleSocket(path, address) &&
      ::bind(socket, raw, sizeof(address)) == 0) {
    return true;
  }
  ec = lastError();
  return false;
}

}  // namespace

std::string ReopenChannel::pathFor(const std::string& workDirectory, std::error_code& ec) {
  const std::string directory = runtimeDirectory(ec);
  if (directory.empty())
    return directory;
  return directory + "/" + kSocketName + "-" + directoryKey(workDirectory);
}

std::unique_ptr<ReopenChannel> ReopenChannel::listen(const std::string& path,
                                                     Callback onSignal,
                                                     std::error_code& ec) {
  const int socket = datagramSocket();
  if (socket < 0) {
    ec = lastError();
    return nullptr;
  }
  // The kernel then attaches the sender's credentials to every datagram, so that signals from
  // other users can be told apart and dropped.
  const int on = 1;
  // The option is set before the bind: until then the socket has no address, so no datagram can
  // arrive without credentials.
  if (::setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0 ||
      !bindSocket(socket, path, ec)) {
    if (!ec)
      ec = lastError();
    ::close(socket);
    return nullptr;
  }
  struct stat info {};
  ::lstat(path.c_str(), &info);
  const int stopEvent = ::eventfd(0, EFD_CLOEXEC);
  if (stopEvent < 0) {
    ec = lastError();
    ::unlink(path.c_str());
    ::close(socket);
    return nullptr;
  }
  // From here the channel owns both descriptors and the socket file; the failure paths above
  // release them by hand. The constructor is private, which rules out std::make_unique.
  std::unique_ptr<ReopenChannel> channel(
      new ReopenChannel(path, socket, stopEvent, std::move(onSignal)));
  channel->device_ = info.st_dev;
  channel->inode_ = info.st_ino;
  // The thread starts last, once the other members are set. Its raw pointer stays valid because
  // the destructor joins the thread before the members go away.
  channel->listener_ = std::thread([raw = channel.get()] { raw->run(); });
  ec.clear();
  return channel;
}

bool ReopenChannel::signal(const std::string& path, std::error_code& ec) {
  sockaddr_un address;
  if (!socketAddress(path, address, ec))
    return false;
  // The send would follow a link and report a planted file as "connection refused", which
  // looks like a launcher that is still starting: tell the cases apart first.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    ec = lastError();
    return false;
  }
  // mayAnswerLater() accepts neither of these errors, so a caller that asks it will not keep
  // retrying here.
  if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
    ec = std::make_error_code(S_ISSOCK(info.st_mode) ? std::errc::permission_denied
                                                     : std::errc::not_a_socket);
    return false;
  }
  const int socket = datagramSocket();
  if (socket < 0) {
    ec = lastError();
    return false;
  }
  static constexpr char kMessage[] = "reopen";
  // With MSG_DONTWAIT a full receive queue fails with EAGAIN instead of blocking, and
  // mayAnswerLater() counts that as worth another try.
  const bool sent = ::sendto(socket, kMessage, sizeof(kMessage) - 1, MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(&address), sizeof(address)) >= 0;
  if (sent)
    ec.clear();
  else
    ec = lastError();
  ::close(socket);
  return sent;
}

bool ReopenChannel::mayAnswerLater(const std::error_code& signalError) {
  return signalError == std::errc::no_such_file_or_directory ||
         signalError == std::errc::connection_refused ||
         signalError == std::errc::resource_unavailable_try_again;
}

ReopenChannel::ReopenChannel(std::string path, int socket, int stopEvent, Callback onSignal)
    : path_(std::move(path)), socket_(socket), stopEvent_(stopEvent), onSignal_(std::move(onSignal)) {}

ReopenChannel::~ReopenChannel() {
  const std::uint64_t one = 1;
  // The write makes the eventfd readable, which wakes poll(). Nothing reads the counter back, so
  // the request also holds if the thread has not reached poll() yet.
  [[maybe_unused]] const ssize_t written = ::write(stopEvent_, &one, sizeof(one));
  // The callback must not destroy its own channel: the listener thread would then be joining
  // itself.
  if (listener_.joinable())
    listener_.join();
  struct stat info {};
  // The path may by now name a socket that another launcher bound after ours was removed;
  // comparing device and inode leaves that one in place.
  if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_)
    ::unlink(path_.c_str());
  ::close(socket_);
  ::close(stopEvent_);
}

void ReopenChannel::run() {
  // Linux limits thread names to 15 characters plus the NUL, and this one uses all 15.
  pthread_setname_np(pthread_self(), "reopen_listener");
  pollfd watched[2] = {{socket_, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    // Stopping is checked first, so datagrams still queued at that point no longer run the
    // callback.
    if (watched[1].revents != 0)
      return;
    if ((watched[0].revents & POLLIN) == 0)
      return;  // the socket failed: nothing more will arrive
    if (receiveFromSameUser())
      onSignal_();
  }
}

bool ReopenChannel::receiveFromSameUser() {
  // The message itself says nothing; a small fixed buffer drops whatever else was sent.
  char data[16];
  iovec part{data, sizeof(data)};
  // The buffer is read through cmsghdr pointers and needs their alignment; CMSG_SPACE adds the
  // header and padding to the size of one ucred.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  // Receiving takes the datagram off the queue whoever sent it, so one from another user does not
  // make poll() return again.
  if (::recvmsg(socket_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) < 0)
    return false;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
      ucred sender{};
      std::memcpy(&sender, CMSG_DATA(header), sizeof(sender));
      return sender.uid == ::geteuid();
    }
  }
  // A datagram without credentials is treated like one from another user.
  return false;
}

}  // namespace platform
