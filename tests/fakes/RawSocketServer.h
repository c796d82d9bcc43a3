#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

// A TCP server on 127.0.0.1 (kernel-chosen port) for the faults an HTTP library will not
// produce: it reads each request's head, answers with the scripted bytes as they stand (a
// short body under its Content-Length, a malformed status line, ...) and then ends the
// connection as scripted. Connections are served one after the other on the server's thread.
class RawSocketServer {
 public:
  enum class Ending {
    close,  // orderly close after the bytes
    reset,  // abortive close (the peer sees a connection reset)
    stall,  // keep the connection open and silent until the server is destroyed
  };
  struct Script {
    std::string bytes;
    Ending ending = Ending::close;
  };

  explicit RawSocketServer(Script script);
  ~RawSocketServer();
  RawSocketServer(const RawSocketServer&) = delete;
  RawSocketServer& operator=(const RawSocketServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;  // "http://127.0.0.1:<port>" + path
  // The request heads received so far, each up to and including the blank line.
  std::vector<std::string> requests() const;

 private:
  void run();
  void serve(int connection);

  const Script script_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::vector<int> stalled_;  // server thread only
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // Guarded by mutex_.
  std::thread thread_;
};

// A loopback port that refuses connections: a bound socket that never listens, so the port
// stays taken by this object and every connection attempt is refused.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace fakes
