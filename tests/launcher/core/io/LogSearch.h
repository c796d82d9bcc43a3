#pragma once

#include <string>
#include <vector>

// Whether any of the texts (log records, breadcrumbs, reports) contains `fragment`.
inline bool anyContains(const std::vector<std::string>& texts, const std::string& fragment) {
  for (const std::string& text : texts) {
    if (text.find(fragment) != std::string::npos)
      return true;
  }
  return false;
}
