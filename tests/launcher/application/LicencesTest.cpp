#include "launcher/application/Licences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "launcher/application/LicenceDocuments.h"

namespace {

std::string document(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text = R"({"libraries":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    text += (i == 0 ? "" : ",");
    text += R"({"name":")" + entries[i].first + R"(","version":")" + entries[i].second +
            R"(","url":"https://example.invalid","license":"text"})";
  }
  return text + "]}";
}

std::vector<std::string> names(const std::vector<LicenseInfo>& list) {
  std::vector<std::string> result;
  for (const LicenseInfo& entry : list)
    result.push_back(entry.name + " " + entry.version);
  return result;
}

using Entry = std::tuple<std::string, std::string, std::string, std::string>;

std::vector<Entry> entries(const std::vector<LicenseInfo>& list) {
  std::vector<Entry> result;
  for (const LicenseInfo& entry : list)
    result.emplace_back(entry.name, entry.version, entry.url, entry.license);
  return result;
}

TEST(AddLicencesTest, MergesUniqueByNameAndVersionKeepingTheFirst) {
  std::vector<LicenseInfo> list;
  addLicences(list, document({{"libcurl", "7.88.1"}, {"zlib", "1.2.13"}}));
  addLicences(list, document({{"libcurl", "7.88.1"}, {"libcurl", "7.90.0"}, {"a", "1"},
                              {"a", "1"}}));
  EXPECT_EQ(names(list), (std::vector<std::string>{"libcurl 7.88.1", "zlib 1.2.13",
                                                    "libcurl 7.90.0", "a 1"}));
  EXPECT_EQ(list[0].url, "https://example.invalid");
  EXPECT_EQ(list[0].license, "text");
}

TEST(AddLicencesTest, DocumentsWithoutEntriesChangeNothing) {
  for (const char* text : {"", R"({"libraries":[]})", "not json", R"({"libraries":{}})",
                           R"({"libraries":[], "libraries":[]})", "[1,2]"}) {
    std::vector<LicenseInfo> list;
    addLicences(list, document({{"zlib", "1"}}));
    addLicences(list, text);
    EXPECT_EQ(names(list), std::vector<std::string>{"zlib 1"}) << text;
  }
}

TEST(AddLicencesTest, StartUpOrderIsCoreThenBootstrapperThenFramework) {
  std::vector<LicenseInfo> list;
  addLicences(list, coreLicenceNotices());
  addLicences(list, networkLicenceNotices());
  const std::size_t core = list.size();
  addLicences(list, document({{"bootstrap-only", "1"}}));
  addLicences(list, frameworkLicenceNotices());
  ASSERT_GT(list.size(), core + 1);
  EXPECT_EQ(list.front().name, "jsoncpp");
  EXPECT_EQ(list[core].name, "bootstrap-only");
  EXPECT_EQ(list[core + 1].name, "Asio C++ Library");
}

TEST(EmbeddedLicenceDocumentsTest, EveryEntryCarriesItsNotice) {
  for (std::string_view text :
       {coreLicenceNotices(), networkLicenceNotices(), frameworkLicenceNotices()}) {
    std::vector<LicenseInfo> list;
    addLicences(list, text);
    ASSERT_GE(list.size(), 2u);
    for (const LicenseInfo& entry : list) {
      EXPECT_FALSE(entry.name.empty());
      EXPECT_FALSE(entry.version.empty()) << entry.name;
      // Debian versions are cut to the upstream one.
      EXPECT_EQ(entry.version.find_first_of(":-"), std::string::npos) << entry.version;
      EXPECT_GT(entry.license.size(), 100u) << entry.name;
    }
  }
}

