#pragma once

#include <algorithm>
#include <vector>

namespace bench {

// The middle of the measured values (the upper one of the two middles for an even count): a
// figure that one slow round, as a loaded machine gives, does not move. 0 for no values.
inline double median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace bench
