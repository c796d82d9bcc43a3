#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "launcher/core/model/Credits.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/ProductInfo.h"
#include "launcher/platform/shell/ShellOpen.h"
#include "tests/fakes/FakeHttpService.h"
#include "tests/launcher/cef_ui/AxeCheck.h"
#include "tests/launcher/cef_ui/DesktopTool.h"
#include "tests/launcher/cef_ui/PageScript.h"
#include "tests/launcher/cef_ui/bridge/PageWindowFixture.h"

namespace client {
namespace {

// The page's boxes, as the page itself computes them: every pair of visible boxes where
// neither holds the other and that cross, named; the main content's width; the window's; in the
// product view, the share of its art's picture height that shows and the art's share of the
// content's height, and the contrast of a progress bar's track, where the work under way puts it,
// on the darkest of the art's shade (black at 85 % over white art).
constexpr char kLayoutScript[] = R"JS(
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  const name = e => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
      (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ').join('.') : '') +
      ' "' + (e.textContent || '').trim().slice(0, 30) + '"';
  const boxes = [...document.querySelectorAll(
      'button, select, input, label, img, svg, p, h1, h2, h3, dt, dd, summary, progress, a, small, li > span')]
    .filter(e => !e.closest('[hidden]') && !e.closest('svg:not(:scope)') && e.getClientRects().length)
    .filter(e => !e.matches('.art'))  // the art area lies under the product's name by design
    .map(e => [e, e.getBoundingClientRect()])
    .filter(([, r]) => r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < innerHeight);
  const crossing = [];
  for (let i = 0; i < boxes.length; ++i) {
    for (let j = i + 1; j < boxes.length; ++j) {
      const [a, ra] = boxes[i], [b, rb] = boxes[j];
      if (a.contains(b) || b.contains(a)) continue;
      const x = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const y = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      if (x > 1 && y > 1) crossing.push(name(a) + ' x ' + name(b));
    }
  }
  const nav = document.getElementById('sidebar').getBoundingClientRect();
  const art = document.getElementById('product-art');
  const artBox = art.getBoundingClientRect();
  const picture = art.naturalWidth && art.naturalHeight ? art.naturalHeight / art.naturalWidth : 9 / 16;
  const bar = document.querySelector('.hero-text').appendChild(document.createElement('progress'));
  const track = getComputedStyle(bar).backgroundColor.match(/[\d.]+/g).map(Number);
  bar.remove();
  const lum = ([r, g, b]) => [r, g, b].map(v => { v /= 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
  const shade = lum([38, 38, 38]);
  const trackContrast = track.length === 4 && track[3] < 1 ? 1
    : (Math.max(lum(track), shade) + 0.05) / (Math.min(lum(track), shade) + 0.05);
  return { trackContrast, artShown: artBox.width ? Math.min(1, artBox.height / artBox.width / picture) : 0,
           artShare: artBox.height / document.getElementById('content').clientHeight, crossing, content: document.getElementById('content').getBoundingClientRect().width,
           width: innerWidth, height: innerHeight, boxes: boxes.length,
           dark: matchMedia('(prefers-color-scheme: dark)').matches,
           navInView: nav.top >= 0 && nav.bottom <= innerHeight + 1 };
)JS";

// The launcher's main page as a user finds it, at the window's smallest and at full HD, in
// both colour schemes, in each view.
class PageLayoutWindowTest : public PageWindowFixture {
 protected:
  Json::Value page(const std::string& body) { return evaluateInPage(*view(), body); }

  // Resizes the window and waits for the page to be that wide.
  bool resize(int width, int height) {
    GtkWidget* window = gtk_widget_get_toplevel(view()->widget());
    gtk_window_resize(GTK_WINDOW(window), width, height);
    return runUntil([&] {
      const auto size = page("return [innerWidth, innerHeight];");
      return size[0].asInt() == width && size[1].asInt() == height;
    });
  }
  // The desktop's colour scheme, as the toolkit tells the engine.
  bool prefersDark(bool dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    return runUntil([&] {
      return page("return matchMedia('(prefers-color-scheme: dark)').matches;").asBool() == dark;
    });
  }
  bool loading() const { return webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view()->widget())); }
};

TEST_F(PageLayoutWindowTest, EveryViewFitsTheWindowWithoutOverlapInBothSchemes) {
  // Every view with something in it: licences, the system, a download of unknown size.
  {
    Credits::WriteAccess credits;
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"zlib", std::string(3000, 'z')},
                                     {"GLib", "Licence text of GLib."}}) {
      LicenseInfo& licence = credits.get().libraries.emplace_back();
      licence.name = name;
      licence.version = "1.0";
      licence.license = text;
    }
  }
  {
    model::SystemInfo::WriteAccess system;
    system.get().displayName = "Debian GNU/Linux 12 (bookworm)";
    system.get().kernel = "Linux 6.1.0-18-amd64";
    system.get().arch = "x86_64";
  }
  {
    model::DownloadQueue::WriteAccess queue;
    model::DownloadQueueEntry& entry = queue.get().pool["download-lanyte-torvanel"];
    entry.id = "download-lanyte-torvanel";
    entry.state = model::DownloadState::Preparing;
  }
  // Products of which none runs here: the Java-based game stays the one shown.
  {
    model::ProductInfo::WriteAccess info;
    for (const char* id : {"corvane", "torvanel"}) {
      model::Product& product = info.get().products[id];
      product.productId = id;
      product.productTitle = std::string("Product ") + id;
      product.hasPlatformSupport = false;
    }
  }
  // None of the products that cannot run here was chosen for the user.
  EXPECT_EQ(page("return document.querySelector('#products [aria-current]')?.dataset.product;")
                .asString(),
            "java");
  page("document.querySelector('[data-view=about]').click(); return 1;");
  EXPECT_EQ(page("return document.getElementById('about-facts').innerText.includes("
                 "'Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 (x86_64)');").asBool(),
            true);
  page("document.querySelector('[data-view=downloads]').click(); return 1;");
  EXPECT_EQ(page("return document.getElementById('downloads').innerText.includes('Size unknown');")
                .asBool(),
            true);
  page("document.querySelector('#products button').click(); return 1;");
  EXPECT_EQ(page("return [...document.querySelectorAll('#products .unsupported small')]"
                 ".map(s => s.textContent).join();").asString(),
            "Not available on Linux,Not available on Linux");
  struct Size {
    int width, height;
  };
  const char* views[] = {"product", "downloads", "settings", "about"};
  for (const Size size : {Size{1000, 600}, Size{1920, 1080}}) {
    ASSERT_TRUE(resize(size.width, size.height)) << size.width << "x" << size.height;
    for (const bool dark : {true, false}) {
      ASSERT_TRUE(prefersDark(dark));
      for (const std::string view : views) {
        const std::string label = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                  (dark ? "-dark-" : "-light-") + view;
        SCOPED_TRACE(label);
        page(view == "product" ? "document.querySelector('#products button').click(); return 1;"
                               : "document.querySelector('[data-view=" + view + "]').click(); return 1;");
        const Json::Value layout = page(kLayoutScript);
        ASSERT_TRUE(layout.isObject());
        EXPECT_GT(layout["boxes"].asInt(), 5);
        EXPECT_EQ(layout["crossing"].size(), 0u) << layout["crossing"].toStyledString();
        EXPECT_TRUE(layout["navInView"].asBool());
        if (size.width == 1920) { EXPECT_GE(layout["content"].asDouble(), 0.7 * 1920); }
        if (view == "product") {
          // The art is a picture, not a cropped band, and fills the top of the view rather than
          // leaving most of it empty.
          EXPECT_GE(layout["artShown"].asDouble(), 0.5);
          EXPECT_GE(layout["artShare"].asDouble(), 0.4);
          // The bar's track stands out from the art, whatever the picture.
          EXPECT_GE(layout["trackContrast"].asDouble(), 3.0);
          // Every field of the community votes shows its whole placeholder.
          const Json::Value cut = page(R"JS(
            document.getElementById('tab-votes').click();
            await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
            const fields = [...document.querySelectorAll('#page-votes input[placeholder]')];
            const text = document.createElement('canvas').getContext('2d');
            const cut = fields.filter(f => { const s = getComputedStyle(f);
              text.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
              return text.measureText(f.placeholder).width >
                f.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight); })
              .map(f => f.placeholder);
            document.querySelector('#product-tabs [role=tab]').click();
            return [fields.length, cut];)JS");
          EXPECT_GT(cut[0].asInt(), 0) << "no community-vote fields";
          EXPECT_EQ(cut[1].size(), 0u) << cut[1].toStyledString();
        }
        EXPECT_TRUE(takeScreenshot(desktopWindowId(gtk_widget_get_toplevel(this->view()->widget())),
                                   shotFile(label)));
      }
    }
  }
}

