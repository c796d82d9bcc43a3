#include "launcher/application/Licences.h"

#include <deque>
#include <set>
#include <string>
#include <utility>

#include "common/src/reflection/JsonConversion.h"
#include "launcher/application/LicenceDocuments.h"

namespace {

struct LicenceNotices {
  std::vector<LicenseInfo> list;
  bool builtInRead = false;
  std::deque<std::string> copies;           // the added documents not read yet
  std::vector<std::string_view> unread;     // in the order they came
};

LicenceNotices& notices() {
  static LicenceNotices notices;
  return notices;
}

}  // namespace

std::vector<LicenseInfo>& builtInLicences() {
  LicenceNotices& state = notices();
  if (!state.builtInRead) {
    state.builtInRead = true;
    addLicences(state.list, coreLicenceNotices());
    addLicences(state.list, networkLicenceNotices());
    // The framework's come after what was added before the first ask (the bootstrapper's).
    state.unread.push_back(frameworkLicenceNotices());
  }
  for (const std::string_view document : state.unread)
    addLicences(state.list, document);
  state.unread.clear();
  state.copies.clear();
  return state.list;
}

void addLicenceNotices(std::string_view document) {
  LicenceNotices& state = notices();
  state.unread.push_back(state.copies.emplace_back(document));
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
