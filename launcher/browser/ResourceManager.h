#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace browser {

// The answer to one resource request.
struct ResourceResponse {
  int status = 200;
  std::string statusText = "OK";
  std::string mimeType = "text/html";
  std::shared_ptr<const std::string> body;  // null: an empty body
  std::map<std::string, std::string> headers;

  // The real 404 the engine gets for a file no provider has ("fetch" then sees a response,
  // not a network failure).
  static ResourceResponse notFound();
};

// What finally happens to a request: a response, or a failed load (nothing).
using ResourceFinish = std::function<void(std::optional<ResourceResponse>)>;

// One request on its way through a ResourceManager's providers. Shared by the manager and the
// provider that took it; the provider answers exactly once, from any thread, with Continue()
// or Stop(). A request dropped unanswered fails its load.
class ResourceProvider;

class ResourceRequest {
 public:
  // The URL without query and fragment ("varnok://launcher/log.html").
  const std::string& url() const { return url_; }
  // The URL as the page asked for it.
  const std::string& originalUrl() const { return originalUrl_; }

  // Answers with `response`; nothing hands the request to the next provider.
  void Continue(std::optional<ResourceResponse> response);
  // Fails the load; no later provider is asked.
  void Stop();

  ~ResourceRequest();

 private:
  friend class ResourceManager;
  struct Chain;
  ResourceRequest(std::shared_ptr<Chain> chain, std::size_t next, std::string originalUrl);
  // Asks the providers from `index` on until one takes the request.
  static void askFrom(const std::shared_ptr<Chain>& chain, std::size_t index,
                      const std::string& url);
  std::shared_ptr<Chain> chain_;
  std::size_t next_;  // index of the provider after the one asked
  std::string originalUrl_;
  std::string url_;
  std::once_flag answered_;
};

// A source of resources. OnRequest returns false to decline (the next provider is asked at
// once) or true to take the request and answer it later, on any thread.
class ResourceProvider {
 public:
  virtual ~ResourceProvider() = default;
  virtual bool OnRequest(const std::shared_ptr<ResourceRequest>& request) = 0;
};

// The providers of one browser, asked in ascending order, equal orders in the order they were
// added. A request that no provider answers gets ResourceResponse::notFound().
// AddProvider before the first request, on one thread; handle() from any thread. The manager
// may be destroyed while requests are in flight: they keep its providers alive until answered.
class ResourceManager {
 public:
  ResourceManager();
  ~ResourceManager();
  void AddProvider(std::unique_ptr<ResourceProvider> provider, int order, std::string identifier);
  // Starts a request; `finish` runs once, on the thread that answers.
  void handle(const std::string& url, ResourceFinish finish);

 private:
  friend class ResourceRequest;
  struct Entry {
    int order;
    std::string identifier;
    std::shared_ptr<ResourceProvider> provider;
  };
  std::shared_ptr<std::vector<Entry>> providers_;
};

}  // namespace browser
