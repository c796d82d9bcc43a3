/*
 * Turns usage events into JSON, holds them in a queue and posts them in batches. Store listeners
 * write into common_ under commonMutex_, and makeEvent() copies it from there, so an event keeps
 * the settings and accounts of the moment it was made. queueEvent() appends under mutex_ and
 * leaves sending to the event thread through sendSoon() or armTimer(); both end in sendEvents(),
 * which checks the account, obtains a token and only then empties the queue. Where both locks are
 * held, mutex_ is taken first.
 */
#include "launcher/core/io/telemetry/Telemetry.h"

#include <json/writer.h>

#include <asio/post.hpp>

#include "common/src/build/Constants.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonConversion.h"
#include "launcher/core/controller/account/AccountData.h"
#include "launcher/core/io/quillmereservices/Common_p.h"
#include "launcher/core/io/quillmereservices/Messages.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/TreatmentTags.h"
#include "launcher/core/model/Versions.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"

namespace io::quillmereservices {

namespace {

using varnok::net::NetRequest;

// An empty result stands for "no tag yet": {"a", "b"} gives "a,b", no tags give an empty string,
// and an empty first tag adds no comma either.
std::string joinTags(const std::vector<std::string>& tags) {
  std::string joined;
  for (const std::string& tag : tags)
    joined += joined.empty() ? tag : "," + tag;
  return joined;
}

// Wall-clock time, since the number must mean something outside this process; the uptime uses the
// steady clock instead, which clock changes cannot shift.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Options{} reads launcherStartTime() during this call, so markLauncherStart() must have run
// earlier for the uptime to count from the marked time.
Telemetry::Telemetry(std::weak_ptr<varnok::net::NetQueue> netQueue,
                     std::shared_ptr<TelemetryIdentity> identity,
                     std::shared_ptr<EventThread> eventThread,
                     std::string servicesBaseUrl)
    : Telemetry(std::move(netQueue), std::move(identity), std::move(eventThread),
                std::move(servicesBaseUrl), Options{}) {}

Telemetry::Telemetry(std::weak_ptr<varnok::net::NetQueue> netQueue,
                     std::shared_ptr<TelemetryIdentity> identity,
                     std::shared_ptr<EventThread> eventThread,
                     std::string servicesBaseUrl,
                     Options options)
    : eventThread_(std::move(eventThread)),
      timer_(eventThread_->ioContext),
      netQueue_(std::move(netQueue)),
      identity_(std::move(identity)),
      servicesBaseUrl_(std::move(servicesBaseUrl)),
      options_(options) {
  {
    // The access object lives just for this block, so it is gone before the subscriptions below
    // reach other stores.
    model::Versions::WriteAccess versions;
    common_.launcher_version = versions.peek().core.name;
    if (versions.peek().bootstrap)
      common_.bootstrap_version = versions.peek().bootstrap->name;
  }
  common_.session.app_session_id = sessionId();
  // Listeners take only the common-part lock, so a store's lock never waits for the queue.
  subscriptions_.push_back(model::LauncherSettings::subscribe(
      [this](const model::LauncherSettings& settings) {
        std::lock_guard lock(commonMutex_);
        common_.session.device_id = std::to_string(settings.deviceId.value_or(0));
        common_.launcher_settings.channel = settings.channel;
        common_.launcher_settings.locale = settings.locale;
      },
      true));
  subscriptions_.push_back(model::quillmere_java::LauncherProfilesFile::subscribe(
      [this](const model::quillmere_java::LauncherProfilesFile& profiles) {
        std::lock_guard lock(commonMutex_);
        common_.launcher_settings.keep_launcher_open = profiles.settings.keepLauncherOpen;
        common_.launcher_settings.crash_assistance = profiles.settings.crashAssistance;
        common_.launcher_settings.show_quillmere_log_window = profiles.settings.showGameLog;
      },
      true));
  subscriptions_.push_back(model::accounts::AccountData::subscribe(
      [this](const model::accounts::AccountData& accounts) { updateAccountStats(accounts); },
      true));
  subscriptions_.push_back(model::TreatmentTags::subscribe(
      [this](const model::TreatmentTags& tags) {
        // Joined before the lock is taken, so that only a move happens while event makers may be
        // waiting.
        std::string joined = joinTags(tags.tags);
        std::lock_guard lock(commonMutex_);
        common_.launcher_settings.treatment_tags = std::move(joined);
      },
      true));
  subscriptions_.push_back(model::SystemInfo::subscribe(
      [this](const model::SystemInfo& system) {
        // A listener run 3 seconds after launcherStart stores 3000, and events copy that number
        // until the listener runs again.
        const auto uptime = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - options_.launcherStart);
        std::lock_guard lock(commonMutex_);
        telemetry::SystemInfo& info = common_.system_info;
        info.name = system.name;
        info.version = system.version;
        info.arch = system.arch;
        info.is_gamecore = false;
        info.update_method = system.updateMethod;
        info.launcher_uptime_ms = uptime.count();
        info.languages = system.languages;
        info.client_id = system.clientId;
      },
      true));
}

Telemetry::~Telemetry() {
  // The listeners capture a bare `this`, so they go first, before the members they write to are
  // destroyed.
  subscriptions_.clear();
  std::lock_guard lock(mutex_);
  timer_.cancel();
}

// Counts into a local record first. Two Xbox accounts and one of another type give 2 and 1; the
// flag is set only if the active id is found and is one of the Xbox accounts.
void Telemetry::updateAccountStats(const model::accounts::AccountData& accounts) {
  telemetry::Accounts stats;
  bool microsoft = false;
  if (accounts.activeAccountLocalId) {
    const auto active = accounts.accounts.find(*accounts.activeAccountLocalId);
    if (active != accounts.accounts.end() &&
        active->second.type == model::accounts::AccountType::Xbox) {
      stats.active_xuid = active->second.remoteId;
      microsoft = true;
    }
  }
  for (const auto& [localId, account] : accounts.accounts) {
    if (account.type == model::accounts::AccountType::Xbox)
      ++stats.number_of_microsoft_accounts;
    else
      ++stats.number_of_varnok_accounts;
  }
  // Swapped in under one lock, so that the active id and the flag come from the same account data.
  std::lock_guard lock(commonMutex_);
  common_.accounts = std::move(stats);
  microsoftAccount_ = microsoft;
}

Telemetry::TelemetryEventData Telemetry::commonPart() const {
  std::lock_guard lock(commonMutex_);
  return common_;
}

std::size_t Telemetry::queuedEvents() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// The poster's data is free-form JSON with no field in the record, so it is added after the
// conversion. The timestamp is taken here, so time spent in the queue does not shift it.
Json::Value Telemetry::makeEvent(const std::string& name,
                                 PrivacyTagEnterprise tag,
                                 const Json::Value& data) const {
  TelemetryEvent event;
  event.name = name;
  event.source = "launcher";
  event.timestamp = nowSeconds();
  event.data = commonPart();
  event.privacy_tag = tag;
  Json::Value json = reflection::toJson(event);
  json["data"]["event_specific"] = data;
  return json;
}

void Telemetry::queueEvent(const std::string& name,
                           PrivacyTagEnterprise tag,
                           const Json::Value& data) {
  // Built before this function takes mutex_, so that the copy and the conversion do not hold up
  // other posters.
  Json::Value event = makeEvent(name, tag, data);
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(event));
  // With the default limit of 1000, the 1001st event pushes out the first. dropping_ keeps a run
  // of drops to one warning; emptying the queue ends the run.
  if (queue_.size() > options_.maxQueuedEvents) {
    queue_.pop_front();
    if (!dropping_)
      QUILL_LOG(Warning) << "Telemetry queue is full: dropping its oldest events";
    dropping_ = true;
  }
  // Checked after the push, so the eleventh event is the first to pass. Later ones may post
  // further attempts before the first has run; an attempt that finds the queue empty just returns.
  if (queue_.size() > 10)
    sendSoon();
  armTimer();
}

