#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/core/lanyte/WinStoreInstaller.h"

namespace testsupport {

// A store installer for tests: per store id a script of product states that its own thread
// plays to the product's listener once an install, update or repair starts, one step per
// `pace`. The future of that operation (and of queryProductInfo while it runs) is ready when the
// script has ended. queryProductState answers the last state played and never calls a listener.
// Every call is journaled by name ("startInstall storeId 1", ...).
class ScriptedStoreInstaller : public lanyte::IWinStoreInstaller {
 public:
  explicit ScriptedStoreInstaller(bool supported = true,
                                  std::chrono::milliseconds pace = std::chrono::milliseconds(5));
  ~ScriptedStoreInstaller() override;

  void setScript(const std::string& storeId, std::vector<lanyte::ProductState> steps);
  void setInstalled(bool installed) { installed_ = installed; }
  void setUpdateAvailable(bool available) { updateAvailable_ = available; }
  void setLaunchResult(bool started) { launchResult_ = started; }
  void setRemoveResult(std::error_code result) { removeResult_ = result; }
  // Tells the package's watcher that the package changed, from the player's thread.
  void changePackage(const std::string& packageFamilyName);
  std::vector<std::string> journal() const;
  // True once every started script has been played.
  bool waitIdle(std::chrono::milliseconds timeout);

  bool isSupported() override { return supported_; }
  void initialize() override;
  void unwatchProduct(const std::string& storeId) override;
  void watchProduct(const std::string& storeId, StateListener listener) override;
  void finishProductWatch(const std::string& storeId) override;
  void watchPackage(const std::string& packageFamilyName, std::function<void()> changed) override;
  void unwatchPackage(const std::string& packageFamilyName) override;
  lanyte::ProductState queryProductState(const std::string& storeId,
                                         const std::string& packageFamilyName) override;
  bool isPackageInstalled(const std::string& storeId, const std::string& packageFamilyName) override;
  bool isUpdateAvailable(const std::string& storeId, const std::string& packageFamilyName) override;
  void cancelInstall(const std::string& storeId) override;
  void pauseInstall(const std::string& storeId) override;
  void resumeInstall(const std::string& storeId) override;
  std::future<std::string> startInstall(const std::string& storeId,
                                        const std::optional<std::string>& skuId,
                                        std::int32_t mode) override;
  std::future<std::string> queryProductInfo(const std::string& storeId) override;
  void followOperation(const std::string& storeId) override;
  std::future<std::string> continueInstall(const std::string& packageFamilyName) override;
  std::future<bool> launchPackage(const std::string& packageFamilyName,
                                  const std::optional<std::string>& arguments) override;
  std::future<std::error_code> removePackage(const std::string& packageFamilyName,
                                             bool removeSaveData) override;
  std::string getVersion(const std::string& storeId) override;
  std::future<std::uint64_t> queryNumber(const std::string& argument) override;

 private:
  struct Play {
    std::string storeId;
    std::vector<lanyte::ProductState> steps;
    std::shared_ptr<std::promise<std::string>> done;
  };
  void note(std::string call);
  std::future<std::string> play(const std::string& storeId);
  void run();

  const bool supported_;
  const std::chrono::milliseconds pace_;
  std::atomic<bool> installed_{false};
  std::atomic<bool> updateAvailable_{false};
  std::atomic<bool> launchResult_{true};
  std::error_code removeResult_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<lanyte::ProductState>> scripts_;  // Guarded by mutex_.
  std::map<std::string, StateListener> listeners_;                     // Guarded by mutex_.
  std::map<std::string, std::function<void()>> packageWatchers_;      // Guarded by mutex_.
  std::map<std::string, lanyte::ProductState> last_;                   // Guarded by mutex_.
  std::map<std::string, std::shared_future<std::string>> running_;     // Guarded by mutex_.
  std::deque<Play> plays_;                                             // Guarded by mutex_.
  std::deque<std::string> packageChanges_;                             // Guarded by mutex_.
  std::vector<std::string> journal_;                                   // Guarded by mutex_.
  bool busy_ = false;                                                  // Guarded by mutex_.
  bool stopping_ = false;                                              // Guarded by mutex_.
  std::thread player_;
};

}  // namespace testsupport
