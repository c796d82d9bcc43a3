/*
 * Opens the toolkit's real folder chooser over the launcher's main window, accepts it in one round
 * and cancels it in the next. Each round waits for the chooser to appear, sends it a response,
 * then checks the paths handed to the callback and that the chooser has gone.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <filesystem>

#include "launcher/browser/FileDialog.h"
#include "launcher/browser/WebViewBrowser.h"
#include "tests/launcher/cef_ui/EngineFixture.h"
#include "tests/launcher/cef_ui/OpenChooser.h"

namespace client {
namespace {

using browser::FileDialog;

// The toolkit's own chooser over the launcher window, answered as a user would answer it.
class FileChooserWindowTest : public EngineFixture {
 protected:
  // Runs the UI thread until the main window exists, as it may not be there yet when
  // ShowMainWindow returns.
  browser::WebViewBrowser* mainView() {
    manager()->ShowMainWindow();
    EXPECT_TRUE(runUntil([&] { return manager()->GetMainWindow() != nullptr; }));
    return manager()->GetMainWindow()->GetWebViewForTesting();
  }
};

TEST_F(FileChooserWindowTest, AFolderChosenOrTheDialogCancelledAnswersOnce) {
  auto* view = mainView();
  ASSERT_TRUE(view);
  const std::string folder = home_.dir() + "/Games";
  std::filesystem::create_directories(folder);
  struct Answer {
    int calls = 0;
    std::vector<std::string> paths;
  };
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "chosen" : "cancelled");
    Answer answer;
    FileDialog::Request request;
    request.mode = FileDialog::Mode::OpenFolder;
    request.title = "Pick the game folder";
    request.defaultPath = folder;
    // The callback writes to `answer` by reference, so the round must not end normally before it
    // has run.
    FileDialog::run(*view, request, [&](int, std::vector<std::string> paths) {
      ++answer.calls;
      answer.paths = std::move(paths);
    });
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = openChooser(request.title)) != nullptr; }))
        << "no chooser with the page's title";
    if (accept) {
      ASSERT_TRUE(selectInChooser(dialog, folder));
    }
    gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(runUntil([&] { return answer.calls > 0; }));
    // The loop runs on for 100 ms after the first answer, so that a second one would arrive in
    // time to be counted.
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.paths, accept ? std::vector<std::string>{folder} : std::vector<std::string>{});
    EXPECT_EQ(openChooser(request.title), nullptr) << "the chooser stayed open";
  }
}

}  // namespace
}  // namespace client
