// Updates one key of the token storage over and over, as fast as it can, until it is killed:
// the other side of the kill -9 test. Each value is 7,000 bytes (three chunks) of one letter,
// the letters in turn, so that a reader can tell a whole value from a mix.
//   quill_token_writer file <directory> | secret-service
#include <cstdio>
#include <memory>
#include <string>

#include "launcher/core/io/tokenstorage/CredManSecureTokenStorage.h"
#include "launcher/platform/credstore/EncryptedFileCredentialStore.h"
#include "launcher/platform/credstore/SecretServiceCredentialStore.h"

int main(int argc, char** argv) {
  const std::string backend = argc > 1 ? argv[1] : "";
  std::shared_ptr<platform::credstore::CredentialStore> store;
  if (backend == "file" && argc > 2)
    store = std::make_shared<platform::credstore::EncryptedFileCredentialStore>(argv[2]);
  else if (backend == "secret-service")
    store = platform::credstore::SecretServiceCredentialStore::open();
  if (!store)
    return 2;
  io::CredManSecureTokenStorage storage("QML", store);
  std::puts("ready");
  std::fflush(stdout);
  for (unsigned round = 1;; ++round)
    storage.update("k", std::string(7000, static_cast<char>('a' + round % 26)));
}
