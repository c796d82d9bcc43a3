#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "launcher/core/controller/MethodResult.h"
#include "launcher/core/controller/SkinParameters.h"
#include "launcher/core/controller/skins/SkinCapeCache.h"
#include "launcher/core/model/ModelData.h"
#include "launcher/core/utils/ASyncFileSaver.h"

class EventThread;
namespace varnok::net {
class NetQueue;
}
namespace io::quillmereservices {
class QuillmereServicesApi;
}

namespace controller {

class BaseController;

// The player's skins: the custom skins of launcher_skins.json beside the two built-in ones in
// the skins model, and the skin and capes that an account's game profile wears and owns.
//
// Made with make_shared in the browser process, then init() once. The registered methods hold
// it weakly. "saveSkin" and "deleteSkin" run on the UI thread and only touch the skins store;
// "getCapes", "getActiveSkin" and "activateSkin" run on workers and wait for the network, never
// while holding the skins store or the cache's lock. Lock order: skins store, then the account
// store; the cache's lock is innermost and never held while waiting.
class SkinManager : public std::enable_shared_from_this<SkinManager> {
 public:
  struct Options {
    std::chrono::nanoseconds saveDelay = std::chrono::seconds(5);
    std::size_t maxImageBytes = std::size_t{1} << 20;  // a larger profile image counts as failed
    SkinCapeCache::Clock clock = std::chrono::steady_clock::now;
  };
  static constexpr std::chrono::seconds kCacheLifetime{60};

  SkinManager(varnok::filesystem::base_filesystem& filesystem,
              std::shared_ptr<EventThread> eventThread, varnok::filesystem::path workDirectory,
              std::weak_ptr<varnok::net::NetQueue> netQueue, Options options);
  SkinManager(varnok::filesystem::base_filesystem& filesystem,
              std::shared_ptr<EventThread> eventThread, varnok::filesystem::path workDirectory,
              std::weak_ptr<varnok::net::NetQueue> netQueue);
  virtual ~SkinManager();

  // Makes the game-services client, loads the file (one that does not load is renamed aside
  // before the next write), installs the default skins, then starts saving every change.
  virtual void init();

  // "getCapes", "saveSkin", "deleteSkin", "getActiveSkin", "activateSkin", in that order.
  static void registerMethods(BaseController& controller,
                              const std::shared_ptr<SkinManager>& skinManager);

  MethodResult<Capes> getCapes(const ProfileIdParameter& parameters);
  MethodResult<model::quillmere_java::Skin> getActiveSkin(const ProfileIdParameter& parameters);
  MethodResult<model::quillmere_java::Skin> saveSkin(const SkinData& parameters);
  MethodResult<void> deleteSkin(const SkinReference& parameters);
  MethodResult<void> activateSkin(const ActivateSkinParams& parameters);

  // The profile of the account `localId` with its images; without a value `error` is set.
  std::optional<SkinCapeCacheEntry> fetchSkinsAndCapes(const std::string& localId,
                                                       std::optional<MethodError>& error) const;

 private:
  std::optional<SkinCapeCacheEntry> cachedProfile(const std::string& localId,
                                                  std::optional<MethodError>& error);
  void onSkinsChanged();

  varnok::filesystem::base_filesystem* filesystem_;
  const varnok::filesystem::path workDirectory_;
  const std::weak_ptr<varnok::net::NetQueue> netQueue_;
  const Options options_;
  std::shared_ptr<io::quillmereservices::QuillmereServicesApi> servicesApi_;
  model::Subscription skinsSubscription_;
  SkinCapeCache skinCapeCache_;
  ASyncFileSaver skinsFileSaver_;
  std::int32_t customSkinCounter_ = 0;  // UI thread only
};

}  // namespace controller
