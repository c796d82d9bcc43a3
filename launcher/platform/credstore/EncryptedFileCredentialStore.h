#pragma once

#include <functional>
#include <string>
#include <vector>

#include "launcher/platform/credstore/CredentialStore.h"

namespace platform::credstore {

// The credentials in one file, "credentials.bin" in the given directory (0700), sealed with the
// per-user key of the file-protection stand-in (platform::dpapi) and private to the user (0600).
// Every change reads, changes and replaces the whole file under an exclusive lock on
// "credentials.lock" beside it, through the program's one file replacement (common's
// file_replacement: a synced temporary file renamed over the target, a crashed writer's
// temporary removed by the next write), so two writers or a crash never leave a damaged file
// or a stray copy. The file is opened without following a link or waiting on a FIFO; one that
// cannot be used (damaged, sealed under another key, too large, not a regular file) is renamed
// aside as "credentials.bin.bad-<time>" and the store starts empty. A change that leaves the
// credentials as the file holds them (the same plain text) writes nothing, so a start that
// changes nothing neither rewrites nor syncs the file.
//
// Thread-safe and safe across processes.
class EncryptedFileCredentialStore : public CredentialStore {
 public:
  explicit EncryptedFileCredentialStore(std::string directory);

  std::uint32_t write(const Credential& credential) override;
  // The whole group in one replacement of the file.
  std::uint32_t writeGroup(std::string_view base, const std::vector<Credential>& chunks) override;
  std::uint32_t enumerate(std::string_view filter, std::vector<Credential>& found) override;
  std::uint32_t enumerateGroup(std::string_view base, std::vector<Credential>& found) override;
  std::uint32_t remove(std::string_view target) override;
  // The steps of a change without writing the file: under the exclusive lock the file is read
  // (a damaged one goes aside), the credentials with `probe` among them are sealed and opened
  // again, and the folder must take the new file a change writes.
  bool takesChanges(const Credential& probe) override;
  std::string_view name() const override { return "encrypted file"; }

  // $XDG_DATA_HOME/quillmere-launcher (or ~/.local/share/quillmere-launcher).
  static std::string defaultDirectory();
  // The largest file it reads.
  static constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

 private:
  class Lock;
  // What the file holds: the credentials and the plain text they were read from (empty when
  // there was no file, or a damaged one was kept aside).
  struct Loaded {
    std::vector<Credential> credentials;
    std::string plain;
  };
  // Runs `use` on the loaded credentials under the lock (exclusive when `changing`).
  std::uint32_t withCredentials(bool changing, const std::function<std::uint32_t(Loaded&)>& use);
  template <class Match>
  std::uint32_t select(Match match, std::vector<Credential>& found);
  // Loads the file (absent: empty); kSuccess or the failure. A damaged file fails a read; a
  // change (`changing`) keeps it aside and starts empty.
  std::uint32_t load(Loaded& loaded, bool changing);
  // Replaces the file with `credentials`, unless their plain text is `held`, what it holds.
  std::uint32_t save(const std::vector<Credential>& credentials, const std::string& held);

  std::string directory_;
  std::string file_;
};

}  // namespace platform::credstore