TEST_F(PageLayoutWindowTest, WorkNotBuiltYetIsSaidWhereItsControlWouldBeWithoutNamesOrCodes) {
  const Json::Value shown = page(
      "const t = [...document.querySelectorAll('.later')].map(e => e.textContent);"
      "return { later: t, buttons: [...document.querySelectorAll('#view-product button.action')].length,"
      " text: document.body.innerText };");
  // Playing is built: the product's one action is its button, and no sentence says it comes later.
  EXPECT_EQ(shown["buttons"].asInt(), 1);
  bool playLater = false;
  for (const auto& text : shown["later"]) playLater |= text.asString() == "Playing the game comes in a later version.";
  EXPECT_FALSE(playLater) << shown["later"].toStyledString();
  const std::string text = shown["text"].asString();
  for (const char* hidden : {"downloadConfiguration", "is not available yet", "OPERATION_FAILED",
                             "The method"}) {
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
  }
}

// axe-core in the page: no violation of WCAG level A or AA in any view, in either scheme.
TEST_F(PageLayoutWindowTest, EveryViewPassesTheAccessibilityCheckInBothSchemes) {
  ASSERT_TRUE(loadAxe(*view()));
  const char* views[] = {"product", "skins", "downloads", "settings", "about"};
  for (const bool dark : {true, false}) {
    ASSERT_TRUE(prefersDark(dark));
    for (const std::string name : views) {
      SCOPED_TRACE(std::string(dark ? "dark " : "light ") + name);
      if (name == "product" || name == "skins") {
        page("document.querySelector('#products button').click();"
             + std::string(name == "skins" ? "document.getElementById('tab-skins').click();" : "") +
             "return 1;");
      } else {
        page("document.querySelector('[data-view=" + name + "]').click(); return 1;");
      }
      const Json::Value found = axeViolations(*view());
      ASSERT_TRUE(found.isArray());
      EXPECT_EQ(found.size(), 0u) << found.toStyledString();
    }
  }
}

