#include <gtest/gtest.h>

#include <future>

#include "launcher/browser/ResourceManager.h"
#include "launcher/cef_ui/PackagedUiProvider.h"
#include "launcher/cef_ui/PackedUiArchive.h"
#include "launcher/webui/PackedUi.h"
#include "tests/common/filesystem/temp_tree.h"
#include "tests/launcher/cef_ui/LogCapture.h"

namespace {

using browser::ResourceResponse;

class PackagedUiProviderTest : public varnok::filesystem::TempTreeTest {
 protected:
  void SetUp() override {
    TempTreeTest::SetUp();
    useBytes(webui::packedUi().data, webui::packedUi().size);
  }
  void TearDown() override {
    // Put back here as well as in SetUp, so the broken archive of one test isn't left behind for
    // other code in the same process.
    useBytes(webui::packedUi().data, webui::packedUi().size);
    TempTreeTest::TearDown();
  }
  // Starts over with other archive bytes, after any load in flight has ended.
  static void useBytes(const void* data, std::size_t size) {
    waitForLoad();
    client::PackedUiArchive::setBytesForTesting(data, size);
  }
  static void waitForLoad() {
    std::promise<void> done;
    // The argument is ignored because a failed load must end the wait too: after the broken
    // archive test, TearDown comes through here before it restores the good bytes.
    client::PackedUiArchive::whenLoaded([&](auto) { done.set_value(); });
    done.get_future().wait();
  }
  // Serves `url` through a manager with the provider, waiting for the answer.
  std::optional<ResourceResponse> serve(browser::ResourceManager& manager, const std::string& url) {
    // This blocks the calling thread without running an event loop, so the answer has to come
    // during handle or from another thread.
    std::promise<std::optional<ResourceResponse>> answer;
    manager.handle(url, [&](std::optional<ResourceResponse> r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  }
};

TEST_F(PackagedUiProviderTest, PagesAreServedFromTheArchiveWithTheirTypes) {
  browser::ResourceManager manager;
  manager.AddProvider(std::make_unique<PackagedUiProvider>("varnok://", fs_), 50, "local_launcher_ui");
  // The log.html row shows that the query plays no part in finding the entry: "?token=42" still
  // gives the page as text/html.
  const std::pair<const char*, const char*> cases[] = {
      {"varnok://launcher/index.html", "text/html"},
      {"varnok://launcher/log.html?token=42", "text/html"},
      {"varnok://launcher/style.css", "text/css"},
      {"varnok://launcher/main.js", "text/javascript"},
  };
  for (const auto& [url, type] : cases) {
    const auto response = serve(manager, url);
    ASSERT_TRUE(response) << url;
    EXPECT_EQ(response->status, 200) << url;
    EXPECT_EQ(response->mimeType, type) << url;
    EXPECT_FALSE(response->body->empty()) << url;
  }
  EXPECT_NE(serve(manager, "varnok://launcher/index.html")->body->find("Quillmere Launcher"),
            std::string::npos);
}

TEST_F(PackagedUiProviderTest, UnknownFilesAndForeignUrlsAreNotFound) {
  browser::ResourceManager manager;
  manager.AddProvider(std::make_unique<PackagedUiProvider>("varnok://", fs_), 50, "local_launcher_ui");
  // An entry that doesn't exist, a bare directory, and a foreign scheme whose path would name a
  // real entry. Each must get a 404 response, not an empty answer.
  for (const char* url : {"varnok://launcher/missing.js", "varnok://launcher/", "https://x/launcher/index.html"}) {
    const auto response = serve(manager, url);
    ASSERT_TRUE(response) << url;
    EXPECT_EQ(response->status, 404) << url;
  }
}

TEST_F(PackagedUiProviderTest, RequestsDuringTheLoadAreAnsweredInArrivalOrder) {
  // The bytes are the same as before; setting them again makes the archive start over, so the
  // requests below can arrive before it is loaded.
  useBytes(webui::packedUi().data, webui::packedUi().size);
  browser::ResourceManager manager;
  manager.AddProvider(std::make_unique<PackagedUiProvider>("varnok://", fs_), 50, "local_launcher_ui");
  std::mutex mutex;
  std::vector<std::string> answered;
  std::promise<void> both;
  for (const char* url : {"varnok://launcher/index.html", "varnok://launcher/main.js"}) {
    // `url` is copied because the loop moves on before the callback may run. The rest is captured
    // by reference and outlives the callbacks through the wait below.
    manager.handle(url, [&, url](std::optional<ResourceResponse> r) {
      bool last = false;
      {
        std::lock_guard lock(mutex);
        answered.push_back(std::string(url) + (r && r->status == 200 ? " ok" : " failed"));
        // Decided under the lock, so exactly one callback sees the size reach 2. Setting the
        // promise twice would throw.
        last = answered.size() == 2;
      }
      // Set outside the lock: once the test wakes it destroys the mutex.
      if (last) both.set_value();
    });
  }
  both.get_future().wait();
  EXPECT_EQ(answered, (std::vector<std::string>{"varnok://launcher/index.html ok",
                                                "varnok://launcher/main.js ok"}));
}

TEST_F(PackagedUiProviderTest, ABrokenArchiveServesNothingAndIsReported) {
  static const char broken[] = "definitely not a zip archive";
  // sizeof counts the closing zero too, so the archive gets 29 bytes: not empty, yet not an
  // archive.
  useBytes(broken, sizeof broken);
  LogCapture log;
  browser::ResourceManager manager;
  manager.AddProvider(std::make_unique<PackagedUiProvider>("varnok://", fs_), 50, "local_launcher_ui");
  EXPECT_EQ(serve(manager, "varnok://launcher/index.html")->status, 404);
  EXPECT_TRUE(log.has("Couldn't load packaged UI! Archive is empty or not an archive."));
  PackagedUiProvider extraction("varnok://", fs_);
  // The request above was answered, so the load has already failed here. That gives
  // CANT_COPY_FILE, whereas an entry missing from a good archive gives CANT_ACCESS_FILE.
  const auto error = extraction.extractFile("launcher/index.html", at("out.html"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error, model::LaunchErrors::CANT_COPY_FILE);
  EXPECT_NE(error->toString().find("UI isn't available yet."), std::string::npos);
}

TEST_F(PackagedUiProviderTest, ExtractionCopiesOneEntryOrSaysWhyNot) {
  PackagedUiProvider extraction("varnok://", fs_);
  // extractFile returns its result directly, so the load is finished first; otherwise the outcome
  // would depend on timing.
  waitForLoad();
  EXPECT_FALSE(extraction.extractFile("launcher/style.css", at("style.css")));
  EXPECT_NE(contentOf("style.css").find("background"), std::string::npos);

  const auto unknown = extraction.extractFile("launcher/none.css", at("none.css"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->error, model::LaunchErrors::CANT_ACCESS_FILE);
  // A failed extraction must not leave an empty target file behind.
  EXPECT_FALSE(present("none.css"));

  // The entry exists but the target's directory doesn't. Extraction reports this and doesn't
  // create the directory.
  const auto noDirectory = extraction.extractFile("launcher/style.css", at("missing/style.css"));
  ASSERT_TRUE(noDirectory);
  EXPECT_EQ(noDirectory->error, model::LaunchErrors::CANT_ACCESS_FILE);
  EXPECT_FALSE(present("missing"));
}

}  // namespace
