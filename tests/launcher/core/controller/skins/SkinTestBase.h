#pragma once

#include <memory>
#include <string>

#include "launcher/core/controller/skins/SkinManager.h"
#include "launcher/core/controller/skins/SkinsFile.h"
#include "tests/launcher/core/utils/PersistenceTestBase.h"

namespace controller {

// A temporary work directory with the skins and account stores emptied, an event thread for
// the file saver, and makeManager() to start a skin manager over them (no queue unless set).
class SkinTestBase : public PersistenceTestBase {
 protected:
  void SetUp() override;
  void TearDown() override;

  void makeManager(SkinManager::Options options = {});
  // Drops the manager (writing what is pending) and empties the skins store, as a restart.
  void stopManager();

  varnok::filesystem::path skinsFile() const { return dir_ / kSkinsFileName; }
  // Writes of launcher_skins.json so far.
  unsigned writes() const;
  static model::quillmere_java::Skin customSkin(const std::string& id, const std::string& image);
  static std::map<std::string, model::quillmere_java::Skin> storedCustomSkins();
  static SkinData skinData(const model::quillmere_java::Skin& skin);
  static SkinReference skinReference(const std::string& id);

  std::shared_ptr<EventThread> eventThread_;
  std::shared_ptr<varnok::net::NetQueue> netQueue_;
  std::shared_ptr<SkinManager> manager_;
};

}  // namespace controller
