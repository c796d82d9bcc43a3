#include "common/src/net/NetError.h"

#include <strings.h>

#include <algorithm>

namespace varnok::net {

std::string_view toString(NetResult result) {
  switch (result) {
    case NetResult::None:
      return "None";
    case NetResult::Success:
      return "Success";
    case NetResult::Failed:
      return "Failed";
    case NetResult::TimedOut:
      return "TimedOut";
    case NetResult::NoNetwork:
      return "NoNetwork";
    case NetResult::DnsFailure:
      return "DnsFailure";
    case NetResult::Aborted:
      return "Aborted";
  }
  return "INVALID";
}

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  const int order = ::strncasecmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return order != 0 ? order < 0 : a.size() < b.size();
}

}  // namespace varnok::net
