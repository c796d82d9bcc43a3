/*
 * Walks an ordered provider list until one takes the request, and reports the outcome through one
 * finish callback. A provider that takes a request holds a ResourceRequest and answers it later;
 * an empty Continue() resumes the walk behind that provider with a fresh request object. All
 * request objects of one load share a Chain, which keeps the list and the callback alive.
 */
#include "launcher/browser/ResourceManager.h"

#include <algorithm>

namespace browser {

ResourceResponse ResourceResponse::notFound() {
  ResourceResponse response;
  response.status = 404;
  response.statusText = "Not Found";
  response.mimeType = "text/plain";
  response.body = std::make_shared<const std::string>("Not Found");
  return response;
}

struct ResourceRequest::Chain {
  std::shared_ptr<const std::vector<ResourceManager::Entry>> providers;
  ResourceFinish finish;
};

ResourceRequest::ResourceRequest(std::shared_ptr<Chain> chain, std::size_t next, std::string url)
    : chain_(std::move(chain)), next_(next), originalUrl_(std::move(url)) {
  url_ = originalUrl_.substr(0, originalUrl_.find_first_of("?#"));
}

ResourceRequest::~ResourceRequest() {
  // The flag is shared with Continue() and Stop(): the first of the three to run decides, and the
  // others do nothing.
  std::call_once(answered_, [&] { chain_->finish(std::nullopt); });
}

void ResourceRequest::Continue(std::optional<ResourceResponse> response) {
  std::call_once(answered_, [&] {
    if (response) {
      chain_->finish(std::move(response));
    } else {
      // Passes on the original URL, so the next provider still sees the query and fragment.
      askFrom(chain_, next_, originalUrl_);
    }
  });
}

void ResourceRequest::Stop() {
  std::call_once(answered_, [&] { chain_->finish(std::nullopt); });
}

void ResourceRequest::askFrom(const std::shared_ptr<Chain>& chain, std::size_t index,
                              const std::string& url) {
  for (; index < chain->providers->size(); ++index) {
    auto request = std::shared_ptr<ResourceRequest>(new ResourceRequest(chain, index + 1, url));
    if ((*chain->providers)[index].provider->OnRequest(request)) return;
    // Declined: the request was not answered and must not fail the load when it goes.
    std::call_once(request->answered_, [] {});
  }
  chain->finish(ResourceResponse::notFound());
}

ResourceManager::ResourceManager() : providers_(std::make_shared<std::vector<Entry>>()) {}
ResourceManager::~ResourceManager() = default;

void ResourceManager::AddProvider(std::unique_ptr<ResourceProvider> provider, int order,
                                  std::string identifier) {
  // upper_bound finds the place behind equal orders: adding 5 to 1, 5, 9 gives 1, 5, 5, 9 with the
  // new one third.
  auto at = std::upper_bound(providers_->begin(), providers_->end(), order,
                             [](int o, const Entry& e) { return o < e.order; });
  providers_->insert(at, Entry{order, std::move(identifier), std::move(provider)});
}

void ResourceManager::handle(const std::string& url, ResourceFinish finish) {
  auto chain = std::make_shared<ResourceRequest::Chain>(
      ResourceRequest::Chain{providers_, std::move(finish)});
  ResourceRequest::askFrom(chain, 0, url);
}

}  // namespace browser