// A rejection shows beside the control that made it, in words with a next step.
TEST_F(PageLayoutWindowTest, ARejectionIsShownBesideItsControlInWordsWithANextStep) {
  struct Case {
    const char* kind;
    const char* error;  // as the launcher's bridge rejects
    const char* shown;  // the field's message, its "Try again" included
  };
  const Case cases[] = {
      {"not live yet",
       "new RODedurova.Error('OPERATION_FAILED', \"The method 'checkForUpdates' is not available yet\", {})",
       "This comes in a later version of the launcher."},
      {"network failure",
       "new RODedurova.Error('MANIFEST_INVALID', 'Network request failed while checking for updates:"
       " Could not connect to server', {})",
       "The update service could not be reached. Check your internet connection, then try again."
       " Try again"},
      {"refused",
       "new RODedurova.Error('OPERATION_FAILED', \"The launcher refused this call: the page is not"
       " the launcher's own.\", {})",
       "The launcher refused this request from the page. Restart the launcher, then try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const Json::Value shown = page(
        std::string("const { during } = await import('varnok://launcher/js/control.js');"
                    "document.querySelector('[data-view=settings]').click();"
                    "const control = document.getElementById('check-updates');"
                    "await during(control, () => Promise.reject(") + c.error + "), 'The update service');"
        "const field = control.closest('.field').querySelector('.error');"
        "return [field.textContent.replace(/\\s+/g, ' ').trim(),"
        " field.querySelectorAll('button').length, control.disabled];");
    ASSERT_TRUE(shown.isArray());
    const std::string text = shown[0].asString();
    EXPECT_EQ(text, c.shown);
    for (const char* hidden : {"checkForUpdates", "OPERATION_FAILED", "MANIFEST_INVALID", "method"}) {
      EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
    }
    EXPECT_FALSE(shown[2].asBool()) << "the control stayed busy";
  }
}

