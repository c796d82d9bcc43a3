/*
 * Carries a page's file dialog from opening to its one answer. Open() prepares the start
 * directory, then hands the dialog a shared callback that keeps itself alive through the closures
 * holding it. On dismissal the chosen paths are either sent back as a list or, in read mode with a
 * single file, passed to a pool task that reads the file. Both ways end in sender_, and the second
 * field of the message tells the page which form it got: false for a path list, true for a path
 * with bytes.
 */
#include "launcher/cef_ui/QMRunFileDialogCallback.h"

#include <atomic>
#include <cstdlib>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/logging/PathAliases.h"
#include "common/src/threading/Executer.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/browser/Browser.h"
#include "launcher/cef_ui/MainContext.h"

namespace client {

const std::size_t QMRunFileDialogCallback::kReadLimit = QUILL_FILE_DIALOG_READ_BYTES;

namespace {

// The limit in force, which starts at kReadLimit. Atomic because a pool thread may read it while
// setReadLimitForTesting() changes it.
std::atomic<std::size_t> readLimit{QMRunFileDialogCallback::kReadLimit};

// For log text only: path aliases are applied first, then the result is sanitized. The page gets
// its paths unaltered.
std::string described(const varnok::filesystem::path& p) {
  return SentryAPI::sanitize(PathAliases::instance().apply(p));
}

// True for a ".." component anywhere, even where the path would stay inside: "/home/u/a/../b"
// counts, while a file called "..b" does not.
bool namesParent(const varnok::filesystem::path& p) {
  for (const auto& component : p.components()) {
    if (component == "..") return true;
  }
  return false;
}

}  // namespace

void QMRunFileDialogCallback::Open(browser::Browser& browser,
                                   const browser::FileDialog::Request& request, bool readFile) {
  auto context = MainContext::Get();
  // Without a context there is neither a filesystem nor a work directory, so the preparation is
  // skipped, but the dialog still opens.
  if (!request.defaultPath.empty() && context) {
    std::vector<varnok::filesystem::path> roots;
    if (const char* home = std::getenv("HOME"); home && *home) {
      roots.push_back(varnok::filesystem::path::from_native_string(home));
    }
    if (!context->workDirectory().empty()) roots.push_back(context->workDirectory());
    PrepareDirectory(context->filesystem(), request.defaultPath, request.mode, roots);
  }
  // A null filesystem is passed on when there is no context; read mode then answers with an empty
  // list.
  auto callback = std::make_shared<QMRunFileDialogCallback>(
      browser.sender(), readFile, context ? &context->filesystem() : nullptr);
  // The closure shares ownership of the callback, which otherwise would end with this function
  // while the dialog is still open.
  browser::FileDialog::run(browser, request,
                           [callback](int selectedFilter, std::vector<std::string> paths) {
                             callback->OnFileDialogDismissed(selectedFilter, paths);
                           });
}

void QMRunFileDialogCallback::PrepareDirectory(
    varnok::filesystem::base_filesystem& filesystem, const std::string& defaultPath,
    browser::FileDialog::Mode mode, const std::vector<varnok::filesystem::path>& roots) {
  varnok::filesystem::path directory = varnok::filesystem::path::from_native_string(defaultPath);
  // For a file dialog, "/home/u/docs/a.txt" leads to "/home/u/docs"; in OpenFolder mode the path
  // itself is the directory.
  if (mode != browser::FileDialog::Mode::OpenFolder) directory = directory.parent_path();
  // A bare name or a file right under the root leaves nothing to create.
  if (!directory.is_rooted() || !directory.has_components() || namesParent(directory)) return;
  std::error_code ec;
  // Lying inside one root is enough; with no roots it stays false and nothing is created.
  bool inside = false;
  for (const auto& root : roots) {
    if (filesystem.contains(root, directory, ec)) inside = true;
  }
  if (!inside) {
    QUILL_LOG(Info) << "Not creating the dialog's directory outside the home and work directories: "
                    << described(directory);
    return;
  }
  // A false return without an error code is not reported as a failure.
  if (!filesystem.create_directories(directory, ec) && ec) {
    QUILL_LOG_BREADCRUMB(Error, file)
        << "Couldn't create directory " << described(directory) << ": " << ec.message();
    QUILL_LOG_REPORT(Error) << "Couldn't create directory";
  }
}

QMRunFileDialogCallback::QMRunFileDialogCallback(
    std::function<void(browser::ProcessMessage)> sender, bool readFile,
    varnok::filesystem::base_filesystem* filesystem)
    : sender_(std::move(sender)), readFile_(readFile), filesystem_(filesystem) {}

void QMRunFileDialogCallback::OnFileDialogDismissed(int selectedFilter,
                                                    const std::vector<std::string>& paths) {
  std::vector<varnok::filesystem::path> parsed;
  for (const auto& text : paths) parsed.push_back(varnok::filesystem::path::from_native_string(text));
  // Only a single choice is read. In read mode, a cancelled dialog or several chosen files are
  // answered with the path list, as without read mode.
  if (readFile_ && parsed.size() == 1) {
    // The pool is taken here, on the UI thread; the read itself touches nothing of the context.
    if (auto context = MainContext::Get(); context && filesystem_) {
      // The pool holds this callback until the read has answered.
      (void)context->GetExecuter()->submit(
          [self = shared_from_this(), file = parsed.front(), selectedFilter] {
            // self keeps this object, and with it sender_, alive after the dialog has dropped its
            // own reference.
            self->ReadFileAndReply(file, selectedFilter);
          },
          0);
      return;
    }
    parsed.clear();  // no filesystem to read with: the page gets the empty answer
  }
  ReplyWithPaths(selectedFilter, parsed);
}

// Collects any problem as text in failure, so that every path through the read ends in exactly one
// answer: the bytes when the text is empty, else an empty list.
void QMRunFileDialogCallback::ReadFileAndReply(const varnok::filesystem::path& file,
                                               int selectedFilter) {
  std::string bytes;
  // Stays in place only when filesystem_ is null; otherwise it is cleared once the open has been
  // tried.
  std::string failure = "no filesystem";
  if (filesystem_) {
    auto& fs = *filesystem_;
    std::error_code ec;
    auto handle = fs.open_file(file, "rb", ec);
    failure.clear();
    if (!handle) {
      failure = ec.message();
    } else {
      // The size is taken from the open handle, so the check against the limit concerns the same
      // file that is then read, and an oversized file is refused before its bytes are loaded.
      const std::size_t size = fs.file_size_of_open(handle, ec);
      if (ec) {
        failure = ec.message();
      } else if (size > readLimit.load()) {
        failure = "larger than " + std::to_string(readLimit.load()) + " bytes";
      } else if (size > 0 && !fs.read(handle, bytes, size, ec)) {
        failure = ec.message();
      }
      // A failed close is ignored, since it does not change the bytes already read, and its own
      // code keeps it apart from ec.
      std::error_code closeError;
      fs.close_file(handle, closeError);
    }
  }
  if (!failure.empty()) {
    QUILL_LOG_BREADCRUMB(Error, file) << "Couldn't read file " << described(file) << ": " << failure;
    QUILL_LOG_REPORT(Error) << "Couldn't read file";
    ReplyWithPaths(selectedFilter, {});
    return;
  }
  // Fields in order: filter, true, the file's path, its bytes.
  browser::ProcessMessage answer{kAnswer, {selectedFilter, true, file.string(),
                                           browser::BinaryValue{{bytes.begin(), bytes.end()}}}};
  sender_(std::move(answer));
}

// Also the form for cancelled dialogs and failed reads, which the page cannot tell apart: both
// arrive as an empty list.
void QMRunFileDialogCallback::ReplyWithPaths(int selectedFilter,
                                             const std::vector<varnok::filesystem::path>& paths) {
  browser::ListValue list;
  for (const auto& p : paths) list.emplace_back(p.string());
  sender_(browser::ProcessMessage{kAnswer, {selectedFilter, false, std::move(list)}});
}

// Changes the limit for the whole process, for reads that have not yet compared their size with
// it.
void QMRunFileDialogCallback::setReadLimitForTesting(std::size_t bytes) { readLimit = bytes; }

}  // namespace client
