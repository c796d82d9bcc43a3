/*
 * Tests the filesystem wrapper that other tests use to provoke errors. Faults are planned with
 * inject() for an operation, optionally limited to one path and to one of its calls; calls that no
 * fault matches go on to the real temporary tree underneath. The tests also check the call
 * counters and the state of handles and listings after a failure.
 */
#include "tests/support/filesystem/fault_injecting_filesystem.h"

#include <gtest/gtest.h>

#include "tests/common/filesystem/temp_tree.h"

namespace varnok::filesystem {
namespace {

class FaultInjectingFilesystemTest : public TempTreeTest {
 protected:
  fault_injecting_filesystem faulty_{fs_};
  const std::error_code busy_ = std::make_error_code(std::errc::device_or_resource_busy);
};

TEST_F(FaultInjectingFilesystemTest, FailsOnlyTheNthMatchingCallOnThePathChosen) {
  makeFile("target");
  makeFile("other");
  // The 2 selects the second exists() call on "target": the first succeeds, the second fails with
  // `busy_`, the third succeeds again.
  faulty_.inject({fs_operation::exists, busy_, at("target"), 2});
  std::error_code ec;
  EXPECT_TRUE(faulty_.exists(at("other"), ec));  // another path does not count
  EXPECT_TRUE(faulty_.exists(at("target"), ec));
  EXPECT_FALSE(faulty_.exists(at("target"), ec));
  EXPECT_EQ(ec, busy_);
  EXPECT_TRUE(faulty_.exists(at("target"), ec));
  EXPECT_FALSE(ec);
  // Failed calls count too: one on "other" plus three on "target" make 4.
  EXPECT_EQ(faulty_.calls(fs_operation::exists), 4u);
  EXPECT_EQ(faulty_.calls(fs_operation::exists, at("target")), 3u);

  // Without a path the fault also reaches "other", which the first one left alone.
  faulty_.inject({fs_operation::exists, busy_});
  EXPECT_FALSE(faulty_.exists(at("other"), ec));
  faulty_.clear_faults();
  EXPECT_TRUE(faulty_.exists(at("other"), ec));
}

// write() and close_file() receive no path, so the wrapper must remember which file each handle
// was opened on.
TEST_F(FaultInjectingFilesystemTest, StreamFaultsFollowTheFileAHandleWasOpenedOn) {
  faulty_.inject({fs_operation::write, busy_, at("chosen")});
  std::error_code ec;
  file_handle chosen = faulty_.open_file(at("chosen"), "wb", ec);
  file_handle other = faulty_.open_file(at("other"), "wb", ec);
  ASSERT_NE(chosen, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(faulty_.write(other, "x", 1, ec));
  EXPECT_FALSE(faulty_.write(chosen, "x", 1, ec));
  EXPECT_EQ(ec, busy_);

  // A failed close still closes the stream.
  faulty_.inject({fs_operation::close_file, busy_, at("chosen")});
  EXPECT_FALSE(faulty_.close_file(chosen, ec));
  EXPECT_EQ(ec, busy_);
  EXPECT_EQ(chosen, nullptr);
  EXPECT_TRUE(faulty_.close_file(other, ec));
  EXPECT_EQ(contentOf("other"), "x");
  // Opening created the file, but the failed write put nothing into it.
  EXPECT_EQ(contentOf("chosen"), "");
}

TEST_F(FaultInjectingFilesystemTest, AFailedOpenDirectoryStillGivesAListingAtItsEnd) {
  makeDirectory("dir");
  faulty_.inject({fs_operation::open_directory, busy_, at("dir")});
  std::error_code ec;
  auto listing = faulty_.open_directory(at("dir"), ec);
  EXPECT_EQ(ec, busy_);
  // Callers can loop over the listing without a null check even after an error.
  ASSERT_NE(listing, nullptr);
  EXPECT_TRUE(listing->at_end());
}

}  // namespace
}  // namespace varnok::filesystem
