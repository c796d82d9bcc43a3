#pragma once

#include <string>
#include <vector>

#include "launcher/browser/Value.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace browser {

// The browser engine of the UI process (WebKitGTK): display connection, the shared web
// context with the launcher scheme and the web-process extension, and isolated contexts for
// third-party pages. Process-wide; every call on the UI thread.
class Engine {
 public:
  struct Settings {
    // Where the shared context keeps its data and cache; empty keeps everything in memory.
    std::string dataDirectory;
    // The folder of the web-process extension; empty loads none.
    std::string extensionDirectory;
    // Handed to the extension when a web process starts.
    DictionaryValue extensionData;
    // The custom scheme served through each browser's ResourceManager.
    std::string scheme;
    bool hardwareAcceleration = true;
    // The engine's inspector (developer mode only).
    bool developerExtras = false;
    // The launcher-content base URL: what launcher pages ask for under it reaches the launcher
    // scheme's providers with its own address (kContentPrefix); empty rewrites nothing.
    std::string contentBaseUrl;
    // Cross-origin targets the launcher's pages may read ("https://*.example.com/*").
    std::vector<std::string> corsAllowList;
    // Where the engine's and toolkit's own messages of this process go (created 0600, a link
    // there refused); empty leaves them on standard error.
    std::string engineLogFile;
  };

  // Whether a display can be connected to (connects the toolkit to it, once).
  static bool displayAvailable();

  // Connects to the display and sets up the shared context. False when there is no display;
  // then no window can be made. Once per process.
  static bool initialize(const Settings& settings);
  static bool initialized();
  static const Settings& settings();

  // The folder of the web-process extension: "quillmere-web-extension" beside the library or
  // program that holds this code when it exists there, else the build tree's.
  static std::string defaultExtensionDirectory();

  // The engine's version as "major.minor.micro" of the library that is loaded.
  static std::string versionText();
  // The version the program was built against, as versionText().
  static std::string buildVersionText();
  // Whether the loaded library is the version the program was built against.
  static bool versionMatchesBuild();

  // The address a launcher-scheme request stands for: a rewritten launcher-content request
  // gets its original address back, any other stays as it is. Pure.
  static std::string originalUrl(const std::string& schemeUrl, const std::string& contentBaseUrl);

  // The context shared by the launcher's own windows; null before initialize().
  static WebKitWebContext* sharedContext();
  // A new context that keeps nothing on disk and shares nothing, with no extension and no
  // launcher scheme: for third-party pages. The caller owns the reference.
  static WebKitWebContext* newIsolatedContext();
};

}  // namespace browser
