/*
 * Checks how StorageReserver holds disk space in numbered placeholder files and hands it back as
 * bytes are released. The table test sends its calls through a fault-injecting filesystem, which
 * counts them, into one that records sizes without using the space. The second test works on real
 * files and reads their blocks with stat. Both let the reserver go out of scope and then look at
 * what is left on disk.
 */
#include "launcher/core/lanyte/StorageReserver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/src/filesystem/posix_filesystem.h"
#include "tests/support/filesystem/fault_injecting_filesystem.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/support/environment/TemporaryHome.h"

namespace {

using varnok::filesystem::path;

// Records the placeholder sizes and the bytes allocated in all, and makes empty files instead
// of allocating them, so that gigabytes cost nothing.
class SizeRecordingFilesystem : public varnok::filesystem::posix_filesystem {
 public:
  // The requested size goes into the map while the file on disk stays empty. allocated only ever
  // grows, so writing a placeholder a second time would push it above the reservation.
  bool create_file_of_size(const path& p, std::size_t size, std::error_code& ec) override {
    sizes[p.string()] = size;
    allocated += size;
    return posix_filesystem::create_file_of_size(p, 0, ec);
  }
  // Changes the map alone, since the file on disk is already empty. An unrecorded file or a size
  // above the present one is refused, so a shrink that would really grow a placeholder shows up as
  // an error.
  bool shrink_file(const path& p, std::size_t size, std::error_code& ec) override {
    const auto held = sizes.find(p.string());
    if (held == sizes.end() || size > held->second) {
      ec = std::make_error_code(std::errc::invalid_argument);
      return false;
    }
    held->second = size;
    ec.clear();
    return true;
  }
  bool remove_file(const path& p, std::error_code& ec) override {
    sizes.erase(p.string());
    return posix_filesystem::remove_file(p, ec);
  }
  std::map<std::string, std::uint64_t> sizes;
  std::uint64_t allocated = 0;
};

// One row of the table. shrinks counts shrink_file calls only, so a chunk that is removed whole
// adds nothing to it.
struct ReserveCase {
  const char* name;
  std::uint64_t reserved;
  std::vector<std::uint64_t> releases;
  std::map<std::string, std::uint64_t> left;  // placeholder name to size
  unsigned shrinks;
  bool cannotFree;
};

// Whatever the releases, the only blocks ever allocated are the reservation's own: releases
// shrink a placeholder, never write one again, and only once a step's worth has come together.
TEST(StorageReserverTest, ChunksShrinkFromTheLastOne) {
  constexpr std::uint64_t step = StorageReserver::kReleaseStep;
  // Releases add up until they reach a step and are then taken from the last chunk backwards. With
  // step - 5 and then 10, the first call does nothing and the second frees step + 5, leaving 2 *
  // step - 5 of three steps. With 4,000,000,010 reserved, one step removes the 10-byte chunk and
  // shrinks the first by step - 10.
  const ReserveCase cases[] = {
      {"nothing reserved", 0, {7}, {}, 0, true},
      {"two chunks", 4'000'000'001, {}, {{"g.space0", 4'000'000'000}, {"g.space1", 1}}, 0, false},
      {"less than a step is still held", 4'000'000'010, {5}, {{"g.space0", 4'000'000'000}, {"g.space1", 10}},
       0, false},
      {"a step and five bytes from the last chunk", 4'000'000'000 + 3 * step, {step - 5, 10},
       {{"g.space0", 4'000'000'000}, {"g.space1", 2 * step - 5}}, 1, false},
      {"the whole last chunk and part of the first", 4'000'000'010, {step},
       {{"g.space0", 4'000'000'010 - step}}, 1, false},
      {"more than is held", 100, {60, 500}, {}, 0, false},
      // Each 168th copy makes a step: 5 shrinks of 16,800,000 bytes, 16,000,000 still held.
      {"1,000 small copies into a few GB", 6'000'000'000, std::vector<std::uint64_t>(1000, 100'000),
       {{"g.space0", 4'000'000'000}, {"g.space1", 2'000'000'000 - 84'000'000}}, 5, false},
  };
  for (const ReserveCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    testsupport::TemporaryHome home;
    SizeRecordingFilesystem recording;
    varnok::filesystem::fault_injecting_filesystem fs(recording);
    {
      StorageReserver reserver(&fs, path(home.root().string()), "g.space", c.reserved);
      for (std::uint64_t bytes : c.releases)
        reserver.release(bytes);
      // Read while the reserver is still alive, because its destructor removes the placeholders.
      // Directories are cut off so that the names match the table.
      std::map<std::string, std::uint64_t> left;
      for (const auto& [file, size] : recording.sizes)
        left[path(file).filename()] = size;
      EXPECT_EQ(left, c.left);
      EXPECT_EQ(fs.calls(varnok::filesystem::fs_operation::shrink_file), c.shrinks);
      EXPECT_EQ(log.contains("Cannot free "), c.cannotFree);
    }
    EXPECT_TRUE(recording.sizes.empty());  // the rest goes with the reservation
    EXPECT_EQ(recording.allocated, c.reserved);
    // Rounds up to whole chunks: 4,000,000,001 bytes need two files and 0 bytes need none. An
    // equal count means that each chunk was created once and never again.
    EXPECT_EQ(fs.calls(varnok::filesystem::fs_operation::create_file_of_size),
              (c.reserved + StorageReserver::kChunkBytes - 1) / StorageReserver::kChunkBytes);
  }
}

TEST(StorageReserverTest, PlaceholdersHoldRealBlocksAndLeftoversGo) {
  testsupport::TemporaryHome home;
  varnok::filesystem::posix_filesystem fs;
  const std::filesystem::path base = home.root() / "library";
  std::filesystem::create_directories(base);
  {
    StorageReserver reserver(&fs, path(base.string()), "game.space", 40 << 20);
    struct stat info {};
    ASSERT_EQ(::stat((base / "game.space0").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 40 << 20);
    // st_blocks counts units of 512 bytes, so 40 MiB takes at least 81,920 of them. A sparse file
    // would show the same st_size with far fewer.
    EXPECT_GE(static_cast<std::int64_t>(info.st_blocks) * 512, 40 << 20);  // allocated, not sparse
    reserver.release(24 << 20);
    ASSERT_EQ(::stat((base / "game.space0").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 16 << 20);
    // The limit lies 1 MiB above the 16 MiB still held, which leaves room for blocks the
    // filesystem uses for its own records.
    EXPECT_LT(static_cast<std::int64_t>(info.st_blocks) * 512, 17 << 20);  // shrinking frees them
  }
  EXPECT_FALSE(std::filesystem::exists(base / "game.space0"));

  // A placeholder that cannot shrink goes rather than hold more than is left to reserve.
  {
    varnok::filesystem::fault_injecting_filesystem refusing(fs);
    refusing.inject({varnok::filesystem::fs_operation::shrink_file,
                     std::make_error_code(std::errc::io_error)});
    StorageReserver reserver(&refusing, path(base.string()), "game.space", 40 << 20);
    ASSERT_TRUE(std::filesystem::exists(base / "game.space0"));
    // A full step makes the reserver act at once; a smaller release would only be added up and
    // never meet the injected error.
    reserver.release(StorageReserver::kReleaseStep);
    EXPECT_FALSE(std::filesystem::exists(base / "game.space0"));
  }

  // What a killed run left: only the installer's own placeholder names go.
  for (const char* name : {"game.space0", "game.space17", "game.space", "game.spacex", "other.space0"})
    std::ofstream(base / name) << "x";
  // The directory and the link have names that fit the placeholder pattern but are not regular
  // files, so both must survive.
  std::filesystem::create_directory(base / "game.space3");
  std::filesystem::create_symlink(base / "other.space0", base / "game.space4");
  StorageReserver::removeLeftovers(fs, path(base.string()), "game.space");
  for (const char* gone : {"game.space0", "game.space17"})
    EXPECT_FALSE(std::filesystem::exists(base / gone)) << gone;
  for (const char* kept : {"game.space", "game.spacex", "other.space0", "game.space3"})
    EXPECT_TRUE(std::filesystem::exists(base / kept)) << kept;
  // Asks about the link itself, because exists() would follow it and report on other.space0
  // instead.
  EXPECT_TRUE(std::filesystem::is_symlink(base / "game.space4"));
}

}  // namespace
