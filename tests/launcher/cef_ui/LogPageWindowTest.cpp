#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/launcher/cef_ui/AxeCheck.h"
#include "tests/launcher/cef_ui/DesktopTool.h"
#include "tests/launcher/cef_ui/LogWindowFixture.h"
#include "tests/launcher/cef_ui/PageScript.h"

namespace client {
namespace {

using Level = LogEntry::Level;
using Source = LogEntry::Source;
using Batch = std::vector<LogEntry>;

constexpr unsigned int kGame = 7;
constexpr int kKeptLines = 10'000;
// The page's lines, in order, and its newest line's message.
constexpr char kLines[] = "[...document.querySelectorAll('#log [role=listitem]')]";
constexpr char kLastMessage[] =
    "document.querySelector('#log > :last-child > :last-child')?.lastChild?.data";

// Today at hh:mm:ss local time, in ticks: the page shows the time of day, and an hour before
// noon reads the same on a 12- and a 24-hour clock.
std::int64_t ticksAt(int hour, int minute, int second) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local)) * 10'000'000 + 6'780'000;
}

Batch numbered(const std::string& prefix, int first, int count) {
  Batch batch;
  for (int i = first; i < first + count; ++i) {
    batch.emplace_back(Source::Game, Level::Info, "world", "Render thread",
                       prefix + " " + std::to_string(i), ticksAt(9, 0, 0));
  }
  return batch;
}

// The log page of a running test game's log window, read back from its DOM.
class LogPageWindowTest : public LogWindowFixture {
 protected:
  void SetUp() override {
    LogWindowFixture::SetUp();
    if (IsSkipped()) return;
    // The folder "Open log folder" opens.
    context_->SetWorkDirectory(varnok::filesystem::path(home_.dir()));
    view_ = openLogWindow(kGame);
    ASSERT_TRUE(view_);
    ASSERT_TRUE(runUntil([&] { return game_->consumer(kGame) != nullptr; }))
        << "the page never registered for its game";
  }

  // Hands `batches` to the log window from the game's own log thread, one after another.
  void deliver(const std::vector<Batch>& batches) {
    auto consumer = game_->consumer(kGame);
    ASSERT_TRUE(consumer);
    std::thread([&] {
      for (const auto& batch : batches) consumer->OnLogEntries(batch);
    }).join();
  }

  Json::Value page(const std::string& body) { return evaluateInPage(*view_, body); }

  // Per line from `from` on: its class, the texts of its time, level, thread and logger
  // (empty where the entry has none: every column is there) and the message, the line's own
  // text after them.
  Json::Value lines(int from = 0) {
    return page(
        "const f = (li, c) => li.querySelector('.' + c)?.textContent ?? null;"
        "return " + std::string(kLines) + ".slice(" + std::to_string(from) +
        ").map(li => [li.className, f(li, 'time'), f(li, 'level'), f(li, 'thread'),"
        " f(li, 'logger'), li.lastChild?.nodeType === Node.TEXT_NODE ? li.lastChild.data : null]);");
  }
  std::vector<std::string> messages() {
    std::vector<std::string> all;
    for (const auto& line : lines()) all.push_back(line[5].asString());
    return all;
  }
  // The message of the line at the top of the view.
  Json::Value topMessage() {
    return page("const l = document.getElementById('log'); const r = l.getBoundingClientRect();"
                "return document.elementFromPoint(r.left + r.width / 2, r.top + 2)"
                "?.closest('[role=listitem]')?.lastChild?.data ?? null;");
  }
  // The number of lines in the list.
  int lineCount() { return page("return " + std::string(kLines) + ".length;").asInt(); }
  // Waits until the page's last line shows `message`.
  bool waitForLast(const std::string& message) {
    const std::string quoted = Json::valueToQuotedString(message.c_str());
    return runUntil([&] {
      return page("return " + std::string(kLastMessage) + " === " + quoted + ";").asBool();
    });
  }
  // The list's scroll position, its visible height and its whole height.
  struct Scroll {
    double top, visible, whole;
    bool atEnd() const { return top + visible >= whole - 1; }
  };
  Scroll scroll() {
    const auto s = page("const l = document.getElementById('log');"
                        "return [l.scrollTop, l.clientHeight, l.scrollHeight];");
    return {s[0].asDouble(), s[1].asDouble(), s[2].asDouble()};
  }
  // Scrolls the list as the user would and waits for the page to see it.
  void scrollTo(const std::string& where) {
    page("const l = document.getElementById('log');"
         "const seen = new Promise(r => l.addEventListener('scroll', r, {once: true}));"
         "l.scrollTop = " + where + "; await seen; return true;");
  }

