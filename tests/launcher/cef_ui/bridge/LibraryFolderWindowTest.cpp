#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "launcher/core/model/SystemInfo.h"
#include "tests/launcher/cef_ui/DesktopTool.h"
#include "tests/launcher/cef_ui/OpenChooser.h"
#include "tests/launcher/cef_ui/bridge/PageWindowFixture.h"

namespace client {
namespace {

constexpr char kChooserTitle[] = "Choose the library folder";

// The library folder of the Settings view, chosen as a new user would: a mouse click on
// "Choose…", the desktop's own folder chooser, the keyboard.
class LibraryFolderWindowTest : public PageWindowFixture {
 protected:
  void SetUp() override {
    for (const char* tool : {"xdotool", "import"}) {
      if (!haveDesktopTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    PageWindowFixture::SetUp();
  }

  // What the page's `expression` gives (a promise: once it settles), as text.
  std::string valueOf(const std::string& expression) {
    const std::string tag = "VALUE" + std::to_string(++asked_);
    return ask("Promise.resolve().then(() => " + expression + ").then(v => console.info('" + tag +
                   " ' + v));",
               tag);
  }

  // Shows the Settings view, clicks "Choose…" with the mouse and waits for the chooser; its
  // X window, or "" when none came.
  std::string pressChooseAndWaitForTheChooser() {
    std::istringstream at(valueOf(
        "(document.querySelector('[data-view=settings]').click(),"
        " document.getElementById('choose-library').scrollIntoView({block: 'center'}),"
        " new Promise(shown => requestAnimationFrame(() => requestAnimationFrame(shown))))"
        ".then(() => { const r = document.getElementById('choose-library').getBoundingClientRect();"
        " return Math.round(r.x + r.width / 2) + ' ' + Math.round(r.y + r.height / 2); })"));
    int x = 0, y = 0;
    if (!(at >> x >> y)) return "";
    GtkWidget* page = view()->widget();
    GtkWidget* window = gtk_widget_get_toplevel(page);
    int windowX = 0, windowY = 0;
    gtk_widget_translate_coordinates(page, window, x, y, &windowX, &windowY);
    if (!runDesktopTool({"xdotool", "mousemove", "--window", desktopWindowId(window),
                         std::to_string(windowX), std::to_string(windowY), "click", "1"})) {
      return "";
    }
    const auto found = runDesktopTool({"xdotool", "search", "--sync", "--onlyvisible", "--name",
                                       std::string("^") + kChooserTitle + "$"});
    if (!found) return "";
    std::istringstream first(*found);
    std::string chooser;
    first >> chooser;
    return chooser;
  }

  // Gives the chooser the keyboard and presses `keys` there, one xdotool command each.
  static void keysTo(const std::string& chooser,
                     const std::vector<std::vector<std::string>>& keys) {
    ASSERT_TRUE(runDesktopTool({"xdotool", "windowfocus", "--sync", chooser}));
    for (const auto& command : keys) {
      std::vector<std::string> full = {"xdotool"};
      full.insert(full.end(), command.begin(), command.end());
      ASSERT_TRUE(runDesktopTool(full)) << command.front();
    }
  }

  // Starts with `dir`, an existing folder, as the library (the launcher's first start sets one)
  // and waits for the Settings view to show it.
  void startWithLibrary(const std::string& dir) {
    std::filesystem::create_directories(dir);
    model::LauncherSettings::WriteAccess().get().productLibraryDir = dir;
    ASSERT_EQ(shownOnceItShows(dir).rfind(dir, 0), 0u);
  }

  // What the Settings view shows of the library folder ("folder | note | error"), once it shows
  // `dir` and "Choose…" is no longer busy; what it shows at the end of the wait otherwise.
  std::string shownOnceItShows(const std::string& dir) {
    std::string shown;
    runUntil(
        [&] {
          shown = valueOf(
              "['library-dir', 'library-choice'].map(id => document.getElementById(id).textContent)"
              ".concat(document.getElementById('choose-library').closest('.field')"
              ".querySelector('.error').textContent).join(' | ') +"
              " (document.getElementById('choose-library').disabled ? ' (busy)' : '')");
          return shown.rfind(dir + " |", 0) == 0 && shown.find("(busy)") == std::string::npos;
        },
        std::chrono::seconds(20));
    return shown;
  }

  int asked_ = 0;
};

TEST_F(LibraryFolderWindowTest, AFolderTypedIntoTheChooserIsStoredOrRefusedInWords) {
  const std::string current = home_.dir() + "/Games/Current";
  startWithLibrary(current);
  const std::string launcher = home_.dir() + "/Launcher";
  std::filesystem::create_directories(launcher);
  model::SystemInfo::WriteAccess().get().appDir = launcher;
  struct Case {
    std::string typed;
    std::string library;  // afterwards
    std::string error;
  };
  const Case cases[] = {
      {launcher + "/products", current, "The launcher cannot use that folder. Choose another one."},
      {home_.dir() + "/Games/Library", home_.dir() + "/Games/Library", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::filesystem::create_directories(c.typed);
    const std::string chooser = pressChooseAndWaitForTheChooser();
    ASSERT_FALSE(chooser.empty()) << "no chooser titled \"" << kChooserTitle << "\" appeared";
    EXPECT_EQ(runDesktopTool({"xdotool", "getwindowname", chooser}).value_or(""),
              std::string(kChooserTitle) + "\n");
    const std::string shot = home_.dir() + "/chooser.png";
    ASSERT_TRUE(takeScreenshot("root", shot)) << "the screen stayed one flat colour";
    std::ifstream file(shot, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n") << "the screenshot is not a PNG";

    keysTo(chooser, {{"key", "--clearmodifiers", "ctrl+l"},
                     {"type", "--delay", "20", c.typed},
                     {"key", "Return"}});
    EXPECT_EQ(shownOnceItShows(c.library), c.library + " |  | " + c.error);
    EXPECT_EQ(model::LauncherSettings::WriteAccess().peek().productLibraryDir, c.library);
  }
}

// The folder the open chooser titled as the page asks shows, or "" when there is none.
std::string chooserFolder() {
  std::string folder;
  if (GtkWidget* window = openChooser(kChooserTitle)) {
    if (gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(window))) {
      folder = current;
      g_free(current);
    }
  }
  return folder;
}

TEST_F(LibraryFolderWindowTest, WithNoFolderSetTheChooserOpensInARealFolderAndATypedPathAnswers) {
  ASSERT_TRUE(model::LauncherSettings::WriteAccess().peek().productLibraryDir.empty());
  const std::string chooser = pressChooseAndWaitForTheChooser();
  ASSERT_FALSE(chooser.empty()) << "no chooser titled \"" << kChooserTitle << "\" appeared";
  std::string opened;
  runUntil([&] { return !(opened = chooserFolder()).empty(); });
  EXPECT_TRUE(std::filesystem::is_directory(opened)) << "the chooser opened at \"" << opened << "\"";

  const std::string typed = home_.dir() + "/Games/First";
  std::filesystem::create_directories(typed);
  keysTo(chooser, {{"key", "--clearmodifiers", "ctrl+l"},
                   {"type", "--delay", "20", typed},
                   {"key", "Return"}});
  EXPECT_EQ(shownOnceItShows(typed), typed + " |  | ");
  EXPECT_EQ(model::LauncherSettings::WriteAccess().peek().productLibraryDir, typed);
}

TEST_F(LibraryFolderWindowTest, EscapeLeavesTheLibraryAsItWasAndSaysSo) {
  const std::string library = home_.dir() + "/Games/Current";
  startWithLibrary(library);
  const std::string chooser = pressChooseAndWaitForTheChooser();
  ASSERT_FALSE(chooser.empty()) << "no chooser titled \"" << kChooserTitle << "\" appeared";

  keysTo(chooser, {{"key", "Escape"}});
  EXPECT_EQ(shownOnceItShows(library),
            library + " | No folder chosen; the library folder stays as it was. | ");
  EXPECT_FALSE(runDesktopTool({"xdotool", "search", "--onlyvisible", "--name", kChooserTitle}))
      << "the chooser stayed open";
  EXPECT_EQ(model::LauncherSettings::WriteAccess().peek().productLibraryDir, library);
}

}  // namespace
}  // namespace client
