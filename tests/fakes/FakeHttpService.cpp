/*
 * Runs an HTTP or HTTPS server on a listener thread and turns each request into a journal entry, a
 * route call and a shaped answer. The library's handlers all lead to one dispatch function, which
 * records the request, waits while answers are held, copies the route out under the lock and calls
 * it unlocked, then picks how the body is sent. Body callbacks run after dispatch has returned, so
 * they own what they need through shared pointers. One mutex and one condition variable carry
 * holds, permits and the stop signal, and stopping has to wake the waiters before it joins the
 * listener.
 */
#include "tests/fakes/FakeHttpService.h"

#include <httplib.h>
#include <strings.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/fakes/TestCertificate.h"

namespace fakes {
namespace {

// Enough server threads for every transfer of several queues at once, plus idle keep-alive
// connections, which each hold a thread.
constexpr std::size_t kServerThreads = 64;
// The most body bytes handed to the connection in one write.
constexpr std::size_t kSentPiece = 1 << 20;

// Where a multipart "Content-Type" waits while the library reads the body (see the constructor).
constexpr const char* kSetAsideContentType = "X-Fake-Service-Form-Content-Type";

std::string gzipOf(const std::string& data) {
  z_stream stream{};
  // Adding 16 to the 15 window bits asks zlib for a gzip header and trailer in place of its own
  // wrapper.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: init");
  }
  // Sized for the worst case up front, so one deflate call can finish the stream and any result
  // but Z_STREAM_END is an error.
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  // total_out is read before the stream is freed, and the stream is freed before the result is
  // checked, so the throw leaks nothing.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END)
    throw std::runtime_error("gzip: deflate");
  return out;
}

}  // namespace