  browser::WebViewBrowser* view_ = nullptr;
};

TEST_F(LogPageWindowTest, EachEntryShowsItsFieldsInPlaceAndLinesAppearAsTheyCome) {
  struct Case {
    LogEntry entry;
    Json::Value shown;  // class, time, level, thread, logger, message
  };
  const auto row = [](const char* cls, const char* time, const char* level, Json::Value thread,
                      const char* logger, const char* message) {
    Json::Value v(Json::arrayValue);
    for (Json::Value part : {Json::Value(cls), Json::Value(time), Json::Value(level), thread,
                             Json::Value(logger), Json::Value(message)}) {
      v.append(part);
    }
    return v;
  };
  const std::vector<Case> first = {
      {{Source::Game, Level::Info, "world", "Render thread", "Loading world", ticksAt(10, 23, 45)},
       row("level-info", "10:23:45", "Info", "Render thread", "Game/world", "Loading world")},
      {{Source::Launcher, Level::Warn, "monitor", "Process Monitor", "<b>not markup</b>",
        ticksAt(10, 23, 46)},
       row("level-warn", "10:23:46", "Warn", "Process Monitor", "Launcher/monitor",
           "<b>not markup</b>")},
      {{Source::Game, Level::Error, "net", "", "Connection lost", ticksAt(10, 23, 47)},
       row("level-error", "10:23:47", "Error", "", "Game/net", "Connection lost")},
  };
  const std::vector<Case> second = {
      {{Source::Game, Level::Debug, "chunks", "Worker-1", "Saved 12 chunks", ticksAt(10, 59, 59)},
       row("level-debug", "10:59:59", "Debug", "Worker-1", "Game/chunks", "Saved 12 chunks")},
      {{Source::Game, Level::Fatal, "main", "main", "Out of memory", ticksAt(11, 0, 0)},
       row("level-fatal", "11:00:00", "Fatal", "main", "Game/main", "Out of memory")},
      {{Source::Game, static_cast<Level>(9), "main", "main", "odd level", ticksAt(11, 0, 1)},
       row("level-invalid", "11:00:01", "INVALID", "main", "Game/main", "odd level")},
  };
  const auto check = [&](const std::vector<Case>& cases, int from) {
    Batch batch;
    for (const auto& c : cases) batch.push_back(c.entry);
    deliver({batch});
    ASSERT_TRUE(waitForLast(cases.back().entry.message));
    const auto shown = lines();
    ASSERT_EQ(shown.size(), from + cases.size()) << shown.toStyledString();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].entry.message);
      Json::Value line = shown[static_cast<int>(from + i)];
      // The page shows the time of day in the user's own clock format; the test's clock reads
      // the same hours before noon.
      EXPECT_NE(line[1].asString().find(cases[i].shown[1].asString()), std::string::npos)
          << line[1].asString();
      line[1] = cases[i].shown[1];
      EXPECT_EQ(line, cases[i].shown);
    }
  };
  check(first, 0);
  // The second batch comes later and goes after the first.
  check(second, static_cast<int>(first.size()));

  // One line per entry at the window's smallest size and at full HD: each field's text, the
  // time of a 12-hour clock too, on one line inside its column.
  GtkWidget* window = gtk_widget_get_toplevel(view_->widget());
  for (const auto& [width, height] : {std::pair{1000, 600}, std::pair{1920, 1080}}) {
    gtk_window_resize(GTK_WINDOW(window), width, height);
    ASSERT_TRUE(runUntil([&] { return page("return innerWidth;").asInt() == width; })) << width;
    const auto broken = page(
        "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "const rows = n => { const r = document.createRange(); r.selectNodeContents(n);"
        " return r.getClientRects().length; };"
        "return " + std::string(kLines) + ".flatMap(li => [...li.childNodes]"
        " .filter(n => n.textContent && (rows(n) > 1 ||"
        "  (n.nodeType === Node.ELEMENT_NODE && n.scrollWidth > n.clientWidth)))"
        " .map(n => n.textContent));");
    EXPECT_EQ(broken.size(), 0u) << width << "x" << height << ": " << broken.toStyledString();
  }
}

