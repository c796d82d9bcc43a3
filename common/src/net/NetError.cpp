/*
 * Compares names over their common length, then puts the shorter first: "Accept" sorts before
 * "accept-encoding".
 */
#include "common/src/net/NetError.h"

#include <strings.h>

#include <algorithm>

namespace varnok::net {

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  const int order = ::strncasecmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return order != 0 ? order < 0 : a.size() < b.size();
}

}  // namespace varnok::net
