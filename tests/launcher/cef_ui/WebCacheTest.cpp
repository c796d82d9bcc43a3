/*
 * Runs prepareWebCache against a temporary directory tree and compares the returned path, the
 * files left on disk and the captured log. A cache is kept or rebuilt by the content of its
 * CEF_VERSION file. The last test wraps the fixture's filesystem so that chosen operations fail,
 * and expects an empty path in return.
 */
#include <gtest/gtest.h>

#include "launcher/cef_ui/WebCache.h"
#include "tests/common/filesystem/temp_tree.h"
#include "tests/launcher/cef_ui/LogCapture.h"
#include "tests/support/filesystem/fault_injecting_filesystem.h"

namespace ui {
namespace {

using varnok::filesystem::fault;
using varnok::filesystem::fault_injecting_filesystem;
using varnok::filesystem::fs_operation;

constexpr char kVersion[] = "2.50.6";

class WebCacheTest : public varnok::filesystem::TempTreeTest {};

TEST_F(WebCacheTest, ANewWorkDirectoryGetsACacheWithItsVersionFile) {
  makeDirectory("work");
  LogCapture log;
  EXPECT_EQ(prepareWebCache(fs_, at("work"), kVersion), native("work/webcache2"));
  EXPECT_EQ(contentOf("work/webcache2/CEF_VERSION"), kVersion);
  EXPECT_TRUE(log.has("Web cache path: "));
}

// The file cached-page marks the old content: it survives when the version file equals kVersion
// byte for byte, so even a trailing newline counts as another version. In every case the directory
// ends up with the current version file.
TEST_F(WebCacheTest, OnlyTheExactVersionKeepsTheCache) {
  struct Case {
    const char* versionFile;  // null: none
    bool kept;
  };
  const Case cases[] = {{kVersion, true}, {"2.50.6\n", false}, {"2.40.0", false}, {nullptr, false}};
  for (const Case& c : cases) {
    makeDirectory("work/webcache2");
    makeFile("work/webcache2/cached-page", "old");
    if (c.versionFile) makeFile("work/webcache2/CEF_VERSION", c.versionFile);
    LogCapture log;
    EXPECT_EQ(prepareWebCache(fs_, at("work"), kVersion), native("work/webcache2"));
    EXPECT_EQ(present("work/webcache2/cached-page"), c.kept) << (c.versionFile ? c.versionFile : "none");
    EXPECT_EQ(contentOf("work/webcache2/CEF_VERSION"), kVersion);
    EXPECT_EQ(log.has("Missing CEF version file for web cache: "), c.versionFile == nullptr);
    // Without this the last case, which writes no version file, would find the one left by the
    // case before it.
    std::filesystem::remove_all(native("work"));
  }
}

TEST_F(WebCacheTest, AnUnusableCacheFallsBackToMemory) {
  // The cache cannot be removed, created, or given its version file.
  const std::vector<std::vector<fs_operation>> failing = {
      {fs_operation::remove_directory, fs_operation::remove_file},
      {fs_operation::create_directory},
      {fs_operation::open_file, fs_operation::create_temporary_file_beside}};
  for (const auto& operations : failing) {
    makeDirectory("work");
    // Only the removal case needs an outdated cache on disk; with nothing to remove, the injected
    // removal faults would not be reached.
    if (operations.front() == fs_operation::remove_directory) {
      makeDirectory("work/webcache2");
      makeFile("work/webcache2/CEF_VERSION", "other");
    }
    fault_injecting_filesystem faulty(fs_);
    for (fs_operation operation : operations) {
      faulty.inject(fault{operation, std::make_error_code(std::errc::permission_denied)});
    }
    LogCapture log;
    EXPECT_EQ(prepareWebCache(faulty, at("work"), kVersion), "");
    EXPECT_TRUE(log.has("Using in-memory web cache due to issues with accessing web cache directory."));
    std::filesystem::remove_all(native("work"));
  }
}

}  // namespace
}  // namespace ui
