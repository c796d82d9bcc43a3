/*
 * Covers how a launch error is put together and what it then reports. Chained setters fill in
 * details, data, name and URL, and the text form prints the parts that are present in a fixed
 * order. The last test works on a real temporary directory, because the file state comes from
 * looking at the path through the filesystem object passed to setFile.
 */
#include "launcher/core/model/LaunchError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/src/filesystem/path.h"
#include "common/src/filesystem/posix_filesystem.h"

namespace {

using model::LaunchError;
using model::LaunchErrorFileState;
using model::LaunchErrors;

TEST(LaunchErrorTest, DetailsAreJoinedByLineFeeds) {
  LaunchError error(LaunchErrors::CANT_ACCESS_FILE);
  error.addDetails("a").addDetails("b");
  EXPECT_EQ(error.details, "a\nb");
  error.addDetails(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(error.details,
            "a\nb\n" + std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(LaunchErrorTest, AddDataKeepsTheFirstValue) {
  LaunchError error;
  EXPECT_FALSE(error.data.has_value());
  error.addData("k", "first").addData("k", "second").addData("j", "other");
  EXPECT_EQ(error.data->at("k"), "first");
  EXPECT_EQ(error.data->size(), 2u);
}

TEST(LaunchErrorTest, TextFormListsThePartsInOrder) {
  LaunchError error(LaunchErrors::CANT_ACCESS_FILE);
  EXPECT_EQ(error.toString(), "CANT_ACCESS_FILE");
  error.addDetails("launcher/x.png");
  EXPECT_EQ(error.toString(), "CANT_ACCESS_FILE\nDetails: launcher/x.png");
  // The data entry is set here but does not appear in the text expected below.
  error.setName("lib").setUrl("https://host/x").addData("ignored", "yes");
  error.file.emplace();
  error.file->path = "/tmp/x";
  EXPECT_EQ(error.toString(),
            "CANT_ACCESS_FILE\nDetails: launcher/x.png\nURL: https://host/x\nName: lib\n"
            "File: /tmp/x");
  // No enumerator has the value 38, so the text falls back to INVALID.
  EXPECT_EQ(LaunchError(static_cast<LaunchErrors>(38)).toString(), "INVALID");
}

TEST(LaunchErrorTest, SetFileRecordsWhatIsThere) {
  char pattern[] = "/tmp/launch-error-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::ofstream(dir + "/file.txt") << "x";
  // A FIFO exists but is neither a regular file nor a directory, which is what gives the Unknown
  // state.
  ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
  varnok::filesystem::posix_filesystem filesystem;
  struct Case {
    std::string path;
    std::string filename;
    LaunchErrorFileState state;
  };
  // The five characters of "/tmp/" are cut from dir to get its last component. The root has no
  // component after its slash, so its filename is "/" itself.
  for (const Case& c : {Case{dir + "/file.txt", "file.txt", LaunchErrorFileState::File},
                        Case{dir, dir.substr(5), LaunchErrorFileState::Directory},
                        Case{dir + "/pipe", "pipe", LaunchErrorFileState::Unknown},
                        Case{dir + "/missing", "missing", LaunchErrorFileState::Nonexistent},
                        Case{"/", "/", LaunchErrorFileState::Directory}}) {
    LaunchError error(LaunchErrors::CANT_COPY_FILE);
    error.setFile(varnok::filesystem::path(c.path), filesystem);
    ASSERT_TRUE(error.file.has_value()) << c.path;
    EXPECT_EQ(error.file->path, c.path);
    EXPECT_EQ(error.file->filename, c.filename);
    EXPECT_EQ(error.file->exists, c.state) << c.path;
  }
  // rmdir removes just empty directories, so the file and the pipe must go first.
  std::remove((dir + "/file.txt").c_str());
  std::remove((dir + "/pipe").c_str());
  rmdir(dir.c_str());
}

}  // namespace