// The page has no launcher method to open folders with here: the folder cannot be opened.
TEST_F(LogPageWindowTest, ALogFolderThatCannotBeOpenedIsNamedForOpeningByHand) {
  page("document.getElementById('open-folder').click(); return 1;");
  std::string shown;
  runUntil([&] {
    shown = page("return document.getElementById('log-message').textContent;").asString();
    return !shown.empty();
  });
  EXPECT_EQ(shown, "The log folder could not be opened here. Open " + home_.dir() + " by hand.");
}

TEST_F(LogPageWindowTest, TheViewFollowsTheEndUnlessTheUserScrolledUp) {
  // Many small batches in quick succession, as a busy game writes them.
  std::vector<Batch> batches;
  for (int i = 0; i < 100; ++i) batches.push_back(numbered("busy", i * 10, 10));
  deliver(batches);
  ASSERT_TRUE(waitForLast("busy 999"));
  ASSERT_TRUE(runUntil([&] { return lineCount() == 1000; })) << lineCount();
  auto s = scroll();
  ASSERT_GT(s.whole, s.visible) << "the lines do not fill the window";
  EXPECT_TRUE(s.atEnd()) << s.top << " + " << s.visible << " of " << s.whole;

  // More at once than a frame shows.
  scrollTo("0");
  deliver({numbered("read", 0, 500)});
  ASSERT_TRUE(waitForLast("read 499"));
  EXPECT_EQ(scroll().top, 0) << "the view jumped while the user was reading";
  EXPECT_EQ(topMessage(), "busy 0");

  scrollTo("l.scrollHeight");
  deliver({numbered("again", 0, 10), numbered("again", 10, 10)});
  ASSERT_TRUE(waitForLast("again 19"));
  s = scroll();
  EXPECT_TRUE(s.atEnd()) << s.top << " + " << s.visible << " of " << s.whole;
}

