#pragma once

// Names of the messages the layer itself exchanges with its web-process extension. They never
// reach the embedder's message hooks.
namespace browser {

// Extension to UI process: a console message of a launcher page: level (0 verbose, 1 info,
// 2 warning, 3 error), text, source, line.
inline constexpr char kConsoleMessage[] = "browser.console";

// Extension to the UI process's context: one finished line of the web process's own GLib
// messages, for the engine log.
inline constexpr char kEngineLogLine[] = "browser.engine-log";

// Extension's initialisation data: the URL prefix of pages that get the bridge.
inline constexpr char kBridgeOriginKey[] = "bridgeOrigin";

// Extension's initialisation data: the launcher-content base URL. A launcher page's requests
// under it are rewritten to kContentPrefix followed by the rest of the address, and the UI
// process maps them back, so that the launcher scheme serves them.
inline constexpr char kContentBaseUrlKey[] = "contentBaseUrl";
inline constexpr char kContentPrefix[] = "varnok://content/";

}  // namespace browser
