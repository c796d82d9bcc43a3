#pragma once

// sha1sum as the benchmarks compare with it. Header only.

#include <map>
#include <string>
#include <vector>

#include "bench/support/ProgramOutput.h"

namespace bench {

// Runs sha1sum on the files, each path one argument after "--" (no shell, so no name can
// change the command), and reads its "<digest>  <path>" lines.
inline std::map<std::string, std::string> sha1sum(const std::vector<std::string>& files) {
  std::vector<std::string> args{"sha1sum", "--"};
  args.insert(args.end(), files.begin(), files.end());
  const std::string output = programOutput(args);

  std::map<std::string, std::string> digests;
  for (size_t begin = 0; begin < output.size();) {
    size_t end = output.find('\n', begin);
    if (end == std::string::npos)
      end = output.size();
    const std::string line = output.substr(begin, end - begin);
    if (line.size() > 42)
      digests[line.substr(42)] = line.substr(0, 40);
    begin = end + 1;
  }
  return digests;
}

}  // namespace bench
