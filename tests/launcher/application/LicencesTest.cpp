#include "launcher/application/Licences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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

TEST(PublishLicencesTest, CreditsModelGetsTheWholeList) {
  builtInLicences().clear();
  addLicences(builtInLicences(), document({{"x", "1"}, {"y", "2"}}));
  publishLicences();
  Credits::WriteAccess access;
  EXPECT_EQ(names(access.peek().libraries), (std::vector<std::string>{"x 1", "y 2"}));
}

}  // namespace