TEST(EmbeddedLicenceDocumentsTest, EveryLibraryLinkedOrCompiledInHasItsNotice) {
  std::vector<LicenseInfo> list;
  for (std::string_view text :
       {coreLicenceNotices(), networkLicenceNotices(), frameworkLicenceNotices()}) {
    addLicences(list, text);
  }
  for (const char* name : {"jsoncpp", "cxxopts", "UTF8-CPP", "OpenSSL", "libcurl", "zlib",
                           "Asio C++ Library", "Date", "WebKitGTK", "GTK", "libsoup", "minizip",
                           "GLib", "libsecret", "LZMA SDK decoder"}) {
    EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                            [&](const LicenseInfo& entry) { return entry.name == name; }))
        << name;
  }
}

TEST(EmbeddedLicenceDocumentsTest, NetworkDocumentRepeatsCoreEntries) {
  std::vector<LicenseInfo> list;
  addLicences(list, coreLicenceNotices());
  const std::size_t before = list.size();
  addLicences(list, networkLicenceNotices());
  EXPECT_EQ(list.size(), before);
}

// The documents are read only when the list is asked for; what callers get then is what reading
// them at once in start-up order gives (core, network, the bootstrapper's, the framework's), the
// whole notice of every entry, also when the caller's text is gone by then.
TEST(BuiltInLicencesTest, ReadWhenAskedAsTheDocumentsAreInStartUpOrder) {
  const std::string bootstrapper = document({{"bootstrap-only", "1"}, {"zlib", "0"}});
  {
    std::string handedOver = bootstrapper;
    addLicenceNotices(handedOver);
    handedOver.assign(handedOver.size(), ' ');
  }
  std::vector<LicenseInfo> atOnce;
  for (std::string_view text : {coreLicenceNotices(), networkLicenceNotices(),
                                std::string_view(bootstrapper), frameworkLicenceNotices()}) {
    addLicences(atOnce, text);
  }
  EXPECT_EQ(entries(builtInLicences()), entries(atOnce));
  EXPECT_EQ(entries(builtInLicences()), entries(atOnce)) << "asked again, read once";

  addLicenceNotices(document({{"added-later", "2"}}));
  ASSERT_EQ(builtInLicences().size(), atOnce.size() + 1);
  EXPECT_EQ(builtInLicences().back().name, "added-later");
  publishLicences();
  Credits::WriteAccess access;
  EXPECT_EQ(entries(access.peek().libraries), entries(builtInLicences()));
}

// Each notice is its Debian package's copyright file, whole, as the list gives it when asked.
TEST(BuiltInLicencesTest, EachNoticeIsThePackagesCopyrightFile) {
  const std::pair<const char*, const char*> packages[] = {
      {"jsoncpp", "libjsoncpp25"}, {"OpenSSL", "libssl3"},        {"libcurl", "libcurl4"},
      {"zlib", "zlib1g"},          {"GLib", "libglib2.0-0"},      {"libsecret", "libsecret-1-0"},
      {"Asio C++ Library", "libasio-dev"}, {"LZMA SDK decoder", "lzma-dev"}};
  const std::vector<LicenseInfo>& list = builtInLicences();
  for (const auto& [name, package] : packages) {
    SCOPED_TRACE(name);
    const auto entry = std::find_if(list.begin(), list.end(),
                                    [&](const LicenseInfo& e) { return e.name == name; });
    ASSERT_NE(entry, list.end());
    std::ifstream in(std::string("/usr/share/doc/") + package + "/copyright", std::ios::binary);
    ASSERT_TRUE(in) << package;
    std::string notice((std::istreambuf_iterator<char>(in)), {});
    std::erase(notice, '\r');
    EXPECT_EQ(entry->license, notice);
  }
}

TEST(PublishLicencesTest, CreditsModelGetsTheWholeList) {
  builtInLicences().clear();
  addLicences(builtInLicences(), document({{"x", "1"}, {"y", "2"}}));
  publishLicences();
  Credits::WriteAccess access;
  EXPECT_EQ(names(access.peek().libraries), (std::vector<std::string>{"x 1", "y 2"}));
}

}  // namespace