// Names that differ only in case are equivalent keys, so "content-type" finds "Content-Type" in
// the multimap.
bool HeaderLess::operator()(const std::string& a, const std::string& b) const {
  return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

// An absent header and one with an empty value look the same here; hasHeader tells them apart.
std::string FakeRequest::header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FakeResponse FakeResponse::text(std::string body, int status) {
  FakeResponse response;
  response.status = status;
  response.body = std::move(body);
  response.contentType = "text/plain";
  return response;
}

FakeResponse FakeResponse::redirect(std::string location, int status) {
  FakeResponse response;
  response.status = status;
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

// A day stands for no end: pause() returns early when the service stops, and dispatch then leaves
// without filling in an answer.
FakeResponse FakeResponse::noAnswer() {
  FakeResponse response;
  response.delayBeforeHeaders = std::chrono::hours(24);
  return response;
}

FakeHttpService::FakeHttpService() : FakeHttpService(Options{}) {}

// Returns once the listener runs, so the port and URL can be used at once. Handlers and settings
// are in place before the bind, and the bind happens on the calling thread, so a port that is
// taken throws here.
FakeHttpService::FakeHttpService(Options options) : https_(options.certificate != nullptr) {
  if (https_) {
    server_ = std::make_unique<httplib::SSLServer>(options.certificate->certificatePath().c_str(),
                                                   options.certificate->privateKeyPath().c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // For HTTPS, a certificate or key that could not be loaded shows up here.
  if (!server_->is_valid())
    throw std::runtime_error("fake service: server not valid");
  // The library takes ownership of the pool and deletes it when it stops listening.
  server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // The library closes a connection after a set number of requests; this limit is high enough that
  // long tests keep theirs.
  server_->set_keep_alive_max_count(100000);
  // The head and the body go out in separate writes: without this each answer on a kept-alive
  // connection would wait for the client's delayed acknowledgement (about 40 ms).
  server_->set_tcp_nodelay(true);
  // Idle connections hold a server thread and delay stop() until they time out.
  server_->set_keep_alive_timeout(1);
  // Ranges are the routes' business: without this the library would cut every body itself.
  server_->set_pre_routing_handler([](const httplib::Request& in, httplib::Response&) {
    // The library goes on with this same object, so edits made through the cast affect how it
    // reads the body and treats ranges.
    auto& request = const_cast<httplib::Request&>(in);
    request.ranges.clear();
    // The library would parse a form body into parts and keep no bytes of it; the journal
    // keeps the body as sent, so the form's type is set aside until the body is read.
    const auto type = request.headers.find("Content-Type");
    // A prefix test, because the boundary parameter follows the type.
    if (type != request.headers.end() && type->second.rfind("multipart/form-data", 0) == 0) {
      std::string value = type->second;
      request.headers.erase(type);
      request.headers.emplace(kSetAsideContentType, std::move(value));
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const auto handler = [this](const httplib::Request& in, httplib::Response& out) {
    dispatch(in, out);
  };
  // The patterns match every path, so the choice of route and the 404 are left to dispatch, and
  // routes can be added while the server runs.
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  server_->Options(".*", handler);
  // Only SO_REUSEADDR: the library's default adds SO_REUSEPORT, with which a second server on
  // a port that one already listens on binds as well and the kernel shares the clients out.
  server_->set_socket_options([](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  host_ = options.host;
  if (options.port == 0) {
    const int bound = server_->bind_to_any_port(host_);
    if (bound <= 0)
      throw std::runtime_error("fake service: cannot bind");
    port_ = static_cast<std::uint16_t>(bound);
  } else {
    if (!server_->bind_to_port(host_, options.port)) {
      throw std::runtime_error("fake service: cannot bind port " + std::to_string(options.port));
    }
    port_ = options.port;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The library's stop() acts on a running server only; one that came too early would leave the
  // join in stop() waiting.
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpService::~FakeHttpService() {
  stop();
}

void FakeHttpService::stop() {
  {
    // Set under the mutex so that a waiter between its check and its sleep cannot miss the
    // wake-up. Waiters must be let go first, since the join below lasts until the worker threads
    // are done.
    std::lock_guard<std::mutex> held(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable())
    thread_.join();
}

std::vector<std::pair<std::string, std::string>> FakeHttpService::routes() const {
  std::lock_guard<std::mutex> held(mutex_);
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& entry : routes_)
    listed.push_back(entry.first);
  return listed;
}

void FakeHttpService::setFallback(Route route) {
  std::lock_guard<std::mutex> held(mutex_);
  fallback_ = std::move(route);
}

void FakeHttpService::route(std::string method, std::string path, Route route) {
  std::lock_guard<std::mutex> held(mutex_);
  // Registering the same method and path again replaces the route; a request already past its
  // lookup finishes with its own copy.
  routes_[{std::move(method), std::move(path)}] = std::move(route);
}

std::string FakeHttpService::baseUrl() const {
  return std::string(https_ ? "https" : "http") + "://" + host_ + ":" + std::to_string(port_);
}

std::string FakeHttpService::url(std::string_view path) const {
  return baseUrl() + std::string(path);
}

std::vector<FakeRequest> FakeHttpService::journal() const {
  std::lock_guard<std::mutex> held(mutex_);
  return journal_;
}

bool FakeHttpService::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> held(mutex_);
  // Counts every request since construction, not those after this call, because the journal is
  // never emptied.
  return changed_.wait_for(held, timeout, [&] { return journal_.size() >= count; });
}

void FakeHttpService::holdResponses(bool hold) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    hold_ = hold;
  }
  changed_.notify_all();
}

void FakeHttpService::release(std::size_t permits) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    // With three requests held, release(2) wakes all three: two take a permit each and the third
    // waits again. Permits not used up stay for later requests.
    permits_ += permits;
  }
  changed_.notify_all();
}

std::size_t FakeHttpService::maxConcurrent() const {
  std::lock_guard<std::mutex> held(mutex_);
  // A request counts from its journaling until its delay before the headers is over, so held and
  // delayed requests are included and body transfers are not.
  return maxInRoute_;
}

bool FakeHttpService::pause(std::chrono::milliseconds duration) {
  // A paced sender that is behind schedule passes a negative time and goes straight on; the stop
  // flag is not looked at here.
  if (duration.count() <= 0)
    return true;
  std::unique_lock<std::mutex> held(mutex_);
  // The predicate's last value comes back from wait_for, true when stopped. Other notifications on
  // the shared variable only send it back to wait out the rest.
  return !changed_.wait_for(held, duration, [this] { return stopping_; });
}

void FakeHttpService::dispatch(const httplib::Request& in, httplib::Response& out) {
  FakeRequest request;
  request.method = in.method;
  request.path = in.path;
  request.target = in.target;
  // For "/a%20b?x=%31" the path is "/a b" while the query stays encoded as "x=%31".
  const auto query = in.target.find('?');
  if (query != std::string::npos)
    request.query = in.target.substr(query + 1);
  // Gives the set-aside form type its real name back, so routes and the journal see the header as
  // sent.
  for (const auto& [name, value] : in.headers) {
    request.headers.emplace(name == kSetAsideContentType ? std::string("Content-Type") : name,
                            value);
  }
  request.body = in.body;
  request.received = std::chrono::steady_clock::now();
  request.clientPort = in.remote_port;

  Route route;
  {
    std::unique_lock<std::mutex> held(mutex_);
    // Recorded before the wait below, so waitForRequests can see a request that is still held.
    journal_.push_back(request);
    ++inRoute_;
    maxInRoute_ = std::max(maxInRoute_, inRoute_);
    changed_.notify_all();
    changed_.wait(held, [this] { return !hold_ || permits_ > 0 || stopping_; });
    // A request let through because the hold ended spends no permit.
    if (hold_ && permits_ > 0)
      --permits_;
    // The exact method goes first, so a GET route wins over a "*" route on the same path.
    for (const std::string& method : {request.method, std::string("*")}) {
      const auto it = routes_.find({method, request.path});
      if (it != routes_.end()) {
        route = it->second;
        break;
      }
    }
    if (!route)
      route = fallback_;
  }
  FakeResponse response;
  try {
    response = route ? route(request) : FakeResponse::text("not found", 404);
  } catch (const std::exception& e) {
    // Said in the answer, so the test that wrote the route sees why; the counters stay right.
    response = FakeResponse::text(std::string("fake route threw: ") + e.what(), 500);
  }
  const bool stopped = !pause(response.delayBeforeHeaders);
  {
    std::lock_guard<std::mutex> held(mutex_);
    --inRoute_;
  }
  // No body provider will be set up on this path, so onSent gets its call here, with 0.
  if (stopped) {
    if (response.onSent)
      response.onSent(0);
    return;
  }

  out.status = response.status;
  for (const auto& [name, value] : response.headers)
    out.set_header(name, value);
  // Compression comes before cutting and pacing, which therefore count compressed bytes.
  if (response.gzip) {
    response.body = gzipOf(response.body);
    out.set_header("Content-Encoding", "gzip");
  }
  const bool paced = response.cutBodyAfter || response.bytesPerSecond > 0 || response.onSent;
  if (paced && !response.sharedBody)
    response.sharedBody = std::make_shared<const std::string>(std::move(response.body));
  // The first matching case ends the function: shared, cut, paced or counted bodies here, then
  // endless ones, then delayed chunks, then the plain answer.
  if (response.sharedBody) {
    auto body = response.sharedBody;
    const std::size_t cut = response.cutBodyAfter.value_or(body->size());
    const std::size_t rate = response.bytesPerSecond;
    auto sent = std::make_shared<std::size_t>(0);
    const auto started = std::chrono::steady_clock::now();
    httplib::ContentProviderResourceReleaser released;
    if (response.onSent) {
      // The library runs the releaser when it is done with the response, whether the body went out
      // whole or not.
      released = [sent, onSent = response.onSent](bool) { onSent(*sent); };
    }
    out.set_content_provider(
        body->size(), response.contentType,
        [this, body, cut, rate, sent, started](std::size_t offset, std::size_t length,
                                               httplib::DataSink& sink) {
          // For 100 bytes cut at 40, the pieces reach offset 40 and the next call ends here.
          // Without a cut the limit is the body size, and the library stops asking first.
          if (offset >= cut)
            return false;  // closes the connection short of the announced length
          // In pieces, so that a transfer the client cuts counts the pieces it took.
          length = std::min({length, cut - offset, kSentPiece});
          if (rate > 0) {
            // A twentieth of a second's worth at a time: at 1000 bytes a second, 50 bytes. The
            // minimum of 1 keeps rates below 20 moving.
            length = std::min<std::size_t>(length, std::max<std::size_t>(1, rate / 20));
            // Measured from the start and not from the last piece, so lateness does not add up. At
            // 1000 bytes a second, offset 500 is due after 0.5 s.
            const auto due = started + std::chrono::microseconds(offset * 1000000 / rate);
            if (!pause(std::chrono::duration_cast<std::chrono::milliseconds>(
                    due - std::chrono::steady_clock::now())))
              return false;
          }
          if (!sink.write(body->data() + offset, length))
            return false;
          *sent += length;
          return true;
        },
        std::move(released));
    return;
  }
  if (response.endless) {
    auto body = std::make_shared<std::string>(std::move(response.body));
    out.set_chunked_content_provider(
        response.contentType, [this, body](std::size_t, httplib::DataSink& sink) {
          {
            // Checked each round, since nothing else here would end the transfer to a client that
            // keeps reading.
            std::lock_guard<std::mutex> held(mutex_);
            if (stopping_)
              return false;
          }
          return !body->empty() && sink.write(body->data(), body->size());
        });
    return;
  }
  if (response.chunkDelay.count() > 0) {
    auto body = std::make_shared<std::string>(std::move(response.body));
    const std::size_t chunk = std::max<std::size_t>(1, response.chunkSize);
    const auto delay = response.chunkDelay;
    out.set_chunked_content_provider(
        response.contentType,
        [this, body, chunk, delay](std::size_t offset, httplib::DataSink& sink) {
          // The offset counts body bytes sent so far: 2500 bytes in chunks of 1024 go out as 1024,
          // 1024 and 452, and the next call writes the closing chunk.
          if (offset >= body->size()) {
            sink.done();
            return true;
          }
          if (!pause(delay))
            return false;
          return sink.write(body->data() + offset, std::min(chunk, body->size() - offset));
        });
    return;
  }
  out.set_content(response.body, response.contentType);
}

namespace {

// The whole content with 200, or its tail with 206 for "Range: bytes=N-" when honoured.
FakeResponse withRange(const std::string& content, const FakeRequest& request, bool honourRange) {
  FakeResponse response;
  const std::string range = request.header("Range");
  std::size_t from = 0;
  // The length test asks for at least one character between "bytes=" and the dash. "bytes=500-"
  // has 10 characters, so the three from position 6 are the number.
  if (honourRange && range.rfind("bytes=", 0) == 0 && range.size() > 7 && range.back() == '-') {
    from = std::stoull(range.substr(6, range.size() - 7));
  }
  // A start of 0, or one at or past the end, gets the whole content with 200. For 1000 bytes from
  // 400 the header says "bytes 400-999/1000".
  if (from > 0 && from < content.size()) {
    response.status = 206;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                       std::to_string(content.size() - 1) + "/" +
                                                       std::to_string(content.size()));
    response.body = content.substr(from);
  } else {
    response.body = content;
  }
  response.headers.emplace_back("Accept-Ranges", honourRange ? "bytes" : "none");
  return response;
}

}  // namespace

Route rangeContent(std::string content, bool honourRange) {
  // dispatch copies the route for each request; the shared pointer keeps those copies from
  // duplicating the content.
  auto shared = std::make_shared<const std::string>(std::move(content));
  return [shared, honourRange](const FakeRequest& request) {
    return withRange(*shared, request, honourRange);
  };
}

Route directoryContent(std::filesystem::path root) {
  return [root = std::filesystem::weakly_canonical(root)](const FakeRequest& request) {
    // Dropping the leading slash matters: joining root with an absolute path would discard root.
    const auto relative = std::filesystem::path(request.path).relative_path().lexically_normal();
    std::error_code error;
    // Links are resolved on both sides, so a link leading out yields a relative path that begins
    // with ".." and is refused below.
    const auto file = std::filesystem::weakly_canonical(root / relative, error);
    const auto inside = file.lexically_relative(root);
    if (request.method != "GET" || error || relative.empty() || inside.empty() ||
        *inside.begin() == ".." || !std::filesystem::is_regular_file(file, error)) {
      return FakeResponse::text("not found", 404);
    }
    std::ifstream in(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    return withRange(content, request, true);
  };
}

Route dnsNameError() {
  return [](const FakeRequest& request) {
    // The reply repeats the query (header and question) with the answer bit and the
    // "name error" code set, and no records.
    std::string reply = request.body;
    // A DNS header takes 12 bytes; a shorter body is sent back unchanged.
    if (reply.size() >= 12) {
      reply[2] = static_cast<char>(reply[2] | 0x80);
      // Only the low four bits hold the reply code, so the flags above them are kept: 0x20 becomes
      // 0x23.
      reply[3] = static_cast<char>((reply[3] & 0xF0) | 3);
    }
    FakeResponse response;
    response.body = std::move(reply);
    response.contentType = "application/dns-message";
    return response;
  };
}

}  // namespace fakes

// Under ThreadSanitizer: cpp-httplib is a shared library built without it, so its own
// synchronisation between server threads is invisible and shows up as races in its code.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  // The sanitizer runtime finds this function by its name, hence the C linkage and the attributes
  // that keep it in the binary.
  return "race:libcpp-httplib.so\n";
}
