#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"

namespace varnok::net {
namespace {

// The table is process-wide state, so each case runs in a child process that starts with the
// table not loaded; the child exits 0 when every check held and prints the first that failed.
class CurlApiTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

#define CHILD_CHECK(condition)                               \
  do {                                                       \
    if (!(condition)) {                                      \
      std::cerr << "check failed: " #condition << std::endl; \
      std::_Exit(1);                                         \
    }                                                        \
  } while (false)

void checkNotLoadedWrappers() {
  CHILD_CHECK(!CurlApi::isLoaded());
  CHILD_CHECK(CurlApi::curl_easy_init() == nullptr);
  CHILD_CHECK(CurlApi::curl_easy_setopt(nullptr, CURLOPT_URL, "http://127.0.0.1/") ==
              CURLE_FAILED_INIT);
  CHILD_CHECK(CurlApi::curl_easy_setopt_large(nullptr, CURLOPT_RESUME_FROM_LARGE, 1) ==
              CURLE_FAILED_INIT);
  CHILD_CHECK(CurlApi::curl_multi_init() == nullptr);
  CHILD_CHECK(CurlApi::curl_multi_cleanup(nullptr) == CURLM_BAD_HANDLE);
  int running = 7;
  CHILD_CHECK(CurlApi::curl_multi_perform(nullptr, &running) == CURLM_BAD_HANDLE);
  CHILD_CHECK(running == 0);
  int numfds = 7;
  CHILD_CHECK(CurlApi::curl_multi_wait(nullptr, nullptr, 0, 10, &numfds) == CURLM_BAD_HANDLE);
  CHILD_CHECK(numfds == -1);
  int left = 7;
  CHILD_CHECK(CurlApi::curl_multi_info_read(nullptr, &left) == nullptr);
  CHILD_CHECK(left == 0);
  CHILD_CHECK(CurlApi::curl_slist_append(nullptr, "A:b") == nullptr);
  CHILD_CHECK(CurlApi::curl_version_info(CURLVERSION_NOW) == nullptr);
}

TEST_F(CurlApiTest, WrappersFailHarmlesslyBeforeLoading) {
  EXPECT_EXIT(
      {
        checkNotLoadedWrappers();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CurlApiTest, SecondLoadKeepsTheFirst) {
  EXPECT_EXIT(
      {
        CHILD_CHECK(CurlApi::load());
        CHILD_CHECK(CurlApi::load());
        const curl_version_info_data* info = CurlApi::curl_version_info(CURLVERSION_NOW);
        CHILD_CHECK(info != nullptr && info->version_num >= 0x075500);
        CURL* easy = CurlApi::curl_easy_init();
        CHILD_CHECK(easy != nullptr);
        CHILD_CHECK(CurlApi::curl_easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1/") == CURLE_OK);
        CurlApi::curl_easy_cleanup(easy);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CurlApiTest, WrappersFailAgainAfterExitCleanup) {
  EXPECT_EXIT(
      {
        CHILD_CHECK(CurlApi::load());
        CurlApi::cleanupAtExit();
        checkNotLoadedWrappers();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Start-up's "Fatal Error" ending rests on load() answering false when there is no libcurl.
TEST_F(CurlApiTest, MissingLibraryFailsToLoad) {
  EXPECT_EXIT(
      {
        CurlApi::setLibraryNameForTesting("libquill-no-such-curl.so.4");
        CHILD_CHECK(!CurlApi::load());
        checkNotLoadedWrappers();
        CurlApi::setLibraryNameForTesting("libcurl.so.4");
        CHILD_CHECK(CurlApi::load());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A library older than the one whose options the queue sets is refused like a missing one, so
// that start-up ends with its fatal networking message instead of running unrestricted.
TEST_F(CurlApiTest, TooOldLibraryFailsToLoad) {
  EXPECT_EXIT(
      {
        CurlApi::setRequiredVersionForTesting(0xFFFFFF);
        CHILD_CHECK(!CurlApi::load());
        checkNotLoadedWrappers();
        CurlApi::setRequiredVersionForTesting(CurlApi::kRequiredVersion);
        CHILD_CHECK(CurlApi::load());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A queue made without libcurl cannot run transfers: it refuses requests at once as Aborted,
// calling finalize once on the caller's thread.
TEST_F(CurlApiTest, QueueWithoutLibraryRefusesRequests) {
  EXPECT_EXIT(
      {
        struct Counting : NetHandler {
          FinishAction finalize(NetRequest*) override {
            ++calls;
            thread = std::this_thread::get_id();
            return FinishAction::retry;
          }
          int calls = 0;
          std::thread::id thread;
        };
        auto handler = std::make_shared<Counting>();
        {
          NetQueue queue;
          auto request = std::make_shared<NetRequest>("http://127.0.0.1:9/");
          request->setHandler(handler);
          auto done = request->getFuture();
          queue.enqueue(request);
          CHILD_CHECK(done.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
          CHILD_CHECK(request->error.result == NetResult::Aborted);
        }
        CHILD_CHECK(handler->calls == 1);
        CHILD_CHECK(handler->thread == std::this_thread::get_id());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace varnok::net
