/*
 * Builds a small tree on disk and checks which entries recursive_directory_iterator yields, in
 * what order, and how it behaves when a step fails. Tests that name an exact order go through
 * sorted_filesystem, which replaces each real listing by a sorted one, and
 * fault_injecting_filesystem wraps that to make one chosen operation fail. The iterator reports
 * errors through the error_code handed to its constructor, so that variable must outlive the
 * iterator and is read again after an increment. Copies of an iterator share one position and one
 * end.
 */
#include "common/src/filesystem/recursive_directory_iterator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/filesystem/temp_tree.h"
#include "tests/support/filesystem/fault_injecting_filesystem.h"

namespace varnok::filesystem {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Lists names sorted, so that the walk order can be checked exactly.
class sorted_listing : public base_directory {
 public:
  // Drains the real listing at once, because sorting needs all the names before the first one is
  // handed out.
  explicit sorted_listing(std::unique_ptr<base_directory> real) {
    std::error_code ec;
    std::string name;
    while (real->next(ec, name)) names_.push_back(name);
    // Sorted in descending order, so that next() can take the smallest name from the back without
    // shifting the rest: c, b, e is stored as e, c, b and comes out as b, c, e.
    std::sort(names_.rbegin(), names_.rend());
  }
  bool next(std::error_code& ec, std::string& name) override {
    // Clearing ec first matters at the end of the listing too: false with no error means there are
    // no more names, while an error left from an earlier call would look like a failed read.
    ec.clear();
    name.clear();
    if (names_.empty()) return false;
    name = names_.back();
    names_.pop_back();
    return true;
  }
  bool at_end() const override { return names_.empty(); }

 private:
  std::vector<std::string> names_;
};

class sorted_filesystem : public posix_filesystem {
 public:
  std::unique_ptr<base_directory> open_directory(const path& p, std::error_code& ec) override {
    auto real = posix_filesystem::open_directory(p, ec);
    // A failed open is passed on as it came, since sorted_listing would start reading from the
    // listing straight away.
    if (ec) return real;
    return std::make_unique<sorted_listing>(std::move(real));
  }
};

class RecursiveDirectoryIteratorTest : public TempTreeTest {
 protected:
  void SetUp() override {
    // The base class must run first: it sets root_, from which the helpers below build their
    // paths. Directories come before the files in them, as makeFile does not create parents.
    TempTreeTest::SetUp();
    makeDirectory("a/b");
    makeDirectory("a/e");
    makeDirectory("outside");
    makeFile("a/x");
    makeFile("a/b/y");
    makeFile("a/c");
    makeFile("outside/not-walked");
    // If the walk entered this link, l/not-walked would turn up among the paths it yields.
    makeLink(native("outside"), "a/l");
  }

  // The relative paths the walk yields, stopping at the first error.
  std::vector<std::string> walk(base_filesystem& fs, const std::string& start,
                                std::error_code& ec) {
    std::vector<std::string> seen;
    // The extra 1 drops the separator after the start, so that a/b/y walked from a is recorded as
    // b/y.
    const std::size_t prefix = at(start).string().size() + 1;
    // The error is tested before the entry is recorded, because an increment that cannot enter a
    // directory stays on it, and that directory would otherwise be listed twice.
    for (recursive_directory_iterator it(fs, at(start), ec); !ec && !it.at_end(); ++it) {
      EXPECT_EQ(it->filesystem, &fs);
      seen.push_back(it->path.string().substr(prefix));
    }
    return seen;
  }

  sorted_filesystem sorted_;
};

TEST_F(RecursiveDirectoryIteratorTest, WalksDepthFirstEachDirectoryBeforeItsContents) {
  std::error_code ec;
  // The empty directory e is yielded and left within one increment; the link l is not entered.
  EXPECT_THAT(walk(sorted_, "a", ec), ElementsAre("b", "b/y", "c", "e", "l", "x"));
  EXPECT_FALSE(ec);
}

TEST_F(RecursiveDirectoryIteratorTest, WalksTheRealListingsCompletely) {
  std::error_code ec;
  std::vector<std::string> seen = walk(fs_, "a", ec);
  EXPECT_FALSE(ec);
  const auto position = [&](const std::string& name) {
    return std::find(seen.begin(), seen.end(), name) - seen.begin();
  };
  // The system may list names in whatever order it likes, so only this is fixed before sorting: y,
  // the one entry of b, comes straight after b. A missing b/y fails here as well, since its
  // position would then be the size of the list.
  EXPECT_EQ(position("b/y"), position("b") + 1);
  std::sort(seen.begin(), seen.end());
  EXPECT_THAT(seen, ElementsAre("b", "b/y", "c", "e", "l", "x"));
}

TEST_F(RecursiveDirectoryIteratorTest, EmptyMissingAndFileStarts) {
  // Starts with an error set, to show that a successful construction clears it; otherwise the walk
  // over the empty directory would seem to have failed.
  std::error_code ec = std::make_error_code(std::errc::io_error);
  EXPECT_THAT(walk(fs_, "a/e", ec), IsEmpty());
  EXPECT_FALSE(ec);

  recursive_directory_iterator missing(fs_, at("missing"), ec);
  EXPECT_TRUE(missing.at_end());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);

