#include "launcher/core/utils/ASyncFileSaver.h"

#include <json/writer.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <mutex>
#include <sstream>

#include "common/src/logging/LogStatements.h"
#include "common/src/text/StringUtils.h"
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
    {
      std::lock_guard lock(mutex_);
      pending_ = std::move(document);
    }
    if (writePending())
      return;
    std::unique_lock lock(mutex_);
    if (!closed_)
      scheduleLocked(lock, noteFailureLocked(lock));
  }

  std::optional<Json::Value> load();

  void keepLoadedFileAside() {
    std::lock_guard writing(writeMutex_);
    keepAside_ = true;
  }

  // The owner goes: a pending document is written now, and no timer writes after this.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    writePending();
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
    {
      std::unique_lock lock(mutex_);
      if (closed_ || pending_.isNull())
        return;
      if (Clock::now() < deadline_) {  // a later change moved the deadline
        waitLocked(lock);
        return;
      }
    }
    if (writePending())
      return;
    std::unique_lock lock(mutex_);
    if (closed_ || pending_.isNull())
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

  // Writes the newest pending document outside mutex_, so that save() never waits for the
  // disk; writes run one at a time under writeMutex_, each taking the newest document when it
  // starts, so the last document saved is the one left on disk. False when the write failed;
  // the document then stays pending unless a newer one arrived meanwhile.
  bool writePending();
  bool writeDocument(const std::lock_guard<std::mutex>& writing, const Json::Value& document);
  bool keepAsideLocked(const std::lock_guard<std::mutex>& writing);
  std::string textOf(const std::lock_guard<std::mutex>& writing, const Json::Value& document) const;

  const path target_;
  base_filesystem* const filesystem_;
  asio::io_context& context_;
  asio::steady_timer timer_;  // only touched on the event thread
  const std::chrono::nanoseconds delay_;
  const std::optional<std::string> header_;
  const bool protect_;

  std::mutex writeMutex_;  // held for every read and write of the file; taken before mutex_
  int headerState_ =
      0;  // 0 nothing loaded, 1 the loaded file had a header, 2 none; Guarded by writeMutex_.
  bool keepAside_ =
      false;  // rename the target aside before the next write; Guarded by writeMutex_.

  std::mutex mutex_;            // guards what follows; held only briefly, never for the disk
  Json::Value pending_;         // null: nothing pending
  bool closed_ = false;         // the saver is gone
  bool armPosted_ = false;      // an arm() is queued on the event thread
  Clock::time_point deadline_;  // when the pending document is due
  Clock::time_point retryNotBefore_;
  int failures_ = 0;  // failed writes since the last good one
};

std::string ASyncFileSaver::State::textOf(const std::lock_guard<std::mutex>&,
                                          const Json::Value& document) const {
  std::ostringstream text;
  if (header_ && headerState_ != 2) {
    text << "#$\n" << (header_->empty() ? kDefaultHeader : *header_) << "\n$#\n";
  }
  Json::StyledStreamWriter("  ").write(text, document);
  return text.str();
}

bool ASyncFileSaver::State::keepAsideLocked(const std::lock_guard<std::mutex>&) {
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

bool ASyncFileSaver::State::writePending() {
  std::lock_guard writing(writeMutex_);
  Json::Value document;
  {
    std::lock_guard lock(mutex_);
    if (pending_.isNull())
      return true;
    document.swap(pending_);
  }
  const bool written = writeDocument(writing, document);
  std::lock_guard lock(mutex_);
  if (written) {
    failures_ = 0;
    retryNotBefore_ = Clock::time_point();
  } else if (pending_.isNull()) {
    pending_.swap(document);
  }
  return written;
}

bool ASyncFileSaver::State::writeDocument(const std::lock_guard<std::mutex>& writing,
                                          const Json::Value& document) {
  std::string data = textOf(writing, document);
  const path target = varnok::filesystem::replacedFile(*filesystem_, target_);
  if (!keepAside_ && varnok::filesystem::holdsAlready(*filesystem_, target, data, protect_)) {
    QUILL_LOG(Debug) << "Unchanged: " << target_;
    return true;
  }
  std::error_code sealError;
  if (protect_) {
    std::string sealed;
    sealError = platform::dpapi::protectData(data, sealed);
    data = std::move(sealed);
  }
  // A file that failed to load goes aside only when there is something to put in its place, so
  // that while sealing fails (a damaged key) it stays where the next start looks for it.
  if (!sealError && keepAside_ && !keepAsideLocked(writing)) {
    QUILL_LOG(Error) << "Failed to save " << target_;
    return false;
  }
  std::error_code ec;
  const path parent = target.parent_path();
  if (!filesystem_->create_directories(parent, creation_mode::owner_only, ec)) {
    QUILL_LOG(Error) << "Couldn't create folder " << parent << " for file (" << ec.value() << ") "
                     << ec.message();
    QUILL_LOG(Error) << "Failed to create folder";
  }
  if (sealError) {
    QUILL_LOG(Error) << "Couldn't save " << target << ": "
                     << ": (" << sealError.value() << ") " << sealError.message();
    QUILL_LOG(Error) << "Failed to save " << target_;
    return false;
  }
  varnok::filesystem::file_replacement replacement(*filesystem_, target, creation_mode::owner_only);
  replacement.write(data);
  const varnok::filesystem::WriteResult result = replacement.commit();
  const path& temporary = replacement.temporary().empty() ? target : replacement.temporary();
  if (result.ok()) {
    QUILL_LOG(Debug) << "Saved " << target_;
    return true;
  }
  QUILL_LOG(Error) << (result.failedStep == varnok::filesystem::WriteStep::rename
                           ? "Couldn't rename "
                           : "Couldn't save ")
                   << temporary << ": "
                   << ": (" << result.error.value() << ") " << result.error.message();
  QUILL_LOG(Error) << "Failed to save " << target_;
  return false;
}

std::optional<Json::Value> ASyncFileSaver::State::load() {
  std::lock_guard writing(writeMutex_);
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
  varnok::text::dropByteOrderMark(text);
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
