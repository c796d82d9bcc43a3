#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace lanyte {

// What a product instance drives an installation through: the installer's intent (a
// model::DownloadIntent value) and pause, cancel and resume, callable from any thread. Made
// with shared ownership; `uiUpdate` is set by the creating instance (whether the installer
// writes the download and game-instance models).
class Installer : public std::enable_shared_from_this<Installer> {
 public:
  virtual ~Installer() = default;
  virtual std::int32_t getState() const = 0;
  virtual void pause() = 0;
  virtual void cancel() = 0;
  virtual void resume() = 0;

  std::atomic<bool> uiUpdate{false};
};

}  // namespace lanyte
