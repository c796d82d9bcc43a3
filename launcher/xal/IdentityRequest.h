#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/xal/XAsync.h"

// One request of the authentication-library stand-in to its identity service, performed through
// the program's perform hook on the library's queue, and the outcome as the library's HRESULTs.
// Internal to launcher/xal.
namespace xal::detail {

struct IdentityAnswer {
  // S_OK for a 2xx answer, otherwise the mapped failure (see outcomeOf).
  HRESULT result = E_FAIL;
  std::uint32_t status = 0;
  std::string body;
  std::string date;  // the Date header, empty when absent
};

struct IdentityRequest {
  std::string method = "POST";
  std::string url;
  std::string contentType;
  std::string body;
};

// The transport's outcome as the library reports it: no network → 0x89235106, time-out →
// 0x80072EE2, aborted → E_ABORT, an answer broken in transfer → 0x80072F8F, a failure without a
// status → 0x89235106, 403 → 0x80190193, 5xx → 0x87DD0006, other statuses of 400 and more →
// E_FAIL, a redirect (3xx, never followed) → 0x80072F8F, else S_OK.
HRESULT outcomeOf(HRESULT networkError, std::uint32_t platformError, std::uint32_t status);

// A request in flight; cancel() aborts it. `done` runs on the completion port of `queue`,
// unless the request was cancelled.
class IdentityExchange {
 public:
  using Done = std::function<void(IdentityAnswer)>;
  static std::shared_ptr<IdentityExchange> send(XTaskQueueHandle queue,
                                                const IdentityRequest& request,
                                                Done done);
  void cancel();

 private:
  static void onPerformed(XAsyncBlock* block);

  XAsyncBlock block_{};
  void* call_ = nullptr;
  std::mutex mutex_;
  Done done_;  // guarded by mutex_
  std::shared_ptr<IdentityExchange> self_;  // kept until the block's callback ran
};

// application/x-www-form-urlencoded text of the pairs.
std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields);
// The decoded value of `name` in the query of `url`, empty when absent.
std::string queryValue(const std::string& url, const std::string& name);

}  // namespace xal::detail
