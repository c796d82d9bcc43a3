#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/logging/Level.h"
#include "common/src/reflection/JsonConversion.h"
#include "common/src/utils/SentryBreadCrumb.h"
#include "common/src/utils/SentryMessage.h"

// The crash reporter: one process-wide instance, made by initialize() in the browser process
// and never destroyed. It keeps the tags, breadcrumbs and named contexts ("extra") that travel
// with every event, and the scrub list of secret texts that are replaced by "..." in everything
// it records and in every text passed through sanitize().
//
// Each captured event is built completely (message, culprit, level, JSON body) and handed to the
// reporter's transport, which posts it (SentryPoster: one POST on a request queue of its own).
// Without a transport nothing leaves the process.
//
// Every static operation is callable from any thread; without an instance each does nothing and
// those that take a text return it unchanged. Locks: the instance lock guards only the instance
// pointer; the event lock guards the event record; the scrub lock guards the scrub list. No two
// of them are ever held together.
class SentryAPI {
 public:
  // Where and as whom events are posted.
  struct Dsn {
    std::string scheme;
    std::string publicKey;
    std::string host;
    std::string projectId;
    std::string baseUrl;   // scheme "://" host
    std::string storeUrl;  // baseUrl "/api/" projectId "/store/"
    bool valid = false;    // scheme, key, host and project id all non-empty
  };

  // What initialize() reports about the machine as the tags "platform", "platform_version" and
  // "platform_arch" (the system utilities' product name, "major.minor" and architecture).
  struct PlatformTags {
    std::string name;
    std::string version;
    std::string arch;
  };

  // One captured event as it is posted.
  struct CapturedEvent {
    logging::Level level = logging::Level::Error;
    std::string culprit;
    std::string message;
    std::string body;  // the whole event record as JSON text, scrubbed
  };

  // Carries events to the crash-report service. Called on the capturing threads.
  class Transport {
   public:
    virtual ~Transport();
    // False while the service has asked for a pause: the event is dropped, not kept.
    virtual bool accepting() = 0;
    // True on the thread that runs the transport's own requests: the request queue's failure
    // reports about them never become events, or an unreachable service would feed itself.
    virtual bool isOwnThread() const = 0;
    virtual void post(const Dsn& dsn, CapturedEvent event) = 0;
  };
  using TransportFactory = std::function<std::unique_ptr<Transport>(const Dsn&)>;

  // Makes the instance unless one exists (a later call keeps the first and ignores its
  // arguments), with the transport `transport` makes for its settings (none when it is empty
  // or the settings are incomplete), then appends the three platform tags, on every call.
  static void initialize(const std::string& release,
                         const std::string& host,
                         const std::string& projectId,
                         const std::string& publicKey,
                         const PlatformTags& platform,
                         const TransportFactory& transport = {});

  // The instance, or null before initialize().
  static SentryAPI* instance();

  // Appends the tag [key, value]; an empty key or value adds nothing.
  static void setTag(const std::string& key, const std::string& value);

  // Puts `text` on the scrub list unless it is shorter than 4 bytes or listed already, with the
  // encoded forms it takes when it travels: JSON-escaped (backslashes and quotes escaped,
  // non-ASCII as \uXXXX, also with "/" as "\/"), and percent-encoded as in a URL query or a
  // form (either case of hex digits, a space as "%20" or "+"). Returns a copy of `text`.
  static std::string addToLoggingBlacklist(std::string_view text);

  // scrub() through the instance; `text` unchanged without one.
  static std::string sanitize(std::string_view text);

  SentryAPI(const SentryAPI&) = delete;
  SentryAPI& operator=(const SentryAPI&) = delete;

  // `text` with every occurrence of every listed secret replaced by "...", longer entries
  // first (equal lengths in the order registered).
  std::string scrub(std::string_view text) const;

  // The event lock, which addTag() and addBreadcrumb() take as proof.
  [[nodiscard]] std::unique_lock<std::mutex> lockEvent();

  // Appends [key, value] to the tags; false (nothing added) when either is empty.
  bool addTag(const std::unique_lock<std::mutex>& held,
              const std::string& key,
              const std::string& value);

  // Appends `crumb`; beyond 300 breadcrumbs the oldest is dropped. Returns true.
  bool addBreadcrumb(const std::unique_lock<std::mutex>& held,
                     sentry::details::SentryBreadCrumb crumb);

  // Stores the JSON text of `value`, scrubbed, as the context `key` unless `key` is present.
  void setExtra(const std::string& key, const Json::Value& value);
  // The same for a reflected struct (a model value), written by the reflection layer.
  template <reflection::ReflectedStructType S>
  void setExtra(const std::string& key, const S& value) {
    setExtra(key, reflection::toJson(value));
  }

  // Builds one event from a log record (its culprit is the record's "file(line)") and posts it.
  // Every text of the event, tags, breadcrumbs and contexts included, is scrubbed with the
  // scrub list as it stands now, just before the post. Nothing happens when the settings are
  // incomplete, while the transport pauses, or on the transport's own thread. Never waits for
  // the network.
  void captureMessage(logging::Level level, std::string_view text);

  const Dsn& dsn() const { return dsn_; }
  // The transport events go to; null without one.
  Transport* transport() const { return transport_.get(); }

  // The event record as JSON, as the next capture would write it apart from its per-event parts.
  Json::Value eventRecordForTesting() const;

  // Destroys the instance so that the next initialize() makes a fresh one. Only while no other
  // thread uses the crash reporter.
  static void destroyInstanceForTesting();

  static constexpr std::size_t kMaxBreadcrumbs = 300;

 private:
  SentryAPI(const std::string& release,
            const std::string& host,
            const std::string& projectId,
            const std::string& publicKey);

  // Inserts `entry` into the scrub list, longer entries first. Under scrubMutex_.
  void insertScrubEntry(std::string entry);
  // scrub() applied to every string of `value`.
  void scrubStrings(Json::Value& value) const;

  const Dsn dsn_;
  std::unique_ptr<Transport> transport_;  // set once, before the instance is published

  mutable std::mutex eventMutex_;
  sentry::details::SentryMessage event_;  // Guarded by eventMutex_.

  mutable std::shared_mutex scrubMutex_;  // shared by the scrubs, which every record makes
  std::vector<std::string> scrubList_;  // longest first. Guarded by scrubMutex_.
};

// The crash-report level name of `level`: "debug" ... "fatal", "unknown" outside the table.
std::string_view sentryLevelName(logging::Level level);