TEST_F(PageLayoutWindowTest, AGameThatRunsIsShownUnderItsProductNotUnderDownloads) {
  {
    model::GameInstances::WriteAccess games;
    games.get().instances.clear();
    model::GameInstance& game = games.get().instances.emplace_back();
    game.id = 3;
    game.productId = "quillmere-java";
    game.state = model::GameInstanceState::Running;
  }
  EXPECT_TRUE(runUntil([&] {
    return page("return document.getElementById('product-games').textContent;").asString() ==
           "Quillmere: Playing";
  })) << page("return document.getElementById('product-games').textContent;").asString();
  EXPECT_EQ(page("return document.getElementById('downloads').textContent.includes('Playing');")
                .asBool(),
            false);
}

// The error page in the engine: what failed in words, Reload of the failed address, and the way
// back to the launcher's start page.
TEST_F(PageLayoutWindowTest, TheErrorPageSaysWhatFailedReloadsItAndLeadsBack) {
  // A launcher page that failed to load, as the engine reports it to the window's handler.
  const std::string failed = "varnok://launcher/missing.html";
  const auto fail = [&] {
    view()->client().OnLoadError(*view(), 7, "Could not connect", failed, false);
    // Asked only once the load is over: a script sent while the page changes may never answer.
    return runUntil([&] {
      return view()->mainFrameUrl().rfind("data:text/html", 0) == 0 && !loading();
    }) && page("return document.title;").asString() == "Page not loaded";
  };
  ASSERT_TRUE(fail()) << view()->mainFrameUrl();
  const Json::Value shown = page(
      "return [document.querySelector('h1').textContent,"
      " [...document.links].map(a => a.textContent + ' ' + a.href).join(' | ')];");
  EXPECT_EQ(shown[0].asString(), "A page of the launcher could not be loaded.");
  EXPECT_EQ(shown[1].asString(),
            "Reload " + failed + " | Back to the launcher varnok://launcher/index.html");

  // Reload loads the address that failed, not the error page again.
  page("document.links[0].click(); return 1;");
  EXPECT_TRUE(runUntil([&] { return view()->mainFrameUrl() == failed && !loading(); }))
      << view()->mainFrameUrl();

  ASSERT_TRUE(fail());
  auto manager = context_->GetRootWindowManager();
  manager->rendererReady = false;
  page("document.links[1].click(); return 1;");
  ASSERT_TRUE(runUntil([&] { return manager->rendererReady; })) << view()->mainFrameUrl();
  EXPECT_EQ(view()->mainFrameUrl(), "varnok://launcher/index.html");
}

