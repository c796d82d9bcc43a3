/*
 * Follows storage events from being raised to their result. Raising queues an event on the Work
 * port, dispatching it runs the registered handler, and the handler's completion call passes the
 * result to the callback given when raising. The handlers here complete inside the event, so one
 * dispatch makes the whole round trip. Registration is shared by the program, so the test clears
 * it at both ends.
 */
#include "launcher/xal/XalPlatformStorage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Answers every event at once: writes and clears succeed, reads give the stored text.
struct Answerer {
  // Static because the handlers are plain functions that ignore their context. It holds one value,
  // whatever the key.
  static inline std::string stored;
  static void write(void*, XalUserHandle, XalPlatformOperation op, const char*, std::size_t size,
                    const void* data) {
    // The length comes from size, since the data may contain NUL bytes.
    stored.assign(static_cast<const char*>(data), size);
    XalPlatformStorageWriteComplete(op, XalPlatformOperationResult_Success);
    EXPECT_EQ(XalPlatformStorageWriteComplete(op, XalPlatformOperationResult_Success),
              E_INVALIDARG)
        << "an event completes once";
  }
  static void read(void*, XalUserHandle, XalPlatformOperation op, const char*) {
    XalPlatformStorageReadComplete(op, XalPlatformOperationResult_Success, stored.size(),
                                   stored.data());
  }
  static void clear(void*, XalUserHandle, XalPlatformOperation op, const char*) {
    stored.clear();
    // Reports Failure although the text is gone, which shows that the callback receives the
    // handler's own result and not a fixed success.
    XalPlatformStorageClearComplete(op, XalPlatformOperationResult_Failure);
  }
};

TEST(XalPlatformStorageTest, EventsRunOnTheWorkPortAndCompleteOnce) {
  XTaskQueueHandle queue = nullptr;
  ASSERT_EQ(XTaskQueueCreate(XTaskQueueDispatchMode::Manual, XTaskQueueDispatchMode::Manual,
                             &queue),
            S_OK);
  xal::clearStorageHandlers();
  EXPECT_EQ(xal::raiseStorageRead("k", nullptr), E_UNEXPECTED) << "nothing registered";
  XalPlatformStorageEventHandlers handlers{&Answerer::write, &Answerer::read, &Answerer::clear,
                                           nullptr};
  ASSERT_EQ(XalPlatformStorageSetEventHandlers(queue, &handlers), S_OK);

  // An empty optional means the callback has not run, which no result value could express.
  std::optional<XalPlatformOperationResult> wrote;
  // The explicit length of 3 is needed: built from the literal alone, the string would end at the
  // NUL and be just "a".
  ASSERT_EQ(xal::raiseStorageWrite("k", std::string("a\0b", 3), [&](auto r) { wrote = r; }),
            S_OK);
  EXPECT_FALSE(wrote) << "raised, not yet run";
  EXPECT_TRUE(XTaskQueueDispatch(queue, XTaskQueuePort::Work, 0));
  EXPECT_EQ(wrote, XalPlatformOperationResult_Success);

  std::optional<std::string> read;
  ASSERT_EQ(xal::raiseStorageRead("k", [&](auto, std::string data) { read = data; }), S_OK);
  EXPECT_TRUE(XTaskQueueDispatch(queue, XTaskQueuePort::Work, 0));
  EXPECT_EQ(read, std::string("a\0b", 3));

  std::optional<XalPlatformOperationResult> cleared;
  ASSERT_EQ(xal::raiseStorageClear("k", [&](auto r) { cleared = r; }), S_OK);
  EXPECT_TRUE(XTaskQueueDispatch(queue, XTaskQueuePort::Work, 0));
  EXPECT_EQ(cleared, XalPlatformOperationResult_Failure);

  // The handlers are dropped before the queue they were registered with is closed.
  xal::clearStorageHandlers();
  XTaskQueueCloseHandle(queue);
}

}  // namespace
