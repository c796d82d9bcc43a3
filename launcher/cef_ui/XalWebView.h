#pragma once

#include <memory>
#include <string>

#include "launcher/core/io/xal/XalWebView.h"

// The sign-in window handle and its delegate are the identity layer's (XalWebView.h there); the
// UI host makes the windows behind them.
namespace client {

// Opens a sign-in window on `startUrl`: a window of its own placement ("xal_login") whose page
// has a context of its own (no cookies, storage or launcher bridge shared with anything). Any
// thread: on the UI thread the window is made at once, elsewhere the call waits for the UI
// thread. Empty, with an Error line, without a main context, and when the window manager goes
// before the window is made.
std::shared_ptr<XalWebView> CreateXalWebView(const std::string& startUrl);

}  // namespace client
