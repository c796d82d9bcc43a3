// The baseline of the start-up benchmark: a program linked against the same libraries as the
// launcher core that only loads libcurl, writes one log line and then idles until SIGTERM.
//   quill_bench_startup_minimal <log file>

#include <dlfcn.h>
#include <json/value.h>
#include <openssl/evp.h>
#include <signal.h>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // Touch the libraries the core links, so that they are really loaded and initialised.
  const Json::Value value("ready");
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  void* curl = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (curl == nullptr)
    return 1;
  std::ofstream(argv[1]) << "[Info: minimal] " << value.asString() << std::endl;
  int signal = 0;
  sigwait(&stop, &signal);
  EVP_MD_CTX_free(digest);
  return 0;
}
