/*
 * Gives the profile tests a clean start and stop of the two managers over shared stores, and makes
 * the saved file comparable. The stores are global to the process, so they are reset before each
 * start and after each test. Normalising swaps random ids and current times for fixed words and
 * leaves other values alone.
 */
#include "tests/launcher/core/controller/profiles/ProfilesTestBase.h"

#include <regex>

#include "launcher/core/model/RegisterModelTypes.h"
#include "tests/launcher/core/controller/TestStores.h"

using varnok::filesystem::path;

namespace {

void resetStores() {
  resetStore<model::LauncherSettings>();
  resetStore<model::accounts::AccountData>();
  resetStore<model::quillmere_java::LauncherProfilesFile>();
}

bool isRandomId(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{32}")); }

void normaliseTime(Json::Value& value) {
  if (!value.isString())
    return;
  static const std::regex now3(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  static const std::regex now7(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}Z)");
  const std::string text = value.asString();
  // Fixed 1970 dates are expected values, not current times, and stay literal.
  if (text.rfind("1970-", 0) == 0)
    return;
  if (std::regex_match(text, now3))
    value = "now:3";
  else if (std::regex_match(text, now7))
    value = "now:7";
}

}  // namespace

void ProfilesTestBase::SetUp() {
  PersistenceTestBase::SetUp();
  model::registerModelTypes();
  resetStores();
}

void ProfilesTestBase::TearDown() {
  // Managers go first: one still running would save the emptied stores over the test's file.
  stop();
  resetStores();
  PersistenceTestBase::TearDown();
}

path ProfilesTestBase::freshWorkDir(const std::string& name) { return freshDirectory(dir_, name); }

void ProfilesTestBase::startIn(const path& work, const std::string& channel,
                               std::optional<std::string> config) {
  stop();
  resetStores();
  {
    model::LauncherSettings::WriteAccess settings;
    // Set before the managers exist, because the start already acts on the channel.
    settings.get().channel = channel;
  }
  work_ = work;
  configurations_ = std::make_unique<controller::quillmere_java::ConfigurationManager>();
  preferences_ = std::make_unique<controller::quillmere_java::PreferencesManager>(
      faulty_, work_, *configurations_, std::move(config));
}

void ProfilesTestBase::stop() {
  // Reverse order of creation, as preferences_ was given a reference to *configurations_.
  preferences_.reset();
  configurations_.reset();
}

Json::Value ProfilesTestBase::normalised(Json::Value file) {
  Json::Value profiles(Json::objectValue);
  for (const std::string& id : file["profiles"].getMemberNames()) {
    Json::Value profile = file["profiles"][id];
    normaliseTime(profile["created"]);
    normaliseTime(profile["lastUsed"]);
    // Reading a missing created above inserted a null member, which is taken out again.
    if (profile["created"].isNull())
      profile.removeMember("created");
    profiles[isRandomId(id) ? "random:" + profile["type"].asString() : id] = profile;
  }
  file["profiles"] = profiles;
  return file;
}

Json::Value ProfilesTestBase::normalisedProfilesFile(const path& work) {
  return normalised(parse(readText(work / "launcher_profiles.json")));
}

model::accounts::AccountData ProfilesTestBase::accounts() {
  model::accounts::AccountData::WriteAccess access;
  // Returns a copy, usable after the access closes.
  return access.peek();
}