// Navigations and frames a launcher page starts: the page stays, its calls are still answered,
// and nothing reaches the desktop's opener.
TEST_F(PageLayoutWindowTest, NavigationsAndFramesOfThePageNeverLeaveItNorReachTheDesktop) {
  const std::string recorder = home_.dir() + "/open-recorder.sh";
  const std::string opened = home_.dir() + "/opened";
  {
    std::ofstream script(recorder);
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << opened << "\"\n";
  }
  std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
  const std::string previous = platform::setShellOpenProgramForTesting(recorder);
  struct Case {
    const char* what;
    std::string script;
  };
  const Case cases[] = {
      {"data: page", "location.href = 'data:text/html,<p>elsewhere</p>';"},
      {"blob: page",
       "location.href = URL.createObjectURL(new Blob(['<p>x</p>'], {type: 'text/html'}));"},
      {"about:srcdoc", "location.href = 'about:srcdoc';"},
      {"https page", "location.href = 'https://example.invalid/page';"},
      {"https frame", "document.body.append(Object.assign(document.createElement('iframe'),"
                      " {src: 'https://example.invalid/frame'}));"},
      {"http frame", "document.body.append(Object.assign(document.createElement('iframe'),"
                     " {src: 'http://example.invalid/frame'}));"},
      {"srcdoc frame", "document.body.append(Object.assign(document.createElement('iframe'),"
                       " {srcdoc: '<a href=\"https://example.invalid/\">x</a>'}));"},
      {"data frame", "document.body.append(Object.assign(document.createElement('iframe'),"
                     " {src: 'data:text/html,<p>frame</p>'}));"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page(c.script + " return 1;");
    runUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(view()->mainFrameUrl().rfind("varnok://launcher/index.html", 0), 0u)
        << view()->mainFrameUrl();
    // A call a second later settles, one way or the other.
    EXPECT_EQ(page("return await RODedurova.setLocale('').then(() => 'resolved', () => 'rejected');")
                  .asString(),
              "resolved");
  }
  EXPECT_TRUE(platform::waitForShellOpenersForTesting(std::chrono::seconds(10)));
  std::ifstream calls(opened);
  const std::string handed{std::istreambuf_iterator<char>(calls), {}};
  EXPECT_EQ(handed, "") << "the desktop's opener was called";
  platform::setShellOpenProgramForTesting(previous);
}

// The page's own rules: images come only from the launcher, https and the local services on
// this machine (skins and profile pictures), and the page itself asks no server for anything.
TEST_F(PageLayoutWindowTest, ThePageLoadsImagesOnlyFromItsImageHostsAndAsksNoServerItself) {
  fakes::FakeHttpService::Options elsewhereOptions;
  elsewhereOptions.host = "127.0.0.2";  // another host on plain http
  fakes::FakeHttpService elsewhere(elsewhereOptions);
  fakes::FakeHttpService localServices;
  struct Case {
    const char* what;
    fakes::FakeHttpService& server;
    std::string load;  // script that loads ADDRESS and settles once the load ended either way
    bool reaches;
  };
  const std::string image =
      "await new Promise(r => { const i = new Image(); i.onload = i.onerror = r; i.src = ADDRESS; });";
  const std::string fetched = "await fetch(ADDRESS).catch(() => 0);";
  const Case cases[] = {
      {"an image of another http host", elsewhere, image, false},
      {"an image of the local services", localServices, image, true},
      {"a fetch of the local services", localServices, fetched, false},
      {"a fetch of another http host", elsewhere, fetched, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = "/recorded-" + std::to_string(index++) + ".png";
    std::string load = c.load;
    load.replace(load.find("ADDRESS"), 7, "'" + c.server.url(path) + "'");
    page(load + " return 1;");
    const auto reached = [&] {
      for (const auto& request : c.server.journal()) {
        if (request.path == path) return true;
      }
      return false;
    };
    // What never arrives is given a second after the page saw its load end.
    runUntil(reached, std::chrono::seconds(c.reaches ? 20 : 1));
    EXPECT_EQ(reached(), c.reaches);
  }
}

}  // namespace
}  // namespace client
