#include "common/src/utils/SentryAPI.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <random>
#include <shared_mutex>

namespace {

// Guards gInstance; exists from load on (constant initialisation).
std::mutex gInstanceMutex;
SentryAPI* gInstance = nullptr;

constexpr std::string_view kScrubbed = "...";

// Replaces every occurrence of `from` in `text` by `to`, in place, scanning on behind each
// replacement.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty())
    return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// `text` with every occurrence of each of `secrets`, in their order, replaced by "...". Every
// record of the log passes here: one copy, changed in place.
std::string withoutSecrets(const std::vector<std::string>& secrets, std::string_view text) {
  std::string out(text);
  for (const auto& secret : secrets)
    replaceAll(out, secret, kScrubbed);
  return out;
}

// withoutSecrets() on every string in `value`, at any depth.
void scrubEveryString(const std::vector<std::string>& secrets, Json::Value& value) {
  if (value.isString()) {
    value = withoutSecrets(secrets, value.asString());
  } else if (value.isArray() || value.isObject()) {
    for (Json::Value& member : value)
      scrubEveryString(secrets, member);
  }
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// 32 lower-case hex digits with "4" at position 12: a version-4 UUID without hyphens.
std::string newEventId() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device source;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string id(32, '0');
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 12) {
      id[i] = '4';
      continue;
    }
    std::mt19937 engine(source());
    id[i] = kDigits[digit(engine)];
  }
  return id;
}

// "File.cpp(12)" out of a record "[Level: time: File.cpp(12)] text"; empty when not found.
std::string culpritOf(std::string_view text) {
  const std::size_t close = text.find(']');
  if (close == std::string_view::npos || close == 0)
    return {};
  const std::size_t colon = text.rfind(": ", close - 1);
  if (colon == std::string_view::npos)
    return {};
  const std::size_t begin = colon + 2;
  if (begin >= close)
    return {};
  return std::string(text.substr(begin, close - begin));
}

// The event message: culprit, a blank and the text behind the record prefix.
std::string eventMessage(const std::string& scrubbed, const std::string& culprit) {
  std::string message = scrubbed.empty() ? culprit : scrubbed;
  const std::size_t close = scrubbed.find(']');
  if (close != std::string::npos && close + 2 < scrubbed.size()) {
    message = culprit + " " + scrubbed.substr(close + 2);
  }
  return message;
}

std::string writeJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;  // the default writer: tab-indented
  return Json::writeString(builder, value);
}

// `text` as it stands between the quotes of a JSON string that the default writer wrote:
// backslashes and quotes escaped, control and non-ASCII characters as \uXXXX.
std::string jsonEscaped(const std::string& text) {
  const std::string quoted = writeJson(Json::Value(text));
  return quoted.substr(1, quoted.size() - 2);
}

// `text` percent-encoded as URLs and forms carry it: unreserved characters as they are, every
// other byte as %XX in the given case, a space as "+" in the form encoding.
std::string percentEncoded(std::string_view text, bool upperCase, bool spaceAsPlus) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

// The forms a secret takes on its way through URLs, forms and JSON text, besides itself.
std::vector<std::string> encodedForms(const std::string& text) {
  std::vector<std::string> forms;
  const auto add = [&](std::string form) {
    if (form != text && std::find(forms.begin(), forms.end(), form) == forms.end())
      forms.push_back(std::move(form));
  };
  const std::string json = jsonEscaped(text);
  add(json);
  std::string slashes;  // some writers escape "/" as "\/"
  for (const char c : json)
    slashes += c == '/' ? std::string("\\/") : std::string(1, c);
  add(std::move(slashes));
  for (const bool upperCase : {true, false}) {
    for (const bool spaceAsPlus : {false, true})
      add(percentEncoded(text, upperCase, spaceAsPlus));
  }
  return forms;
}

// "127.0.0.1", "localhost" or "[::1]", with an optional ":port".
bool isLoopbackHost(std::string_view host) {
  if (host.starts_with("[::1]"))
    return host.size() == 5 || host[5] == ':';
  const std::string_view name = host.substr(0, host.find(':'));
  return name == "127.0.0.1" || name == "localhost";
}

SentryAPI::Dsn makeDsn(const std::string& host,
                       const std::string& projectId,
                       const std::string& publicKey) {
  SentryAPI::Dsn dsn;
  // Loopback traffic never leaves the machine: the local development services answer plain
  // HTTP there. Every other host is reached over HTTPS only.
  dsn.scheme = isLoopbackHost(host) ? "http" : "https";
  dsn.publicKey = publicKey;
  dsn.host = host;
  dsn.projectId = projectId;
  dsn.baseUrl = dsn.scheme + "://" + host;
  dsn.storeUrl = dsn.baseUrl + "/api/" + projectId + "/store/";
  dsn.valid = !publicKey.empty() && !host.empty() && !projectId.empty();
  return dsn;
}

}  // namespace

std::string_view sentryLevelName(logging::Level level) {
  const auto index = static_cast<std::uint32_t>(level);
  return index < logging::crashReportLevelNames.size() ? logging::crashReportLevelNames[index]
                                                       : std::string_view("unknown");
}

SentryAPI::SentryAPI(const std::string& release,
                     const std::string& host,
                     const std::string& projectId,
                     const std::string& publicKey)
    : dsn_(makeDsn(host, projectId, publicKey)) {
  event_.release = release;
}

SentryAPI::Transport::~Transport() = default;

