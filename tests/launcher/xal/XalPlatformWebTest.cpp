/*
 * Checks the life of show-URL operations. Raising one queues an event on the Work port, the
 * handler receives the operation, and a later completion call passes result and URL to the
 * callback given when raising. The handler here only notes the operations, which leaves the test
 * free to abandon one and complete the other by hand.
 */
#include "launcher/xal/XalPlatformWeb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Shown {
  // Static because the handler is a plain function registered with a null context. The test needs
  // it empty at the start.
  static inline std::vector<XalPlatformOperation> operations;
  static void handler(void*, XalUserHandle, XalPlatformOperation operation, const char*,
                      const char*, XalShowUrlType) {
    operations.push_back(operation);
  }
};

TEST(XalPlatformWebTest, EachOperationCompletesOnceAndAnAbandonedOneAnswersAnError) {
  XTaskQueueHandle queue = nullptr;
  ASSERT_EQ(XTaskQueueCreate(XTaskQueueDispatchMode::Manual, XTaskQueueDispatchMode::Manual,
                             &queue),
            S_OK);
  ASSERT_EQ(XalPlatformWebSetEventHandler(queue, nullptr, &Shown::handler), S_OK);
  std::vector<std::pair<XalPlatformOperationResult, std::string>> done;
  // Both operations share this callback, so a result for the abandoned one would show up in the
  // same list.
  const auto record = [&](XalPlatformOperationResult result, std::string url) {
    done.emplace_back(result, std::move(url));
  };
  XalPlatformOperation kept = nullptr;
  XalPlatformOperation abandoned = nullptr;
  ASSERT_EQ(xal::detail::raiseShowUrl("http://s/", "http://f/", XalShowUrlType_Normal, record,
                                      &kept),
            S_OK);
  ASSERT_EQ(xal::detail::raiseShowUrl("http://s/", "http://f/", XalShowUrlType_Normal, record,
                                      &abandoned),
            S_OK);
  EXPECT_TRUE(Shown::operations.empty()) << "events wait for the work port";
  while (XTaskQueueDispatch(queue, XTaskQueuePort::Work, 0)) {
  }
  // The handler gets the very handles that raising gave out, in the order they were raised.
  EXPECT_EQ(Shown::operations, (std::vector<XalPlatformOperation>{kept, abandoned}));

  xal::detail::abandonShowUrl(abandoned);
  EXPECT_EQ(XalPlatformWebShowUrlComplete(abandoned, XalPlatformOperationResult_Success, "x"),
            E_INVALIDARG);
  EXPECT_EQ(XalPlatformWebShowUrlComplete(kept, XalPlatformOperationResult_Canceled, "ignored"),
            S_OK);
  EXPECT_EQ(XalPlatformWebShowUrlComplete(kept, XalPlatformOperationResult_Success, "again"),
            E_INVALIDARG);
  // Three completion attempts leave one entry, because the abandoned operation and the second try
  // on the kept one are refused. A canceled result drops its URL, so "ignored" arrives as "".
  const std::vector<std::pair<XalPlatformOperationResult, std::string>> expected = {
      {XalPlatformOperationResult_Canceled, ""}};
  EXPECT_EQ(done, expected);

  xal::detail::clearWebHandler();
  // With no handler registered, raising returns the error directly.
  EXPECT_EQ(xal::detail::raiseShowUrl("a", "b", XalShowUrlType_Normal, record, nullptr),
            E_UNEXPECTED);
  XTaskQueueCloseHandle(queue);
}

}  // namespace
