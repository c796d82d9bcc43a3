#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/src/filesystem/path.h"
#include "launcher/browser/FileDialog.h"
#include "launcher/browser/ProcessMessage.h"

namespace varnok::filesystem {
class base_filesystem;
}

namespace client {

// One file dialog that a page asked for with "open_file_dialog", and its answer,
// "open_file_dialog_callback": the chosen paths in native form, or in read mode the one chosen
// file's path and bytes (read on the "ClientHandler" pool, at most kReadLimit bytes). A failed
// read answers as a cancelled dialog does, with an empty path list.
// Shared by the open dialog and the pending read; it keeps only the page's sender, so an answer
// for a page that has gone is dropped. Opened and dismissed on the UI thread.
class QMRunFileDialogCallback : public std::enable_shared_from_this<QMRunFileDialogCallback> {
 public:
  static constexpr char kAnswer[] = "open_file_dialog_callback";
  // The largest file read mode answers with: the build's setting (64 MiB unless it says
  // otherwise).
  static const std::size_t kReadLimit;

  // Prepares the default path's directory and opens the dialog for `browser`. UI thread.
  static void Open(browser::Browser& browser, const browser::FileDialog::Request& request,
                   bool readFile);

  // `filesystem` (null: none to read with) outlives the callback.
  QMRunFileDialogCallback(std::function<void(browser::ProcessMessage)> sender, bool readFile,
                          varnok::filesystem::base_filesystem* filesystem);

  // The dialog closed with the filter in force and the chosen paths (none: cancelled).
  void OnFileDialogDismissed(int selectedFilter, const std::vector<std::string>& paths);
  // Reads `file` whole and answers with its bytes, or with the empty paths form. Any thread.
  void ReadFileAndReply(const varnok::filesystem::path& file, int selectedFilter);

  // The directory a dialog's default path asks for (the path itself for a folder, else its
  // parent), created with its missing parents when it lies inside one of `roots` (the user's
  // home and the work directory) and names no "..". Anything else creates nothing. A failure
  // is logged; the dialog opens in any case.
  static void PrepareDirectory(varnok::filesystem::base_filesystem& filesystem,
                               const std::string& defaultPath, browser::FileDialog::Mode mode,
                               const std::vector<varnok::filesystem::path>& roots);

  static void setReadLimitForTesting(std::size_t bytes);

 private:
  void ReplyWithPaths(int selectedFilter, const std::vector<varnok::filesystem::path>& paths);

  std::function<void(browser::ProcessMessage)> sender_;
  bool readFile_;
  varnok::filesystem::base_filesystem* filesystem_;
};

}  // namespace client
