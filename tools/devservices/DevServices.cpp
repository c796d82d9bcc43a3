#include "tools/devservices/DevServices.h"

#include <charconv>

#include "common/src/net/ContentHosts.h"

namespace devservices {

std::string hostOf(const std::string& url) {
  const auto start = url.find("://");
  if (start == std::string::npos) return "";
  const auto end = url.find('/', start + 3);
  return url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
}

std::uint16_t portOf(const std::string& hostSetting) {
  const auto colon = hostSetting.rfind(':');
  if (colon == std::string::npos)
    return 0;
  std::uint16_t port = 0;
  const char* end = hostSetting.data() + hostSetting.size();
  const auto [last, error] = std::from_chars(hostSetting.data() + colon + 1, end, port);
  return error == std::errc() && last == end ? port : 0;
}

DevServices::DevServices(const Options& options) {
  const auto& hosts = varnok::net::ContentHosts::current();
  // Both generations of the content hosts serve the same content.
  const std::pair<const char*, const std::string&> contentHosts[] = {
      {"legacy content", hosts.legacyContent}, {"lanyte data", hosts.lanyteData}};
  for (const auto& [name, setting] : contentHosts) {
    const std::uint16_t port = portOf(setting);
    if (port == 0)
      continue;
    fakes::FakeHttpService& fake = add(name, port);
    if (!options.contentDir.empty())
      fake.setFallback(fakes::directoryContent(options.contentDir));
  }
  // The launcher content that the launcher's pages load through the content cache.
  if (const std::uint16_t port = portOf(hostOf(QUILL_LAUNCHER_CONTENT_URL)); port != 0) {
    launcherContent_ = std::make_unique<fakes::LauncherContentService>(add("launcher content", port));
    launcherContent_->put("/launcher/news.json", R"({"entries":[]})");
  }
}

fakes::FakeHttpService& DevServices::add(std::string name, std::uint16_t port) {
  services_.push_back({std::move(name), std::make_unique<fakes::FakeHttpService>(
                                            fakes::FakeHttpService::Options{nullptr, port})});
  return *services_.back().fake;
}

}  // namespace devservices
