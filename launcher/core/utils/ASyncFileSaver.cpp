#include "launcher/core/utils/ASyncFileSaver.h"

#include <json/writer.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <mutex>
#include <sstream>

#include "common/src/logging/LogStatements.h"
#include "common/src/threading/EventThread.h"
#include "launcher/core/utils/CoreFileUtils.h"
#include "launcher/platform/dpapi/DataProtection.h"

using varnok::filesystem::base_filesystem;
using varnok::filesystem::creation_mode;
using varnok::filesystem::path;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::nanoseconds kShortestRetryWait = std::chrono::milliseconds(100);
constexpr std::chrono::nanoseconds kLongestRetryWait = std::chrono::minutes(5);

// now + delay, clamped to the clock's range.
Clock::time_point after(Clock::time_point now, std::chrono::nanoseconds delay) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  if (delay.count() > 0 && since > Clock::duration::max() - delay)
    return Clock::time_point::max();
  if (delay.count() < 0 && since < Clock::duration::min() - delay)
    return Clock::time_point::min();
  return now + std::chrono::duration_cast<Clock::duration>(delay);
}

// The wait before retry number `failures` (1 for the first): the delay (at least 100 ms),
// doubled with every further failure up to five minutes (or the delay, when that is longer).
std::chrono::nanoseconds retryWait(std::chrono::nanoseconds delay, int failures) {
  const std::chrono::nanoseconds cap = std::max(delay, kLongestRetryWait);
  std::chrono::nanoseconds wait = std::max(delay, kShortestRetryWait);
  for (int n = 1; n < failures && wait < cap; ++n)
    wait = wait > cap / 2 ? cap : wait * 2;
  return std::min(wait, cap);
}

}  // namespace

// Everything the saver and its pending timer handlers share. Handlers hold it by shared
// reference, so a handler that runs after the saver is gone finds it intact and closed.
class ASyncFileSaver::State : public std::enable_shared_from_this<State> {
 public:
  State(path target,
        base_filesystem& filesystem,
        asio::io_context& context,
        std::chrono::nanoseconds delay,
        std::optional<std::string> header,
        bool protect)
      : target_(std::move(target)),
        filesystem_(&filesystem),
        context_(context),
        timer_(context),
        delay_(delay),
        header_(std::move(header)),
        protect_(protect) {}

  void save(Json::Value document) {
    if (document.isNull())
      return;
    std::unique_lock lock(mutex_);
    if (closed_)
      return;
    pending_ = std::move(document);
    scheduleLocked(lock, after(Clock::now(), delay_));
  }

  void saveNow(Json::Value document) {
    if (document.isNull())
      return;
    std::unique_lock lock(mutex_);
    pending_ = std::move(document);
    if (!writeLocked(lock) && !closed_)
      scheduleLocked(lock, noteFailureLocked(lock));
  }

  std::optional<Json::Value> load();

  void keepLoadedFileAside() {
    std::lock_guard lock(mutex_);
    keepAside_ = true;
  }

