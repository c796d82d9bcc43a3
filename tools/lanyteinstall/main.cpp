// Runs one installation of a delivered release and prints its phases and progress, one line
// each, then "result: ok" or "result: <error>":
//
//   quill-lanyteinstall --manifest URL --base DIR --name NAME --staging DIR --version TEXT
//
// The exit code is 0 for a completed installation, 1 for a failed one, 2 for bad arguments.

#include <chrono>
#include <cxxopts.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/lanyte/Manifests.h"
#include "common/src/lanyte/Release.h"
#include "common/src/logging/LogSystem.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "common/src/reflection/EnumTypeInfo.h"
#include "launcher/core/lanyte/LanyteInstaller.h"
#include "launcher/core/lanyte/TorvanelInstaller.h"

namespace {

// Prints what the run does.
class PrintingInstaller : public lanyte::LanyteInstaller {
 public:
  using LanyteInstaller::LanyteInstaller;

 protected:
  // Maps the fraction within the current phase onto that phase's window of the whole run. With a
  // window from 0.2 to 0.6, a fraction of 0.5 prints 0.2 + 0.4 * 0.5 = 0.4. Unforced reports print
  // nothing, and neither does a phase for which operationName gives no window.
  void reportProgress(double fraction, bool force) override {
    const auto window = operationName(phase());
    if (window && force)
      std::cout << "progress " << window->start + (window->end - window->start) * fraction << std::endl;
  }
  // At most one line per interval unless forced, as the launcher's own kind writes its
  // progress: a line per pass of the download phase would time the printing.
  void reportStageProgress(std::uint64_t current, std::uint64_t total, bool force) override {
    // A steady clock is used so that a change of the system time can neither silence the lines nor
    // let them through early.
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastBytesLine_ < lanyte::TorvanelInstaller::kProgressInterval)
      return;
    // Forced lines restart the interval too, so an unforced report right after one is dropped.
    lastBytesLine_ = now;
    std::cout << "bytes " << current << " of " << total << std::endl;
  }
  void onDownloadStateChanged(model::DownloadState state) override {
    std::cout << "state " << reflection::enumName(state) << std::endl;
  }
  void onError(const model::LaunchError& error) override {
    std::cout << "error " << reflection::enumName(error.error) << std::endl;
  }
  void onStart() override { std::cout << "phase start" << std::endl; }
  void onStop() override { std::cout << "phase stop" << std::endl; }

 private:
  // Starts at the clock's epoch, not at the time of construction, so the first report does not
  // have to wait for an interval counted from the start of the run.
  std::chrono::steady_clock::time_point lastBytesLine_{};
};

// The files manifest's text, or nothing when it could not be fetched.
std::optional<std::string> fetch(varnok::net::NetQueue& queue, const std::string& url) {
  // Blocks the caller until the request has finished. The handler is shared with the request and
  // kept here as well, because the text is read from its buffer at the end.
  auto handler = std::make_shared<varnok::net::DownloadToStringBufferHandler>();
  auto request = std::make_shared<varnok::net::NetRequest>(url);
  request->setHandler(handler);
  // The future is taken before the request is queued, so the wait is already set up when the
  // transfer begins.
  auto done = request->getFuture();
  queue.enqueue(request);
  done.wait();
  // Read only after the wait, when the outcome is settled; a failed transfer yields no text, even
  // if part of it had arrived in the buffer.
  if (request->error.result != varnok::net::NetResult::Success)
    return std::nullopt;
  return handler->buffer;
}

}  // namespace

int main(int argc, char** argv) {
  cxxopts::Options options("quill-lanyteinstall", "Runs one installation of a delivered release");
  options.add_options()
      ("manifest", "Address of the release's files manifest", cxxopts::value<std::string>())
      ("base", "Directory that holds the install directory", cxxopts::value<std::string>())
      ("name", "Name of the install directory", cxxopts::value<std::string>())
      ("staging", "Staging directory of the downloads", cxxopts::value<std::string>())
      ("version", "Text of the version file", cxxopts::value<std::string>()->default_value(""))
      ("verbose", "Write the log records to standard error")
      ("h,help", "Show this");
  // Declared outside the try because the options are read all the way down to the installer's
  // construction.
  cxxopts::ParseResult parsed;
  try {
    parsed = options.parse(argc, argv);
  } catch (const cxxopts::exceptions::exception& e) {
    std::cerr << e.what() << "\n" << options.help() << std::endl;
    return 2;
  }
  // Answered before the check for required options, so that --help alone ends with code 0.
  if (parsed.count("help")) {
    std::cout << options.help() << std::endl;
    return 0;
  }
  // These four have no default, and reading a missing one further down would throw outside any try
  // block. The version is not in the list because it falls back to an empty text.
  for (const char* required : {"manifest", "base", "name", "staging"}) {
    if (parsed.count(required) == 0) {
      std::cerr << "missing --" << required << "\n" << options.help() << std::endl;
      return 2;
    }
  }
  // The flag is captured by value, since the sink stays installed after this statement. Records go
  // to standard error, which keeps the lines on standard output readable for a script; without
  // --verbose they are dropped.
  installLogSink([verbose = parsed.count("verbose") != 0](std::string_view record) {
    if (verbose)
      std::cerr << record << std::endl;
  });
  // Done before the queue is made and the first request is sent, so a missing library ends the run
  // with a clear message.
  if (!varnok::net::CurlApi::load()) {
    std::cerr << "quill-lanyteinstall: libcurl could not be loaded" << std::endl;
    return 1;
  }
  lanyte::registerManifestTypes();
  // One queue serves both the manifest fetch here and the installer, which shares ownership of it.
  auto queue = std::make_shared<varnok::net::NetQueue>();
  const auto text = fetch(*queue, parsed["manifest"].as<std::string>());
  if (!text) {
    std::cout << "result: the files manifest could not be fetched" << std::endl;
    return 1;
  }
  const lanyte::release target = lanyte::parseRelease(*text);
  // Text that arrived but does not describe a release is caught here, before the installer is
  // made.
  if (!target.valid) {
    std::cout << "result: the files manifest is not a valid release" << std::endl;
    return 1;
  }
  // The installer gets a plain pointer to this object, so it is declared first: locals are
  // destroyed in reverse order, and it is still there when the installer is released.
  varnok::filesystem::posix_filesystem fs;
  // The value of --name fills two arguments in a row, and --base and --staging are converted from
  // native strings to the path type the installer takes.
  auto installer = std::make_shared<PrintingInstaller>(
      0, parsed["name"].as<std::string>(), parsed["name"].as<std::string>(), target,
      parsed["version"].as<std::string>(), "", &fs,
      varnok::filesystem::path::from_native_string(parsed["base"].as<std::string>()),
      varnok::filesystem::path::from_native_string(parsed["staging"].as<std::string>()), queue);
  // The progress, state and phase lines come from the overridden hooks of the installer; the
  // result line is printed once run has returned, so it closes the output.
  const lanyte::InstallResult result = installer->run();
  if (result.error) {
    std::cout << "result: " << result.error->toString() << std::endl;
    return 1;
  }
  std::cout << "result: ok" << std::endl;
  return 0;
}