  recursive_directory_iterator file(fs_, at("a/x"), ec);
  EXPECT_TRUE(file.at_end());
  EXPECT_EQ(ec, std::errc::not_a_directory);
  // An iterator that could not be opened equals a default-constructed one, which stands for the
  // end, so the usual loop condition needs no special case.
  EXPECT_EQ(file, recursive_directory_iterator());
}

TEST_F(RecursiveDirectoryIteratorTest, ASubdirectoryThatCannotBeOpenedIsReportedAndSkipped) {
  fault_injecting_filesystem faulty(sorted_);
  // The fault is tied to a/b, so opening the start directory still works and the failure comes
  // with the first increment.
  faulty.inject({fs_operation::open_directory, std::make_error_code(std::errc::permission_denied),
                 at("a/b")});
  std::error_code ec;
  recursive_directory_iterator it(faulty, at("a"), ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(it->path, at("a/b"));
  ++it;
  EXPECT_EQ(ec, std::errc::permission_denied);
  EXPECT_EQ(it->path, at("a/b"));  // stays on the directory it could not enter
  // The second increment does not try b again but moves on to its sibling c, and clears the error.
  ++it;
  EXPECT_FALSE(ec);
  EXPECT_EQ(it->path, at("a/c"));
}

TEST_F(RecursiveDirectoryIteratorTest, AListingThatFailsWhileReadEndsTheWalk) {
  fault_injecting_filesystem faulty(sorted_);
  // The last value picks the second read of a's listing. The first read, in the constructor, gives
  // b; the second comes only when b has been walked and the parent's listing is taken up again.
  faulty.inject(
      {fs_operation::directory_next, std::make_error_code(std::errc::io_error), at("a"), 2});
  std::error_code ec;
  recursive_directory_iterator it(faulty, at("a"), ec);
  ASSERT_FALSE(ec);
  ++it;  // into b
  EXPECT_EQ(it->path, at("a/b/y"));
  ++it;  // b is done; the parent's listing fails
  EXPECT_EQ(ec, std::errc::io_error);
  EXPECT_TRUE(it.at_end());
}

TEST_F(RecursiveDirectoryIteratorTest, AnEntryWhoseStatusCannotBeReadEndsTheWalk) {
  fault_injecting_filesystem faulty(sorted_);
  // Unlike a directory that cannot be opened, an entry without a status is not skipped: the
  // entries before c are yielded, then the walk is over.
  faulty.inject({fs_operation::symlink_status, std::make_error_code(std::errc::io_error),
                 at("a/c")});
  std::error_code ec;
  EXPECT_THAT(walk(faulty, "a", ec), ElementsAre("b", "b/y"));
  EXPECT_EQ(ec, std::errc::io_error);
}

TEST_F(RecursiveDirectoryIteratorTest, CopiesShareOneWalk) {
  std::error_code ec;
  recursive_directory_iterator it(sorted_, at("a"), ec);
  recursive_directory_iterator copy = it;
  ++it;  // enters b, which both copies were on
  // Only it was advanced, yet the copy stands on y too, since the position belongs to the shared
  // walk and not to the single iterator.
  EXPECT_EQ(copy->path, at("a/b/y"));
  EXPECT_EQ(copy, it);
  // The copy must not enter b a second time (nor try to enter the file it now stands on).
  ++copy;
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(it->path, at("a/c"));
  while (!copy.at_end()) ++copy;
  EXPECT_FALSE(ec);
  // The end of the walk is the end for every copy.
  EXPECT_TRUE(it.at_end());
  EXPECT_EQ(it, recursive_directory_iterator());
}

TEST_F(RecursiveDirectoryIteratorTest, AFailedStepEndsTheWalkForEveryCopy) {
  fault_injecting_filesystem faulty(sorted_);
  faulty.inject({fs_operation::symlink_status, std::make_error_code(std::errc::io_error),
                 at("a/c")});
  std::error_code ec;
  recursive_directory_iterator it(faulty, at("a"), ec);
  // Taken before the failure, so that the end has to reach a copy which was not itself
  // incremented.
  recursive_directory_iterator copy = it;
  ++it;
  ++it;  // b is done; the status of c fails
  EXPECT_EQ(ec, std::errc::io_error);
  EXPECT_TRUE(it.at_end());
  EXPECT_TRUE(copy.at_end());
}

TEST_F(RecursiveDirectoryIteratorTest, WorksInARangeFor) {
  std::error_code ec;
  std::vector<path> seen;
  for (const directory_entry& entry : recursive_directory_iterator(sorted_, at("a/b"), ec)) {
    seen.push_back(entry.path);
  }
  EXPECT_THAT(seen, ElementsAre(at("a/b/y")));
}

}  // namespace
}  // namespace varnok::filesystem
