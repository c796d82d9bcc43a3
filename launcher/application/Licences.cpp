#include "launcher/application/Licences.h"

#include <set>
#include <string>
#include <utility>

#include "common/src/reflection/JsonConversion.h"
#include "launcher/application/LicenceDocuments.h"

std::vector<LicenseInfo>& builtInLicences() {
  static std::vector<LicenseInfo> list = [] {
    std::vector<LicenseInfo> initial;
    addLicences(initial, coreLicenceNotices());
    addLicences(initial, networkLicenceNotices());
    return initial;
  }();
  return list;
}

void addLicences(std::vector<LicenseInfo>& list, std::string_view document) {
  Credits read;
  // Read errors are dropped with the collector: a bad notice must not hold up the start.
  reflection::JsonErrors ignored([] { return std::string("Ignored"); });
  reflection::fromJsonText(reflection::typeInfo<Credits>(), &read, document.data(),
                           document.size(), ignored);
  std::set<std::pair<std::string, std::string>> present;
  for (const LicenseInfo& entry : list)
    present.emplace(entry.name, entry.version);
  for (LicenseInfo& entry : read.libraries) {
    if (present.emplace(entry.name, entry.version).second)
      list.push_back(std::move(entry));
  }
}

void publishLicences() {
  Credits::WriteAccess access;
  access.get().libraries = builtInLicences();
}
