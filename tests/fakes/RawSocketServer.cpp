/*
 * Runs a one-thread TCP server that reads a request head, records it, sends scripted bytes and
 * then closes, resets or stalls the connection. Connections are served one after another, and each
 * wait also watches a stop pipe so that the destructor can end the thread. A second class holds a
 * port that refuses connections.
 */
#include "tests/fakes/RawSocketServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace fakes {
namespace {

// A TCP socket bound to 127.0.0.1 on a kernel-chosen port; returns the port through `port`.
int boundLoopbackSocket(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error("raw server: socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("raw server: bind");
  }
  // Port 0 in the bind lets the kernel choose, so the real number is known only after getsockname.
  port = ntohs(address.sin_port);
  return fd;
}

std::string loopbackUrl(std::uint16_t port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Waits until `fd` is readable or the stop pipe is; false on stop or error.
bool waitReadable(int fd, int stopFd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    // There is no timeout, so only the descriptor, the stop pipe or an error ends the wait. Stop
    // wins when both are ready, and POLLHUP counts as readable so that recv can see the end.
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR)
      continue;
    return ready > 0 && (fds[1].revents & POLLIN) == 0 &&
           (fds[0].revents & (POLLIN | POLLHUP)) != 0;
  }
}

}  // namespace

RawSocketServer::RawSocketServer(Script script) : script_(std::move(script)) {
  listener_ = boundLoopbackSocket(port_);
  if (::listen(listener_, 16) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    ::close(listener_);
    throw std::runtime_error("raw server: listen");
  }
  // Started last, because run uses the listener and the stop pipe at once.
  thread_ = std::thread([this] { run(); });
}

RawSocketServer::~RawSocketServer() {
  const char stop = 's';
  (void)!::write(stopPipe_[1], &stop, 1);
  // The stop byte is never read, so the pipe stays readable and ends the wait in serve as well as
  // the one in run. The descriptors are closed only after the join, when the thread no longer uses
  // them.
  thread_.join();
  for (int fd : stalled_)
    ::close(fd);
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

std::string RawSocketServer::url(const std::string& path) const {
  return loopbackUrl(port_, path);
}

std::vector<std::string> RawSocketServer::requests() const {
  std::lock_guard<std::mutex> held(mutex_);
  return requests_;
}

void RawSocketServer::run() {
  while (waitReadable(listener_, stopPipe_[0])) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0)
      serve(connection);
  }
}

void RawSocketServer::serve(int connection) {
  std::string head;
  char buffer[4096];
  // Searches all the bytes so far, so a blank line split over two reads is still found. If the
  // peer ends early, the partial head is recorded and the script is still sent.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!waitReadable(connection, stopPipe_[0]))
      break;
    const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
    if (n <= 0)
      break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard<std::mutex> held(mutex_);
    // Recorded before the reply goes out, so a client that has received scripted bytes finds its
    // request in requests().
    requests_.push_back(head);
  }
  std::size_t sent = 0;
  // send may take only part of the bytes, so it resumes at the offset. MSG_NOSIGNAL turns a
  // vanished peer into an error instead of a SIGPIPE that would kill the process.
  while (sent < script_.bytes.size()) {
    const ssize_t n =
        ::send(connection, script_.bytes.data() + sent, script_.bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      break;
    sent += static_cast<std::size_t>(n);
  }
  switch (script_.ending) {
    case Ending::close:
      ::shutdown(connection, SHUT_WR);
      ::close(connection);
      break;
    case Ending::reset: {
      // Lingering with a timeout of 0 makes close drop the connection with a reset instead of an
      // orderly end.
      const linger abortive{1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
      ::close(connection);
      break;
    }
    case Ending::stall:
      // Stays open without further bytes until the destructor closes it.
      stalled_.push_back(connection);
      break;
  }
}

RefusingPort::RefusingPort() {
  // Bound but never listening, so connections are refused while the held socket keeps the port
  // from being given to another.
  socket_ = boundLoopbackSocket(port_);
}

RefusingPort::~RefusingPort() {
  ::close(socket_);
}

std::string RefusingPort::url(const std::string& path) const {
  return loopbackUrl(port_, path);
}

}  // namespace fakes