void SentryAPI::initialize(const std::string& release,
                           const std::string& host,
                           const std::string& projectId,
                           const std::string& publicKey,
                           const PlatformTags& platform,
                           const TransportFactory& transport) {
  // The transport is made outside the instance lock: its request queue logs, and every log
  // statement reads the instance. One made for a call that then finds an instance is dropped.
  std::unique_ptr<Transport> made;
  if (const Dsn dsn = makeDsn(host, projectId, publicKey); transport && dsn.valid && !instance())
    made = transport(dsn);
  {
    std::lock_guard lock(gInstanceMutex);
    if (!gInstance) {
      gInstance = new SentryAPI(release, host, projectId, publicKey);
      gInstance->transport_ = std::move(made);
    }
  }
  setTag("platform", platform.name);
  setTag("platform_version", platform.version);
  setTag("platform_arch", platform.arch);
}

SentryAPI* SentryAPI::instance() {
  std::lock_guard lock(gInstanceMutex);
  return gInstance;
}

void SentryAPI::destroyInstanceForTesting() {
  // Deleted outside the lock: the transport's request queue logs while it shuts down.
  SentryAPI* gone = nullptr;
  {
    std::lock_guard lock(gInstanceMutex);
    std::swap(gone, gInstance);
  }
  // The transport's worker may still be inside a statement that read the instance: it ends
  // (joined) while the rest of the instance is whole.
  if (gone)
    gone->transport_.reset();
  delete gone;
}

void SentryAPI::setTag(const std::string& key, const std::string& value) {
  SentryAPI* self = instance();
  if (!self)
    return;
  auto held = self->lockEvent();
  self->addTag(held, key, value);
}

std::string SentryAPI::addToLoggingBlacklist(std::string_view text) {
  std::string copy(text);
  SentryAPI* self = instance();
  if (!self || text.size() < 4)
    return copy;
  std::unique_lock lock(self->scrubMutex_);
  for (const auto& listed : self->scrubList_) {
    if (listed == text)
      return copy;
  }
  self->insertScrubEntry(copy);
  for (std::string& form : encodedForms(copy))
    self->insertScrubEntry(std::move(form));
  return copy;
}

void SentryAPI::insertScrubEntry(std::string entry) {
  // Longer entries go first, so that a shorter secret inside a longer one cannot break the
  // longer one's match and leave most of it readable; equal lengths keep their order.
  const auto at = std::find_if(scrubList_.begin(), scrubList_.end(), [&](const std::string& listed) {
    return listed.size() < entry.size();
  });
  scrubList_.insert(at, std::move(entry));
}

std::string SentryAPI::sanitize(std::string_view text) {
  SentryAPI* self = instance();
  return self ? self->scrub(text) : std::string(text);
}

std::string SentryAPI::scrub(std::string_view text) const {
  std::shared_lock lock(scrubMutex_);
  return withoutSecrets(scrubList_, text);
}

void SentryAPI::scrubStrings(Json::Value& value) const {
  std::shared_lock lock(scrubMutex_);
  scrubEveryString(scrubList_, value);
}

std::unique_lock<std::mutex> SentryAPI::lockEvent() {
  return std::unique_lock(eventMutex_);
}

bool SentryAPI::addTag(const std::unique_lock<std::mutex>& held,
                       const std::string& key,
                       const std::string& value) {
  (void)held;
  if (key.empty() || value.empty())
    return false;
  event_.tags.push_back({key, value});
  return true;
}

bool SentryAPI::addBreadcrumb(const std::unique_lock<std::mutex>& held,
                              sentry::details::SentryBreadCrumb crumb) {
  (void)held;
  auto& list = event_.breadcrumbs["values"];
  list.push_back(std::move(crumb));
  if (list.size() > kMaxBreadcrumbs)
    list.pop_front();
  return true;
}

void SentryAPI::setExtra(const std::string& key, const Json::Value& value) {
  std::string text = scrub(writeJson(value));
  std::lock_guard lock(eventMutex_);
  event_.extra.emplace(key, std::move(text));
}

void SentryAPI::captureMessage(logging::Level level, std::string_view text) {
  if (!dsn_.valid || !transport_ || transport_->isOwnThread() || !transport_->accepting())
    return;
  const std::string scrubbed = scrub(text);
  // Found in the text as received, then scrubbed like everything else the event carries.
  const std::string culprit = scrub(culpritOf(text));
  CapturedEvent captured;
  captured.level = level;
  captured.culprit = culprit;
  captured.message = eventMessage(scrubbed, culprit);
  std::string eventId = newEventId();  // reads the random source: outside the lock

  Json::Value record;
  {
    std::lock_guard lock(eventMutex_);
    event_.event_id = std::move(eventId);
    event_.timestamp = nowSeconds();
    event_.culprit = culprit;
    event_.message = captured.message;
    event_.level = std::string(sentryLevelName(level));
    record = event_.toJson();
  }
  // Breadcrumbs and contexts were scrubbed when recorded, but a secret registered since then
  // must not leave with them either. The texts of this event are scrubbed already, and the id
  // must stay whole. Outside the event lock: the two locks never nest.
  for (const char* lasting : {"tags", "breadcrumbs", "extra"})
    scrubStrings(record[lasting]);
  captured.body = writeJson(record);
  transport_->post(dsn_, std::move(captured));
}

Json::Value SentryAPI::eventRecordForTesting() const {
  std::lock_guard lock(eventMutex_);
  return event_.toJson();
}
