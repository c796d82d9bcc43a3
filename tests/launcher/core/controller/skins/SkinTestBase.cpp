/*
 * Gives the skin tests a fresh SkinManager over stores that are global to the process, so each
 * test starts from empty accounts and skins. SetUp starts the event thread, a test then calls
 * makeManager, possibly after preparing files or a queue, and TearDown undoes this in reverse.
 */
#include "tests/launcher/core/controller/skins/SkinTestBase.h"

#include "common/src/threading/EventThread.h"
#include "launcher/core/controller/account/AccountData.h"

namespace controller {

void SkinTestBase::SetUp() {
  PersistenceTestBase::SetUp();
  stopManager();
  {
    model::accounts::AccountData::WriteAccess accounts;
    accounts.get() = model::accounts::AccountData();
  }
  eventThread_ = EventThread::create();
  eventThread_->start();
}

void SkinTestBase::TearDown() {
  // The manager goes first because it was given the event thread and the queue, which are stopped
  // and released after it.
  stopManager();
  eventThread_->stop();
  eventThread_.reset();
  netQueue_.reset();
  PersistenceTestBase::TearDown();
}

void SkinTestBase::makeManager(SkinManager::Options options) {
  manager_ =
      std::make_shared<SkinManager>(faulty_, eventThread_, dir_, netQueue_, std::move(options));
  manager_->init();
}

void SkinTestBase::stopManager() {
  // The manager is released before the store is emptied, so it does not see its skins vanish.
  manager_.reset();
  model::quillmere_java::Skins::WriteAccess skins;
  skins.get() = model::quillmere_java::Skins();
}

unsigned SkinTestBase::writes() const {
  return faulty_.renames_done(skinsFile());
}

model::quillmere_java::Skin SkinTestBase::customSkin(const std::string& id,
                                                     const std::string& image) {
  model::quillmere_java::Skin skin;
  skin.id = id;
  skin.skinImage = image;
  skin.created = "2020-01-01T00:00:00.000Z";
  skin.updated = skin.created;
  return skin;
}

std::map<std::string, model::quillmere_java::Skin> SkinTestBase::storedCustomSkins() {
  model::quillmere_java::Skins::WriteAccess skins;
  return skins.peek().customSkins;
}

SkinData SkinTestBase::skinData(const model::quillmere_java::Skin& skin) {
  SkinData data;
  data.skin = skin;
  return data;
}

SkinReference SkinTestBase::skinReference(const std::string& id) {
  SkinReference reference;
  reference.id = id;
  return reference;
}

}  // namespace controller
