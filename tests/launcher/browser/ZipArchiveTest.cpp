#include <gtest/gtest.h>

#include "launcher/browser/ZipArchive.h"
#include "tests/launcher/browser/ZipFixture.h"

namespace browser {
namespace {

TEST(ZipArchiveTest, FilesAreFoundByTheirFullName) {
  const std::string bytes = makeZip({{"launcher/index.html", "<html></html>"},
                                     {"launcher/", ""},
                                     {"launcher/empty.txt", ""}});
  ZipArchive archive;
  EXPECT_EQ(archive.load(bytes.data(), bytes.size()), 2u);
  ASSERT_TRUE(archive.file("launcher/index.html"));
  EXPECT_EQ(*archive.file("launcher/index.html"), "<html></html>");
  ASSERT_TRUE(archive.file("launcher/empty.txt"));
  EXPECT_TRUE(archive.file("launcher/empty.txt")->empty());
  EXPECT_FALSE(archive.file("index.html"));
  EXPECT_FALSE(archive.file("launcher/"));
}

TEST(ZipArchiveTest, EmptyOrBrokenBytesGiveNoFiles) {
  const std::string empty = makeZip({});
  std::string truncated = makeZip({{"launcher/index.html", std::string(4000, 'x')}});
  truncated.resize(truncated.size() / 2);
  std::string noise(4000, '\0');
  unsigned seed = 7;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  std::string corrupt = makeZip({{"launcher/a.js", noise}});
  corrupt[1000] ^= 0x55;  // inside the stored data: the CRC check fails
  const std::string cases[] = {empty, "", "not a zip at all", truncated, corrupt};
  for (const std::string& bytes : cases) {
    ZipArchive archive;
    EXPECT_EQ(archive.load(bytes.data(), bytes.size()), 0u);
    EXPECT_EQ(archive.fileCount(), 0u);
  }
}

}  // namespace
}  // namespace browser
