#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace fakes {

class TestCertificate;

struct HeaderLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using FakeHeaders = std::multimap<std::string, std::string, HeaderLess>;

// One request as the fake received it.
struct FakeRequest {
  std::string method;
  std::string path;     // without the query, percent-decoded
  std::string target;   // path and query as sent, still percent-encoded
  std::string query;    // without the "?"
  FakeHeaders headers;  // names compare without regard to case
  std::string body;
  std::chrono::steady_clock::time_point received;
  // The client's port: the requests that came over one connection share it.
  int clientPort = 0;

  // The first value of `name`, empty when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const { return headers.count(name) != 0; }
};

// What a route answers, with the faults it injects.
struct FakeResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waits this long before sending the status line and headers.
  std::chrono::milliseconds delayBeforeHeaders{0};
  // A slow body: sent in pieces of `chunkSize` bytes with this pause before each.
  std::chrono::milliseconds chunkDelay{0};
  std::size_t chunkSize = 1024;
  // Sends the body gzip-compressed with "Content-Encoding: gzip".
  bool gzip = false;
  // Sends the body over and over, chunked, until the client goes or the service stops.
  bool endless = false;
  // When set, sent in place of `body` without copying it (large bodies).
  std::shared_ptr<const std::string> sharedBody;
  // A short body: announces the whole body's length, sends only this many bytes of it and
  // closes the connection.
  std::optional<std::size_t> cutBodyAfter;
  // Paces the body to about this many bytes a second (0: as fast as the connection goes).
  std::size_t bytesPerSecond = 0;
  // Called once the body is sent, cut off or given up, with the bytes handed to the connection.
  std::function<void(std::size_t bytesSent)> onSent;

  static FakeResponse text(std::string body, int status = 200);
  static FakeResponse redirect(std::string location, int status = 302);
  // No answer at all: the request waits until the service stops.
  static FakeResponse noAnswer();
};

using Route = std::function<FakeResponse(const FakeRequest&)>;

// An HTTP or HTTPS server on 127.0.0.1 for tests and tools/devservices, over cpp-httplib.
// Routes are matched by method and exact path (any method with "*"); anything else is a 404.
// A route that throws is answered with 500 and the exception's text.
// Every request is journaled before its route runs. Routes run on the server's own threads.
// The port is chosen by the kernel unless the options fix one.
class FakeHttpService {
 public:
  struct Options {
    const TestCertificate* certificate = nullptr;  // set: HTTPS with this certificate
    // 0: chosen by the kernel. A test that fixes a port holds a CTest resource lock for it.
    std::uint16_t port = 0;
    // A loopback address to listen on ("127.0.0.2" stands for a second host).
    std::string host = "127.0.0.1";
  };

  FakeHttpService();
  explicit FakeHttpService(Options options);
  ~FakeHttpService();
  FakeHttpService(const FakeHttpService&) = delete;
  FakeHttpService& operator=(const FakeHttpService&) = delete;

  void route(std::string method, std::string path, Route route);
  // The (method, path) of every route.
  std::vector<std::pair<std::string, std::string>> routes() const;
  // Answers the requests that no route matches (a 404 while none is set).
  void setFallback(Route route);

  std::uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }
  std::string baseUrl() const;                   // "http://<host>:<port>"
  std::string url(std::string_view path) const;  // baseUrl() + path

  std::vector<FakeRequest> journal() const;
  // True once `count` requests have been received, false after `timeout`.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  // While held, each request waits after it is journaled until it gets a permit (release)
  // or the hold ends, so a test can act while requests are in flight.
  void holdResponses(bool hold);
  void release(std::size_t permits);
  // The most requests that were inside their route at the same time.
  std::size_t maxConcurrent() const;

  // Stops answering: requests waiting in a route are let go, and once this returns no route
  // runs any more. Whoever owns what the routes call stops the server before that goes (the
  // destructor stops it too). Not callable from a route.
  void stop();

 private:
  void dispatch(const httplib::Request& in, httplib::Response& out);
  // Waits for `duration` unless the service stops first; false when it stopped.
  bool pause(std::chrono::milliseconds duration);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  std::string host_;
  bool https_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, Route> routes_;  // Guarded by mutex_.
  Route fallback_;                                               // Guarded by mutex_.
  std::vector<FakeRequest> journal_;                             // Guarded by mutex_.
  bool hold_ = false;                                            // Guarded by mutex_.
  std::size_t permits_ = 0;                                      // Guarded by mutex_.
  std::size_t inRoute_ = 0;                                      // Guarded by mutex_.
  std::size_t maxInRoute_ = 0;                                   // Guarded by mutex_.
  bool stopping_ = false;                                        // Guarded by mutex_.
};

// Answers a request for the content with 206 and the asked part when it carries
// "Range: bytes=N-" and `honourRange` is set; otherwise with 200 and the whole content.
Route rangeContent(std::string content, bool honourRange);

// Serves the files below `root` by request path (GET), with ranges as rangeContent honours
// them. A path that is not a plain relative path inside `root` after normalising (".."
// components, links leading out) is a 404, as is a missing file.
Route directoryContent(std::filesystem::path root);

// Answers DNS-over-HTTPS queries with "no such name", so that every lookup through it fails.
Route dnsNameError();

}  // namespace fakes