  // The owner goes: a pending document is written now, and no timer writes after this.
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    if (!pending_.isNull())
      writeLocked(lock);
  }

  // On the event thread: ends a pending wait, whose handler then finds the state closed.
  void cancelTimer() { timer_.cancel(); }

 private:
  // Arms the timer for max(deadline, the retry back-off) through the event thread.
  void scheduleLocked(const std::unique_lock<std::mutex>&, Clock::time_point deadline) {
    deadline_ = std::max(deadline, retryNotBefore_);
    if (armPosted_)
      return;  // the posted arm reads the newest deadline
    armPosted_ = true;
    asio::post(context_, [self = shared_from_this()] { self->arm(); });
  }

  // On the event thread.
  void arm() {
    std::unique_lock lock(mutex_);
    armPosted_ = false;
    if (closed_ || pending_.isNull())
      return;
    waitLocked(lock);
  }

  // On the event thread. Re-arming cancels a wait still pending; its handler sees the abort.
  void waitLocked(const std::unique_lock<std::mutex>&) {
    timer_.expires_at(deadline_);
    timer_.async_wait(
        [self = shared_from_this()](const std::error_code& error) { self->onTimer(error); });
  }

  // On the event thread.
  void onTimer(const std::error_code& error) {
    if (error)
      return;
    std::unique_lock lock(mutex_);
    if (closed_ || pending_.isNull())
      return;
    if (Clock::now() < deadline_) {  // a later change moved the deadline
      waitLocked(lock);
      return;
    }
    if (writeLocked(lock))
      return;
    deadline_ = noteFailureLocked(lock);
    waitLocked(lock);
  }

  // Counts a failed write; returns when the next attempt may run.
  Clock::time_point noteFailureLocked(const std::unique_lock<std::mutex>&) {
    ++failures_;
    retryNotBefore_ = after(Clock::now(), retryWait(delay_, failures_));
    return retryNotBefore_;
  }

  bool writeLocked(const std::unique_lock<std::mutex>& held);
  bool keepAsideLocked(const std::unique_lock<std::mutex>& held);
  std::string textLocked(const std::unique_lock<std::mutex>& held) const;

  const path target_;
  base_filesystem* const filesystem_;
  asio::io_context& context_;
  asio::steady_timer timer_;  // only touched on the event thread
  const std::chrono::nanoseconds delay_;
  const std::optional<std::string> header_;
  const bool protect_;

  std::mutex mutex_;            // guards what follows and every write
  Json::Value pending_;         // null: nothing pending
  int headerState_ = 0;         // 0 nothing loaded, 1 the loaded file had a header, 2 none
  bool keepAside_ = false;      // rename the target aside before the next write
  bool closed_ = false;         // the saver is gone
  bool armPosted_ = false;      // an arm() is queued on the event thread
  Clock::time_point deadline_;  // when the pending document is due
  Clock::time_point retryNotBefore_;
  int failures_ = 0;  // failed writes since the last good one
};

std::string ASyncFileSaver::State::textLocked(const std::unique_lock<std::mutex>&) const {
  std::ostringstream text;
  if (header_ && headerState_ != 2) {
    text << "#$\n" << (header_->empty() ? kDefaultHeader : *header_) << "\n$#\n";
  }
  Json::StyledStreamWriter("  ").write(text, pending_);
  return text.str();
}

bool ASyncFileSaver::State::keepAsideLocked(const std::unique_lock<std::mutex>&) {
  std::error_code ec;
  if (filesystem_->exists(target_, ec)) {
    const path aside = varnok::filesystem::keepAside(*filesystem_, target_, ec);
    if (ec) {
      QUILL_LOG(Error) << "Couldn't keep " << target_ << " aside: "
                       << ": (" << ec.value() << ") " << ec.message();
      return false;
    }
    QUILL_LOG(Warning) << "Kept " << target_ << ", which could not be loaded, as " << aside;
  } else if (ec) {
    QUILL_LOG(Error) << "Couldn't find target file" << target_ << ": "
                     << ": (" << ec.value() << ") " << ec.message();
    return false;
  }
  keepAside_ = false;
  return true;
}

