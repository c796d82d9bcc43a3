/*
 * Builds one native window filled by one browser and takes the two down in a set order. Init
 * creates window, handler and browser in turn and then shows the result. An ordinary close takes a
 * detour: OnCloseRequested refuses it and closes the browser instead, and OnBrowserClosed then
 * posts the task that destroys the window. The ends of window and browser are recorded separately
 * and meet in NotifyGoneIfDone, which tells the delegate once both are in.
 */
#include "launcher/cef_ui/RootWindow.h"

#include "common/src/logging/LogStatements.h"
#include "launcher/browser/UiThread.h"
#include "launcher/browser/WebViewBrowser.h"
#include "launcher/cef_ui/MainContext.h"
#include "launcher/cef_ui/PlacementStore.h"

namespace client {

namespace {
constexpr char kTitle[] = "Quillmere Launcher";
}

std::shared_ptr<RootWindow> RootWindow::Create() {
  return std::shared_ptr<RootWindow>(new RootWindow);
}

RootWindow::~RootWindow() {
  // Whatever the browser reports while it goes must not reach a half-destroyed window.
  if (handler_) handler_->DetachDelegate();
  // The browser was built on a reference to the handler, so it goes first. Doing this in the body
  // keeps forwardingDelegate_ alive meanwhile: being declared after these three, it would
  // otherwise be destroyed before them.
  browser_.reset();
  handler_.reset();
  window_.reset();
}

WindowPlacement RootWindow::GetPlacement(RootWindowKind kind, PlacementStore& store) {
  return PlacementRules::placementFromStore(kind, store.load(kind), ScreenInfo::current());
}

void RootWindow::Init(Delegate* delegate, const WindowPlacement& placement,
                      const std::string& url, unsigned int browserBackground) {
  delegate_ = delegate;
  kind_ = placement.kind;
  window_ = std::make_unique<browser::Window>(
      *this, kTitle, MainContext::GetBackgroundColor(),
      browser::Rect{placement.x, placement.y, placement.width, placement.height});
  const auto [minWidth, minHeight] = PlacementRules::scaleToWindowSize(
      PlacementRules::defaultSize(kind_).first, PlacementRules::defaultSize(kind_).second,
      ScreenInfo::current());
  window_->setMinimumSize(minWidth, minHeight);
  handler_ = std::make_unique<ClientHandler>(this, url, kind_);
  browser::WebViewBrowser::Options options;
  options.isolated = kind_ == RootWindowKind::XalLogin;
  options.backgroundColor = browserBackground;
  browser_ = std::make_unique<browser::WebViewBrowser>(*handler_, url, options);
  window_->setContent(*browser_);
  Show(placement.maximized ? browser::Window::ShowMode::Maximized
                           : browser::Window::ShowMode::Normal);
}

void RootWindow::Show(browser::Window::ShowMode mode) {
  if (!window_) return;
  window_->show(mode);
  window_->present();
}

void RootWindow::Close(bool force) {
  if (!window_ || !window_->exists()) return;
  if (force) {
    window_->destroy();
  } else {
    window_->requestClose();
  }
}

browser::Browser* RootWindow::GetBrowser() const {
  return browser_ && !browser_->closed() ? browser_.get() : nullptr;
}

ClientHandler::BowserWindowDelegate* RootWindow::SetBrowserWindowDelegate(
    std::shared_ptr<ClientHandler::BowserWindowDelegate> delegate) {
  // The handler is switched before the assignment below can free the old delegate, so it is not
  // left pointing at a freed object. A replacement has to pass OnBrowserClosed on to this window,
  // since browserDestroyed_ is set nowhere else and without it the end is never reported.
  ClientHandler::BowserWindowDelegate* previous =
      handler_ ? handler_->SetDelegate(delegate ? delegate.get() : this) : nullptr;
  forwardingDelegate_ = std::move(delegate);
  return previous;
}

void RootWindow::SavePlacement() {
  if (!window_ || !window_->exists()) return;
  auto context = MainContext::Get();
  if (!context) return;
  PlacementStore store(context->filesystem());
  store.save(kind_, PlacementRules::recordToStore(kind_, window_->bounds(),
                                                  window_->isMaximized(), ScreenInfo::current()));
}

void RootWindow::OnBrowserCreated(browser::Browser& browser) {
  QUILL_LOG(Debug) << "OnBrowserCreated (with delegate): id=" << browser.id()
                   << " url=" << browser.mainFrameUrl();
}

void RootWindow::OnBrowserClosing(browser::Browser&) {
  QUILL_LOG_BREADCRUMB(Info, shutdown) << "OnBrowserClosing";
  browserClosing_ = true;
}

void RootWindow::OnBrowserClosed(browser::Browser&) {
  QUILL_LOG_BREADCRUMB(Info, shutdown) << "OnBrowserClosed (with delegate)";
  browserDestroyed_ = true;
  // The view is going inside its own signal: the window goes after it, from a posted task.
  browser::UiThread::post([self = shared_from_this()] {
    if (self->window_ && self->window_->exists()) self->window_->destroy();
    self->NotifyGoneIfDone();
  });
}

void RootWindow::OnSetAddress(const std::string&) {}

void RootWindow::OnSetTitle(const std::string& title) {
  // A page without a title of its own shows its address as title; keep the launcher's.
  if (window_ && title.rfind("http", 0) != 0 && !title.empty()) window_->setTitle(title);
}

void RootWindow::OnSetFullscreen(bool fullscreen) {
  Show(fullscreen ? browser::Window::ShowMode::Maximized : browser::Window::ShowMode::Normal);
}

void RootWindow::OnSetLoadingState(bool, bool, bool) {}

bool RootWindow::OnCloseRequested() {
  if (delegate_ && !delegate_->CanCloseWindow()) return false;
  // On the first pass the browser is alive, so the window's close is refused and the browser's is
  // started. Once browserClosing_ is set or the browser is gone, a further request gets true and
  // the window may end.
  if (!browserClosing_ && GetBrowser()) {
    // The browser's close path saves the placement and then ends the window.
    browser_->close(false);
    return false;
  }
  return true;
}

void RootWindow::OnWindowDestroyed() {
  windowDestroyed_ = true;
  // Posted because the delegate may drop the last lasting reference to this object, which would
  // delete window_ while it is still inside this call.
  browser::UiThread::post([self = shared_from_this()] { self->NotifyGoneIfDone(); });
}

void RootWindow::NotifyGoneIfDone() {
  // Window and browser can end in either order, and each end posts a call here; the first to find
  // both flags set reports, and goneReported_ stops the rest.
  if (goneReported_ || !windowDestroyed_ || !browserDestroyed_) return;
  goneReported_ = true;
  if (delegate_) delegate_->HandleWindowClosed(shared_from_this());
}

}  // namespace client
