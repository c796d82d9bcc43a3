#pragma once

#include <asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/src/threading/EventThread.h"
#include "launcher/core/model/DownloadQueue.h"

class Downloadable;

namespace quillmere_java {

class GameCallbacks;

// Writes one launch stage's place on the overall progress bar into the downloads model: the
// entry `downloadId` of the pool gets the state, the progress and, when the kind knows them, the
// byte texts. Nothing is written while the value stays within the same thousandth.
void publishDownloadProgress(const std::string& downloadId, model::DownloadState state,
                             double progress, const std::optional<std::string>& currentBytes,
                             const std::optional<std::string>& totalBytes);

// The progress of one stage of a launch (preparing the file list, downloading, installing the
// Java runtime, extracting the natives): the stage covers `scale` of the bar from `offset`; a
// timer on the event thread publishes the overall value every `interval` once reporting has
// started, and stopReporting() publishes the final value. A timer that fails ends the launch
// through the game's callbacks (INTERNAL_ERROR), when the context has them. Always held by a shared pointer; the
// ticks hold only a weak one. The stage's thread and the ticks share the fields under one lock.
class ProgressContext : public std::enable_shared_from_this<ProgressContext> {
 public:
  virtual ~ProgressContext();
  ProgressContext(const ProgressContext&) = delete;
  ProgressContext& operator=(const ProgressContext&) = delete;

  void startReporting();
  // No tick arms the timer again after this; the final value is published on the calling thread.
  void stopReporting();
  void commitStage();
  void setFailed(bool failed);
  bool hasFailed();
  void setStage(model::DownloadState state);

 protected:
  ProgressContext(std::int64_t intervalMs, std::shared_ptr<EventThread> eventThread, std::shared_ptr<GameCallbacks> callbacks, double offset,
                  double scale, std::string downloadId, model::DownloadState state);

  // What commitStage adds for a finished item, and the progress of the item in flight (both
  // called under the lock).
  virtual double stageShare() = 0;
  virtual double stageProgress() = 0;
  virtual std::optional<std::string> currentBytes(double /*fraction*/) { return std::nullopt; }
  virtual std::optional<std::string> totalBytes() { return std::nullopt; }

  std::mutex lock;

  // One timer expiry; protected so that a timer's failure, which the system rarely gives, can
  // be handed in.
  void tick(const std::error_code& error);

 private:
  void report();
  void arm();

  const std::int64_t interval_;
  model::DownloadState state_;                 // Guarded by lock.
  const std::shared_ptr<EventThread> eventThread_;
  const std::shared_ptr<GameCallbacks> callbacks_;
  asio::steady_timer timer_;                   // Used under lock.
  bool failed_ = false;                        // Guarded by lock.
  bool stopped_ = false;                       // Guarded by lock.
  double committed_ = 0;                       // Guarded by lock.
  const double offset_;
  const double scale_;
  const std::string downloadId_;
  std::int32_t lastPermille_ = 0;              // Guarded by reportLock_.
  std::mutex reportLock_;                      // one publication at a time, in order
};

// The file list of a launch: each checked file is an equal share.
class PrepareProgressContext : public ProgressContext {
 public:
  PrepareProgressContext(std::int64_t intervalMs, std::shared_ptr<EventThread> eventThread,
                         std::shared_ptr<GameCallbacks> callbacks,
                         double offset, double scale, std::string downloadId, std::uint32_t itemCount);
  ~PrepareProgressContext() override;

 protected:
  double stageShare() override;
  double stageProgress() override { return 0; }

 private:
  const std::uint32_t itemCount_;
};

// The downloads of a launch: the attached file's bytes against all bytes to fetch.
class DownloadProgressContext : public ProgressContext {
 public:
  DownloadProgressContext(std::int64_t intervalMs, std::shared_ptr<EventThread> eventThread,
                          std::shared_ptr<GameCallbacks> callbacks,
                          double offset, double scale, std::string downloadId,
                          std::uint64_t totalBytes);
  ~DownloadProgressContext() override;

  void attach(std::weak_ptr<Downloadable> current);
  void detach();

 protected:
  double stageShare() override;
  double stageProgress() override { return stageShare(); }
  std::optional<std::string> currentBytes(double fraction) override;
  std::optional<std::string> totalBytes() override;

 private:
  std::weak_ptr<Downloadable> current_;  // Guarded by lock.
  const std::uint64_t totalBytes_;
};

// The native libraries of a launch: each extracted library is an equal share.
class ExtractProgressContext : public ProgressContext {
 public:
  ExtractProgressContext(std::int64_t intervalMs, std::shared_ptr<EventThread> eventThread,
                         std::shared_ptr<GameCallbacks> callbacks,
                         double offset, double scale, std::string downloadId, std::uint32_t itemCount);
  ~ExtractProgressContext() override;

 protected:
  double stageShare() override;
  double stageProgress() override { return 0; }

 private:
  const std::uint32_t itemCount_;
};

// The Java runtime's installation, whose installer places its own progress inside the stage.
class JREInstallerProgressContext : public ProgressContext {
 public:
  JREInstallerProgressContext(std::int64_t intervalMs, std::shared_ptr<EventThread> eventThread,
                              std::shared_ptr<GameCallbacks> callbacks,
                              double offset, double scale, std::string downloadId);

  void setProgress(double progress, std::optional<std::uint64_t> bytesNow,
                   std::optional<std::uint64_t> bytesTotal);

 protected:
  double stageShare() override { return 0; }
  double stageProgress() override { return progress_; }
  std::optional<std::string> currentBytes(double fraction) override;
  std::optional<std::string> totalBytes() override;

 private:
  double progress_ = 0;                      // Guarded by lock.
  std::optional<std::uint64_t> bytesNow_;    // Guarded by lock.
  std::optional<std::uint64_t> bytesTotal_;  // Guarded by lock.
};

}  // namespace quillmere_java