bool ASyncFileSaver::State::writeLocked(const std::unique_lock<std::mutex>& held) {
  std::string data = textLocked(held);
  std::error_code sealError;
  if (protect_) {
    std::string sealed;
    sealError = platform::dpapi::protectData(data, sealed);
    data = std::move(sealed);
  }
  // A file that failed to load goes aside only when there is something to put in its place, so
  // that while sealing fails (a damaged key) it stays where the next start looks for it.
  if (!sealError && keepAside_ && !keepAsideLocked(held)) {
    QUILL_LOG(Error) << "Failed to save " << target_;
    return false;
  }
  std::error_code ec;
  const path target = varnok::filesystem::replacedFile(*filesystem_, target_);
  const path parent = target.parent_path();
  if (!filesystem_->create_directories(parent, creation_mode::owner_only, ec)) {
    QUILL_LOG(Error) << "Couldn't create folder " << parent << " for file (" << ec.value() << ") "
                     << ec.message();
    QUILL_LOG(Error) << "Failed to create folder";
  }
  const path temporary = path::from_native_string(target.string() + ".tmp");
  ec = sealError;
  varnok::filesystem::file_handle file = nullptr;
  if (!ec)
    file = filesystem_->open_file(temporary, protect_ ? "wb" : "w", creation_mode::owner_only, ec);
  if (file != nullptr) {
    const varnok::filesystem::WriteResult written =
        varnok::filesystem::writeAndCloseFile(*filesystem_, file, data);
    ec = written.error;
    // A partly written temporary file is of no use to anyone.
    if (!written.ok()) {
      std::error_code ignored;
      filesystem_->remove_file(temporary, ignored);
    }
  }
  if (ec) {
    QUILL_LOG(Error) << "Couldn't save " << temporary << ": "
                     << ": (" << ec.value() << ") " << ec.message();
  } else if (!filesystem_->rename(temporary, target, ec)) {
    QUILL_LOG(Error) << "Couldn't rename " << temporary << ": "
                     << ": (" << ec.value() << ") " << ec.message();
  } else {
    pending_ = Json::Value();
    failures_ = 0;
    retryNotBefore_ = Clock::time_point();
    QUILL_LOG(Debug) << "Saved " << target_;
    return true;
  }
  QUILL_LOG(Error) << "Failed to save " << target_;
  return false;
}

std::optional<Json::Value> ASyncFileSaver::State::load() {
  std::lock_guard lock(mutex_);
  headerState_ = 0;
  keepAside_ = false;  // what this load finds decides, not an earlier load's failure
  std::string text;
  const std::error_code ec =
      protect_ ? varnok::filesystem::readWholeFileProtected(*filesystem_, target_, text)
               : varnok::filesystem::readWholeFile(*filesystem_, target_, text);
  if (ec == std::errc::no_such_file_or_directory)
    return std::nullopt;
  if (ec) {
    QUILL_LOG_BREADCRUMB(Error, parsing)
        << "Failed to read file: " << target_ << ": " << ec.message();
    QUILL_REPORT(Error) << "Failed to read file";
    keepAside_ = true;
    return std::nullopt;
  }
  headerState_ = 2;
  size_t begin = 0;
  if (text.rfind("#$", 0) == 0) {
    const size_t brace = text.find('{');
    if (brace == std::string::npos) {
      QUILL_LOG_BREADCRUMB(Error, parsing) << "Failed to find header ending in file: " << target_;
    } else {
      begin = brace;
      headerState_ = 1;
    }
  }
  Json::Value document;
  std::string errors;
  if (!parseStateJson(std::string_view(text).substr(begin), document, errors)) {
    QUILL_LOG_BREADCRUMB(Error, parsing)
        << "Failed to parse file " << target_ << " as JSON: " << errors;
    QUILL_REPORT(Error) << "Failed to parse file as JSON";
    keepAside_ = true;
    return std::nullopt;
  }
  return document;
}

ASyncFileSaver::ASyncFileSaver(path target,
                               base_filesystem& filesystem,
                               std::shared_ptr<EventThread> eventThread,
                               std::chrono::nanoseconds delay,
                               std::optional<std::string> header,
                               bool protect)
    : eventThread_(std::move(eventThread)),
      state_(std::make_shared<State>(std::move(target),
                                     filesystem,
                                     eventThread_->ioContext,
                                     delay,
                                     std::move(header),
                                     protect)) {}

ASyncFileSaver::~ASyncFileSaver() {
  state_->close();
  // The timer is released on the event thread; if that never runs again, the queued task and
  // the state go with the event thread's context.
  asio::post(eventThread_->ioContext, [state = std::move(state_)] { state->cancelTimer(); });
}

void ASyncFileSaver::save(Json::Value document) {
  state_->save(std::move(document));
}

void ASyncFileSaver::saveNow(Json::Value document) {
  state_->saveNow(std::move(document));
}

std::optional<Json::Value> ASyncFileSaver::load() {
  return state_->load();
}

void ASyncFileSaver::keepLoadedFileAside() {
  state_->keepLoadedFileAside();
}
