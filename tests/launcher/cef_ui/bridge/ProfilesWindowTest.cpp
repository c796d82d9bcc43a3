#include <gtest/gtest.h>

#include <json/reader.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/src/build/Constants.h"
#include "common/src/net/CurlApi.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "tests/fakes/FakeMetadataService.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "tests/launcher/cef_ui/bridge/PageWindowFixture.h"

namespace client {
namespace {

// The installations view of the real page, used as a new user would: each step changes
// launcher_profiles.json in the work directory.
class ProfilesWindowTest : public PageWindowFixture {
 protected:
  // The stores are process-wide: the controller of this test starts from empty ones, against
  // a metadata service that offers a release (whose file it downloads at the start) and a
  // version without a compliance level.
  void SetUp() override {
    model::quillmere_java::LauncherProfilesFile::WriteAccess().get() = {};
    model::quillmere_java::GameVersions::WriteAccess().get() = {};
    metadata_.put({.id = "1.0", .text = R"({"id":"1.0","type":"release","time":"t","releaseTime":"2024-01-01T00:00:00Z"})"});
    metadata_.put({.id = "1.0-tuned",
                   .releaseTime = "2024-01-02T00:00:00Z",
                   .text = R"({"id":"1.0-tuned","type":"release","inheritsFrom":"1.0"})",
                   .complianceLevel = std::nullopt});
    metadata_.setLatest("release", "1.0");
    ASSERT_TRUE(varnok::net::CurlApi::load());
    saved_ = serviceAddresses();
    ServiceAddresses addresses = saved_;
    addresses.gameMetadataBaseUrl = metadata_.baseUrl();
    setServiceAddressesForTesting(addresses);
    PageWindowFixture::SetUp();
  }
  void TearDown() override {
    PageWindowFixture::TearDown();
    setServiceAddressesForTesting(saved_);
  }
  fakes::FakeMetadataService metadata_;
  ServiceAddresses saved_;

  Json::Value profilesFile() {
    std::ifstream in(home_.dir() + "/launcher_profiles.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Json::Value value;
    Json::Reader().parse(text.str(), value);
    return value;
  }
  // The profile names in the file, in id order.
  std::string namesInFile() {
    std::string names;
    const Json::Value profiles = profilesFile()["profiles"];
    for (const std::string& id : profiles.getMemberNames())
      names += (names.empty() ? "" : "|") + profiles[id]["name"].asString();
    return names;
  }
  bool fileHolds(const std::string& name) {
    return runUntil([&] {
      const Json::Value profiles = profilesFile()["profiles"];
      for (const std::string& id : profiles.getMemberNames())
        if (profiles[id]["name"].asString() == name) return true;
      return false;
    });
  }
  bool fileLacks(const std::string& name) {
    return runUntil([&] { return ("|" + namesInFile() + "|").find("|" + name + "|") == std::string::npos; });
  }
  // Clicks the button of `kind` (edit, duplicate, delete) in the row of the profile named so,
  // once the page lists it.
  void clickInRow(const std::string& name, const std::string& kind) {
    ASSERT_TRUE(runUntil([&] { return ("|" + listed() + "|").find("|" + name + ":") != std::string::npos; },
                         std::chrono::seconds(20)))
        << name << " never listed";
    view()->runScriptForTesting(
        "for (const row of document.querySelectorAll('#profile-list .profile'))"
        "  if (row.querySelector('.profile-name').textContent === '" + name + "')"
        "    row.querySelector('.profile-" + kind + "').click();");
  }
  void submitEditor(const std::string& name) {
    view()->runScriptForTesting(
        "{ const form = document.querySelector('.profile-editor');"
        "  form.querySelector('[name=name]').value = '" + name + "';"
        "  form.requestSubmit(); }");
  }
  // The rows of the list as "name:icon-class", asked under a tag of their own each time.
  std::string listed() {
    const std::string tag = "LISTED" + std::to_string(++asked_);
    return ask("console.info('" + tag + " ' + [...document.querySelectorAll('#profile-list .profile')]"
               ".map(r => r.querySelector('.profile-name').textContent + ':' +"
               " r.querySelector('.profile-icon').className.split(' ')[1]).join('|'));",
               tag);
  }
  int asked_ = 0;
};

TEST_F(ProfilesWindowTest, TheCatalogueIsListedWithStatusAndIssues) {
  view()->runScriptForTesting("document.getElementById('tab-installations').click();");
  EXPECT_EQ(ask("console.info('VERSIONS ' + [...document.querySelectorAll('#version-list li')]"
                ".map(li => li.textContent).join('|'));",
                "VERSIONS"),
            "1.0-tuned (not downloaded yet; not compliant)|1.0 (up to date)")
      << "only the release's version file was downloaded: nothing is installed";
  // Each setting's checkbox stands apart from its words, which read as plain text.
  EXPECT_EQ(ask("console.info('TOGGLES ' + [...document.querySelectorAll('.profile-settings input[type=checkbox]')]"
                ".map(b => { const l = b.closest('label');"
                " const r = document.createRange(); r.selectNodeContents([...l.childNodes].find(n => n.nodeType === 3));"
                " const t = r.getBoundingClientRect(), x = b.getBoundingClientRect();"
                " const gap = Math.max(t.left - x.right, x.left - t.right);"
                " return gap >= 4 && Number(getComputedStyle(l).fontWeight) < 600 ? 'apart' : 'glued ' + gap; })"
                ".join());",
                "TOGGLES"),
            "apart,apart,apart,apart,apart,apart");
}

TEST_F(ProfilesWindowTest, CreateDuplicateRenameAndDeleteStepByStep) {
  view()->runScriptForTesting("document.getElementById('tab-installations').click();");
  EXPECT_EQ(listed(), "Latest release:icon-Meadow|Latest snapshot:icon-Workbench");
  EXPECT_EQ(profilesFile()["profiles"].size(), 2u) << "the built-in profiles, saved at the start";

  view()->runScriptForTesting("document.getElementById('profile-create').click();");
  submitEditor("Mine");
  ASSERT_TRUE(fileHolds("Mine"));

  clickInRow("Mine", "duplicate");
  ASSERT_TRUE(fileHolds("Mine (2)"));

  clickInRow("Mine (2)", "edit");
  submitEditor("Renamed");
  ASSERT_TRUE(fileHolds("Renamed"));
  EXPECT_TRUE(fileLacks("Mine (2)"));

  clickInRow("Renamed", "delete");
  ASSERT_TRUE(fileLacks("Renamed"));
  EXPECT_TRUE(fileHolds("Mine"));
  EXPECT_EQ(profilesFile()["profiles"].size(), 3u);

  view()->runScriptForTesting(
      "document.getElementById('profile-setting-enableSnapshots').click();");
  EXPECT_TRUE(runUntil([&] { return profilesFile()["settings"]["enableSnapshots"].asBool(); }));
}

}  // namespace
}  // namespace client
