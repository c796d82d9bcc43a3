// Build tool: packs the web application's files into the ZIP archive that is linked into the
// core library. Usage: pack-webui <output.zip> <root folder> <relative file>...
// Each file is stored under its relative name ("launcher/index.html").

#include <minizip/zip.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <output.zip> <root> <file>...\n", argv[0]);
    return 2;
  }
  zipFile zip = zipOpen(argv[1], APPEND_STATUS_CREATE);
  if (!zip) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  int status = 0;
  for (int i = 3; i < argc && status == 0; ++i) {
    const std::string name = argv[i];
    std::ifstream in(std::string(argv[2]) + "/" + name, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), {});
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "cannot read %s\n", name.c_str());
      status = 1;
      break;
    }
    zip_fileinfo info{};  // a fixed date keeps the archive reproducible
    if (zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_BEST_COMPRESSION) != ZIP_OK ||
        zipWriteInFileInZip(zip, body.data(), static_cast<unsigned>(body.size())) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      std::fprintf(stderr, "cannot pack %s\n", name.c_str());
      status = 1;
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK) status = 1;
  if (status != 0) std::remove(argv[1]);
  return status;
}