// However many lines come at once, the newest shows first; the kept ones older than it follow
// above it in the frames after.
TEST_F(LogPageWindowTest, MoreThanTenThousandLinesKeepTheNewestInOrder) {
  struct Case {
    std::string prefix;
    int batches, perBatch;
  };
  for (const Case& c : {Case{"small", 125, 100}, Case{"large", 1, 10'500}}) {
    SCOPED_TRACE(c.prefix);
    std::vector<Batch> batches;
    for (int b = 0; b < c.batches; ++b) batches.push_back(numbered(c.prefix, b * c.perBatch, c.perBatch));
    deliver(batches);
    const int total = c.batches * c.perBatch;
    ASSERT_TRUE(waitForLast(c.prefix + " " + std::to_string(total - 1)));
    if (c.batches == 1) {
      EXPECT_LT(lineCount(), kKeptLines) << "the newest line waited for every line kept";
    }
    ASSERT_TRUE(runUntil([&] { return lineCount() == kKeptLines; })) << lineCount();
    const auto shown = messages();
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(kKeptLines));
    for (int i = 0; i < kKeptLines; ++i) {
      ASSERT_EQ(shown[i], c.prefix + " " + std::to_string(total - kKeptLines + i)) << "line " << i;
    }
  }
}

// A burst of a few frames' worth of lines after a quiet spell goes on at the end: the lines
// already shown stay as they are, and the view follows.
TEST_F(LogPageWindowTest, AShortBurstKeepsTheLinesShownAndTheEndInView) {
  deliver({numbered("quiet", 0, 1000)});
  ASSERT_TRUE(runUntil([&] { return lineCount() == 1000; })) << lineCount();
  const std::string first = "document.querySelector('#log [role=listitem]')";
  page(first + ".dataset.seen = 'yes'; return 1;");
  deliver({numbered("burst", 0, 600)});
  ASSERT_TRUE(waitForLast("burst 599"));
  EXPECT_EQ(page("return " + first + ".dataset.seen ?? null;"), "yes")
      << "the lines shown were built again";
  EXPECT_EQ(lineCount(), 1600);
  runUntil([&] { return scroll().atEnd(); });
  const auto s = scroll();
  EXPECT_TRUE(s.atEnd()) << s.top << " + " << s.visible << " of " << s.whole;
}

// "Copy all" copies every kept line, a line per entry with its fields between tabs, also while
// the older ones are still being filled in above the newest.
TEST_F(LogPageWindowTest, CopyAllTakesEveryKeptLine) {
  deliver({numbered("copy", 0, kKeptLines + 500)});
  ASSERT_TRUE(waitForLast("copy " + std::to_string(kKeptLines + 499)));
  ASSERT_LT(lineCount(), kKeptLines) << "every line was there before the copy";
  page("document.getElementById('copy-all').click(); return 1;");
  ASSERT_TRUE(runUntil([&] {
    return page("return document.getElementById('log-message').textContent;").asString() ==
           "Copied 10000 lines.";
  })) << page("return document.getElementById('log-message').textContent;");
  gchar* copied = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_TRUE(copied);
  const std::string text(copied);
  g_free(copied);
  std::vector<std::string> rows;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    rows.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kKeptLines));
  // The time of day in the user's clock format, then the level, thread, logger and message.
  const auto fields = [](const std::string& row) {
    return row.substr(row.find('\t'));
  };
  EXPECT_EQ(fields(rows.front()), "\tInfo\tRender thread\tGame/world\tcopy 500");
  EXPECT_EQ(fields(rows.back()), "\tInfo\tRender thread\tGame/world\tcopy 10499");
}

// A reader who scrolls up while the older lines are still being filled in above keeps reading
// the same line.
TEST_F(LogPageWindowTest, LinesFilledInAboveAReaderLeaveTheViewWhereItIs) {
  deliver({numbered("many", 0, kKeptLines)});
  ASSERT_TRUE(waitForLast("many " + std::to_string(kKeptLines - 1)));
  scrollTo("0");
  const Json::Value read = topMessage();
  ASSERT_LT(lineCount(), kKeptLines) << "every line was there before the reader scrolled up";
  ASSERT_TRUE(read.isString());
  ASSERT_TRUE(runUntil([&] { return lineCount() == kKeptLines; })) << lineCount();
  EXPECT_GT(scroll().top, 0);
  EXPECT_EQ(topMessage(), read);
}

TEST_F(LogPageWindowTest, ALongTokenWrapsAndTheEndStaysInViewAfterAResize) {
  Batch batch = numbered("line", 0, 200);
  batch.emplace_back(Source::Game, Level::Error, "world", "Render thread", std::string(400, 'x'),
                     ticksAt(9, 0, 1));
  deliver({batch});
  ASSERT_TRUE(waitForLast(std::string(400, 'x')));
  const auto fits = page("const l = document.getElementById('log');"
                         "return [l.scrollWidth, l.clientWidth, l.lastElementChild.scrollWidth,"
                         " l.lastElementChild.clientWidth];");
  EXPECT_LE(fits[0].asInt(), fits[1].asInt()) << "the list scrolls sideways";
  EXPECT_LE(fits[2].asInt(), fits[3].asInt()) << "the long line is clipped";

  GtkWidget* window = gtk_widget_get_toplevel(view_->widget());
  // Taller, then smaller again (above the window's minimum size).
  for (const auto& [width, height] : {std::pair{1300, 950}, std::pair{1000, 640}}) {
    const int before = page("return innerHeight;").asInt();
    gtk_window_resize(GTK_WINDOW(window), width, height);
    ASSERT_TRUE(runUntil([&] { return page("return innerHeight;").asInt() != before; }))
        << "the window kept its size";
    runUntil([&] { return scroll().atEnd(); });
    const auto s = scroll();
    EXPECT_TRUE(s.atEnd()) << width << "x" << height << ": " << s.top << " + " << s.visible
                           << " of " << s.whole;
  }
}

