/*
 * Sends the launcher page's open_file_dialog message through ClientHandler without showing a
 * dialog. A replacement FileDialog runner records each request with its answer function, and the
 * test plays the user by calling that function. open() sends the message; close() answers the
 * newest dialog and returns what the page was sent back. Files live in a temporary tree, reached
 * through a filesystem that can be told to fail.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher/browser/FileDialog.h"
#include "launcher/browser/HeadlessBrowser.h"
#include "launcher/cef_ui/ClientHandler.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/QMRunFileDialogCallback.h"
#include "tests/common/filesystem/temp_tree.h"
#include "tests/launcher/cef_ui/LogCapture.h"
#include "tests/support/filesystem/fault_injecting_filesystem.h"

namespace client {
namespace {

using browser::FileDialog;
using browser::HeadlessBrowser;
using browser::ListValue;
using browser::ProcessMessage;
using browser::Value;
using varnok::filesystem::fault;
using varnok::filesystem::fs_operation;

constexpr char kIndex[] = "varnok://launcher/index.html";
const browser::MessageSender kLauncherPage{kIndex, true};

// A launcher page's handler whose dialogs are played by the test: each opened dialog is kept
// with its answer function until the test closes it.
class FileDialogTest : public varnok::filesystem::TempTreeTest {
 protected:
  void SetUp() override {
    TempTreeTest::SetUp();
    makeDirectory("home");
    makeDirectory("work");
    ::setenv("HOME", native("home").c_str(), 1);
    // HOME already points into the tree here, so whatever reads it from the context's creation on
    // sees the test's home.
    context_ = std::make_shared<MainContext>(LauncherCore{}, faulty_);
    context_->SetWorkDirectory(at("work"));
    context_->InitializeWithoutEngineForTesting();
    // The runner is static state and this lambda captures the fixture, so TearDown has to put the
    // previous one back before the fixture dies.
    previous_ = FileDialog::setRunnerForTesting(
        [this](browser::Browser&, const FileDialog::Request& request, FileDialog::Done done) {
          requests_.push_back(request);
          dialogs_.push_back(std::move(done));
        });
  }
  void TearDown() override {
    FileDialog::setRunnerForTesting(previous_);
    // Restored after every test, as the limit is static too and a lowered one would make later
    // reads fail.
    QMRunFileDialogCallback::setReadLimitForTesting(QMRunFileDialogCallback::kReadLimit);
    context_.reset();
    TempTreeTest::TearDown();
  }

  // The message's arguments go by position: mode, title, default path, filters, selected filter,
  // read flag.
  void open(int mode, const std::string& defaultPath, bool read = false,
            ListValue filters = {}, int selected = 0) {
    ASSERT_TRUE(handler_.OnProcessMessageReceived(
        browser_, kLauncherPage,
        ProcessMessage{"open_file_dialog",
                       {mode, "Pick", defaultPath, std::move(filters), selected, read}}));
  }
  // Closes the last dialog and waits for the page's answer; its arguments.
  ListValue close(int selectedFilter, std::vector<std::string> paths) {
    // Counted before the dialog is answered, so that an answer left from an earlier round isn't
    // taken for this one.
    const std::size_t before = browser_.sentMessages().size();
    dialogs_.back()(selectedFilter, std::move(paths));
    EXPECT_TRUE(browser_.waitForMessages(before + 1, std::chrono::seconds(30)));
    const ProcessMessage answer = browser_.sentMessages().back();
    EXPECT_EQ(answer.name, "open_file_dialog_callback");
    return answer.args;
  }
  // The paths form: filter index, false, then a nested list of paths, which is empty for a
  // cancelled dialog. The read form has true in second place, followed by the path and the bytes.
  static ListValue pathsAnswer(int filter, std::vector<std::string> paths) {
    return {filter, false, ListValue(paths.begin(), paths.end())};
  }

  // Declaration order matters: real_ goes into faulty_'s constructor and handler_ into browser_'s,
  // so each must come before the member built from it.
  varnok::filesystem::posix_filesystem real_;
  varnok::filesystem::fault_injecting_filesystem faulty_{real_};
  std::shared_ptr<MainContext> context_;
  ClientHandler handler_{nullptr, kIndex, RootWindowKind::Launcher};
  HeadlessBrowser browser_{handler_, kIndex};
  FileDialog::Runner previous_;
  std::vector<FileDialog::Request> requests_;
  std::vector<FileDialog::Done> dialogs_;
};

TEST_F(FileDialogTest, TheDefaultPathsDirectoryIsCreatedOnlyInsideHomeOrTheWorkDirectory) {
  makeDirectory("elsewhere-root");
  struct Case {
    int mode;
    std::string defaultPath;
    std::string created;  // relative to the tree; empty: nothing
    std::string notCreated;
  };
  // Modes 0 and 3 name a file, so its parent is created; mode 2 names a folder, which is created
  // itself. A bare file name creates nothing. The last path begins with home but resolves to
  // elsewhere2 beside it, so comparing the unresolved text would wrongly accept it.
  const Case cases[] = {
      {0, native("home/Games/saves/world.dat"), "home/Games/saves", "home/Games/saves/world.dat"},
      {2, native("home/Games/folder"), "home/Games/folder", ""},
      {0, "world.dat", "", "world.dat"},
      {0, "/world.dat", "", ""},
      {3, native("work/exports/a.json"), "work/exports", "work/exports/a.json"},
      {0, native("elsewhere/y.dat"), "", "elsewhere"},
      {0, native("home/../elsewhere2/y.dat"), "", "elsewhere2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaultPath);
    // Emptied each round, since the checks below expect exactly one request and read the first.
    requests_.clear();
    inTree([&] { open(c.mode, c.defaultPath); });
    if (!c.created.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(native(c.created)));
    }
    if (!c.notCreated.empty()) {
      EXPECT_FALSE(present(c.notCreated));
    }
    // The dialog opens in every case, with the default path as received.
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].defaultPath, c.defaultPath);
    EXPECT_EQ(static_cast<int>(requests_[0].mode), c.mode);
  }
}

TEST_F(FileDialogTest, ALinkOutOfHomeCreatesNothing) {
  makeDirectory("outside");
  makeLink(native("outside"), "home/link");
  // By its text this path is inside home, and it has no dots to resolve; only following the link
  // shows that `new` would land in outside.
  open(0, native("home/link/new/world.dat"));
  EXPECT_FALSE(present("outside/new"));
  EXPECT_EQ(requests_.size(), 1u);
}

TEST_F(FileDialogTest, ACreationFailureIsLoggedAndTheDialogStillOpens) {
  LogCapture log;
  // home/saves doesn't exist yet, so opening the dialog has to attempt the creation that fails
  // here.
  faulty_.inject({fs_operation::create_directory, std::make_error_code(std::errc::permission_denied)});
  open(0, native("home/saves/world.dat"));
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_TRUE(log.has("Couldn't create directory"));
}

TEST_F(FileDialogTest, ReadModeAnswersWithTheFilesBytes) {
  // The length is given because the content starts with a zero byte, at which a plain C string
  // would end.
  makeFile("home/bytes.bin", std::string("\x00\xff\x01", 3));
  makeFile("home/empty.bin", "");
  for (const char* name : {"home/bytes.bin", "home/empty.bin"}) {
    SCOPED_TRACE(name);
    open(0, "", true);
    const std::string content = contentOf(name);
    // An empty file still gets the read form, with zero bytes, which keeps it distinct from a
    // cancelled dialog.
    EXPECT_EQ(close(1, {native(name)}),
              (ListValue{1, true, native(name), browser::BinaryValue{{content.begin(), content.end()}}}));
  }
}

TEST_F(FileDialogTest, AnUnreadableFileAnswersAsCancelledWithTwoErrorRecords) {
  makeFile("home/big.bin", std::string(100, 'x'));
  makeFile("home/locked.bin", "x");
  // Three different failures follow: big.bin is 100 bytes, one over this limit, gone.bin was never
  // made, and opening locked.bin is refused by the injected fault.
  QMRunFileDialogCallback::setReadLimitForTesting(99);
  faulty_.inject({fs_operation::open_file, std::make_error_code(std::errc::permission_denied),
                  at("home/locked.bin")});
  for (const std::string& file : {native("home/big.bin"), native("home/gone.bin"),
                                  native("home/locked.bin")}) {
    SCOPED_TRACE(file);
    // A fresh capture for each file, so the count below starts from zero.
    LogCapture log;
    open(0, "", true);
    // The filter index survives the failure, though the rest is the paths form with nothing in it.
    EXPECT_EQ(close(2, {file}), pathsAnswer(2, {}));
    std::size_t errors = 0;
    for (const auto& record : log.records()) {
      if (record.find("Couldn't read file") != std::string::npos) ++errors;
    }
    EXPECT_EQ(errors, 2u);
  }
}

TEST_F(FileDialogTest, PathAnswers) {
  // Cancelled, in read mode too.
  open(0, "", true);
  EXPECT_EQ(close(0, {}), pathsAnswer(0, {}));
  // Several files keep the dialog's order; the filter is the one in force at close.
  open(1, "", false, {".png", "Images|.png;.jpg"}, 0);
  EXPECT_EQ(close(1, {"/b/z.png", "/a/y.png"}), pathsAnswer(1, {"/b/z.png", "/a/y.png"}));
  // Mode 0 without read answers the path, never the contents; paths come back normalised.
  makeFile("home/file.txt", "text");
  open(0, "");
  EXPECT_EQ(close(0, {native("home") + "//./file.txt"}), pathsAnswer(0, {native("home/file.txt")}));
  // Read mode with several paths answers the paths form.
  open(0, "", true);
  // The test creates neither file, so this answer can't come from reading them.
  EXPECT_EQ(close(0, {"/a", "/b"}), pathsAnswer(0, {"/a", "/b"}));
}

TEST_F(FileDialogTest, AnUnknownModeOpensNothing) {
  // Sent directly because open() asserts that the message was handled, and here it must be
  // refused.
  EXPECT_FALSE(handler_.OnProcessMessageReceived(
      browser_, kLauncherPage, ProcessMessage{"open_file_dialog", {7, "t", "", ListValue{}, 0, false}}));
  EXPECT_TRUE(requests_.empty());
}

TEST(FileDialogFilterTest, FiltersMapToPatternsAndTypes) {
  struct Case {
    std::string filter;
    FileDialog::Filter expected;
  };
  // Without a bar the whole filter is also its name; with one, the name stands before it and the
  // entries after it, split at semicolons. ".dat" becomes the pattern "*.dat", while an entry with
  // a slash is kept as a MIME type. The trailing semicolon in the last case adds no empty entry.
  const Case cases[] = {
      {".json", {".json", {"*.json"}, {}}},
      {"image/*", {"image/*", {}, {"image/*"}}},
      {"Saves|.dat;.nbt", {"Saves", {"*.dat", "*.nbt"}, {}}},
      {"Mixed|.txt;text/plain;", {"Mixed", {"*.txt"}, {"text/plain"}}},
  };
  for (const Case& c : cases) {
    const FileDialog::Filter got = FileDialog::parseFilter(c.filter);
    EXPECT_EQ(got.name, c.expected.name) << c.filter;
    EXPECT_EQ(got.patterns, c.expected.patterns) << c.filter;
    EXPECT_EQ(got.mimeTypes, c.expected.mimeTypes) << c.filter;
  }
}

}  // namespace
}  // namespace client
