#pragma once

#include <json/value.h>

#include <memory>
#include <optional>
#include <string>

#include "launcher/core/controller/profiles/ConfigurationManager.h"
#include "launcher/core/controller/profiles/PreferencesManager.h"
#include "tests/launcher/core/utils/PersistenceTestBase.h"

// A work directory per row, the settings, accounts and profiles stores reset, and the
// preferences manager started over them.
class ProfilesTestBase : public PersistenceTestBase {
 public:
  using PersistenceTestBase::logged;
  using PersistenceTestBase::records;

 protected:
  void SetUp() override;
  void TearDown() override;

  varnok::filesystem::path freshWorkDir(const std::string& name);
  void startIn(const varnok::filesystem::path& work, const std::string& channel = "release",
               std::optional<std::string> config = std::nullopt);
  void stop();

  // launcher_profiles.json with random ids named after their type ("random:latest-release")
  // and times taken now written "now:3" or "now:7" by their fraction digits.
  static Json::Value normalisedProfilesFile(const varnok::filesystem::path& work);
  static Json::Value normalised(Json::Value profilesFile);
  static model::accounts::AccountData accounts();

  std::unique_ptr<controller::quillmere_java::ConfigurationManager> configurations_;
  std::unique_ptr<controller::quillmere_java::PreferencesManager> preferences_;
  varnok::filesystem::path work_;
};