// Each level's colour reads at 4.5:1 or more on the list's backgrounds, in both schemes.
TEST_F(LogPageWindowTest, EveryLevelColourHasEnoughContrastInBothSchemes) {
  Batch batch;
  for (Level level : {Level::Debug, Level::Info, Level::Warn, Level::Error, Level::Fatal}) {
    batch.emplace_back(Source::Game, level, "world", "main", "a line", ticksAt(9, 0, 0));
    batch.emplace_back(Source::Game, level, "world", "main", "a line", ticksAt(9, 0, 0));
  }
  deliver({batch});
  ASSERT_TRUE(runUntil([&] { return lines().size() == batch.size(); }));
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    ASSERT_TRUE(runUntil([&] {
      return page("return matchMedia('(prefers-color-scheme: dark)').matches;").asBool() == dark;
    }));
    // The lowest contrast of any cell's text on its line's background (or the page's).
    const auto lowest = page(R"JS(
      const rgb = c => c.match(/[\d.]+/g).map(Number);
      const lum = ([r, g, b]) => [r, g, b].map(v => { v /= 255;
        return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
        .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
      const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
        return (x + 0.05) / (y + 0.05); };
      const page = rgb(getComputedStyle(document.body).backgroundColor);
      let low = [99, ''];
      for (const li of document.querySelectorAll('#log [role=listitem]')) {
        const own = rgb(getComputedStyle(li).backgroundColor);
        const bg = getComputedStyle(li).backgroundColor.includes('0)') ? page : own;
        for (const cell of [li, ...li.children]) {
          const r = ratio(rgb(getComputedStyle(cell).color), bg);
          if (r < low[0]) low = [r, li.className + ' ' + cell.className];
        }
      }
      return low;)JS");
    EXPECT_GE(lowest[0].asDouble(), 4.5) << lowest[1].asString();
  }
}

// axe-core in the page with lines of every level in more than one block: no violation of WCAG
// level A or AA.
TEST_F(LogPageWindowTest, TheLinesPassTheAccessibilityCheck) {
  Batch batch = numbered("block", 0, 450);
  for (Level level : {Level::Debug, Level::Info, Level::Warn, Level::Error, Level::Fatal}) {
    batch.emplace_back(Source::Game, level, "world", "main", "a line", ticksAt(9, 0, 0));
  }
  deliver({batch});
  ASSERT_TRUE(runUntil([&] { return lineCount() == static_cast<int>(batch.size()); }));
  ASSERT_TRUE(loadAxe(*view_));
  const Json::Value found = axeViolations(*view_);
  ASSERT_TRUE(found.isArray());
  EXPECT_EQ(found.size(), 0u) << found.toStyledString();
}

TEST_F(LogPageWindowTest, AScreenshotOfTheWindowShowsTheLines) {
  deliver({numbered("shown", 0, 40)});
  ASSERT_TRUE(waitForLast("shown 39"));
  const std::string shot = home_.dir() + "/log-window.png";
  ASSERT_TRUE(takeScreenshot(desktopWindowId(gtk_widget_get_toplevel(view_->widget())), shot))
      << "the window stayed one flat colour";
  std::ifstream png(shot, std::ios::binary);
  char signature[8] = {};
  png.read(signature, sizeof signature);
  EXPECT_EQ(std::string(signature, sizeof signature), "\x89PNG\r\n\x1a\n");
}

}  // namespace
}  // namespace client