// weak_from_this() is empty unless a shared_ptr owns the object, and then neither this send nor
// the timer's would run.
void Telemetry::sendSoon() {
  asio::post(eventThread_->ioContext, [weak = weak_from_this()] {
    if (const auto self = weak.lock())
      self->sendEvents({});
  });
}

void Telemetry::armTimer() {
  // A new expiry cancels the pending wait, whose handler then gets an error and returns. With a
  // 5-second delay, events at 0 and 3 seconds lead to one timed send at 8.
  timer_.expires_after(options_.sendDelay);
  timer_.async_wait([weak = weak_from_this()](const std::error_code& completion) {
    if (completion)
      return;  // replaced or cancelled: the object may be gone
    if (const auto self = weak.lock())
      self->sendEvents(completion);
  });
}

// A missing token or network queue leaves the events queued, and nothing here schedules another
// attempt: the next post or shutdown() makes it.
bool Telemetry::sendEvents(const std::error_code& completion) {
  if (completion)
    return false;
  {
    std::lock_guard lock(mutex_);
    bool microsoft = false;
    {
      std::lock_guard common(commonMutex_);
      microsoft = microsoftAccount_;
    }
    if (!microsoft) {
      queue_.clear();
      dropping_ = false;
      return false;
    }
  }
  // The identity may log in (network): never under the telemetry lock.
  if (!identity_ || !identity_->hasValidServicesToken())
    return false;
  // The strong reference keeps the network queue alive until enqueue() below; it is null once the
  // queue's owner has let go.
  const std::shared_ptr<varnok::net::NetQueue> netQueue = netQueue_.lock();
  if (!netQueue) {
    QUILL_LOG(Error) << "Unable to submit telemetry, no available Netqueue";
    return false;
  }
  const std::optional<AuthenticationToken> token = identity_->retrieveServicesToken();
  if (!token)
    return false;

  std::size_t count = 0;
  std::string body;
  {
    // Locked afresh after the token call, so events posted meanwhile join this batch. Another send
    // may also have emptied the queue, which counts as success.
    std::lock_guard lock(mutex_);
    if (queue_.empty())
      return true;
    Json::Value batch(Json::objectValue);
    Json::Value& events = batch["events"] = Json::Value(Json::arrayValue);
    // Moving leaves hollow values behind, so the queue has to be cleared under this same lock.
    for (Json::Value& event : queue_)
      events.append(std::move(event));
    count = queue_.size();
    queue_.clear();
    dropping_ = false;
    body = Json::writeString(Json::StreamWriterBuilder(), batch) + "\n";  // tab-indented
  }

  auto request = std::make_shared<NetRequest>(servicesBaseUrl_ + "/events");
  request->method = NetRequest::Method::Post;
  request->setContentType("application/json");
  request->headers["Authorization"] = "Bearer " + token->accessToken;
  // An authenticated call: another host's answer is not believed, a redirect is a failure.
  request->followRedirects = false;
  request->body = body;
  // Both handlers only log and capture nothing of this object, so an answer may arrive after it is
  // gone.
  request->setHandler(std::make_shared<RequestHandler<EventResponse, bool>>(
      [](EventResponse&& answer, const NetRequest&) {
        if (answer.status == "OK") {
          QUILL_LOG(Debug) << "Telemetry events posted successfully";
          return true;
        }
        QUILL_LOG_REPORT(Error) << "Failed to post telemetry events. Response status: "
                                << answer.status;
        return false;
      },
      [](ServiceError error) {
        QUILL_LOG_REPORT(Error) << "Failed to post telemetry events. Service error: "
                                << static_cast<std::int32_t>(error);
      }));
  QUILL_LOG_BREADCRUMB(Info, analytics) << "Posting " << count << " events.";
  QUILL_LOG(Debug) << "Request body: " << body;
  netQueue->enqueue(std::move(request));
  return true;
}

// queueEvent() and sendEvents() lock mutex_ again, which is why it is recursive. A second call
// queues no further final event but still tries to send what is left.
void Telemetry::shutdown() {
  std::lock_guard lock(mutex_);
  if (!shutdown_) {
    queueEvent("core_dll_shutdown_ends", PrivacyTagEnterprise::SupportData, Json::Value());
    shutdown_ = true;
  }
  if (!queue_.empty()) {
    // Queuing the final event armed the timer again; the send below replaces that wait.
    timer_.cancel();
    sendEvents({});
  }
}

}  // namespace io::quillmereservices
