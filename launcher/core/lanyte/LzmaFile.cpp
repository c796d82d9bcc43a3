/*
 * Decodes block by block in one pass: each block read goes to the decoder, whose callback writes
 * the decoded chunk to the target and feeds the same bytes to the SHA-1, so the target is not read
 * again for its digest.
 */
#include "launcher/core/lanyte/LzmaFile.h"

#include "common/src/hash/SHA1.h"
#include "common/src/lanyte/LzmaAloneDecoder.h"

namespace lanyte {

namespace {

constexpr std::size_t kReadBlock = 4096;

// A later failure, such as one on closing, must not hide the error that came first.
void keepFirst(std::error_code& kept, const std::error_code& error) {
  if (!kept)
    kept = error;
}

}  // namespace

DecodedFile decompressLzmaFile(varnok::filesystem::base_filesystem& fs,
                               const varnok::filesystem::path& source,
                               const varnok::filesystem::path& target) {
  DecodedFile result;
  // Whatever is at the name, a link included, goes as itself; the output is a new file.
  if (!fs.remove(target, result.error))
    return result;
  varnok::filesystem::file_handle out = fs.open_file(target, "wbxn", result.error);
  if (!out)
    return result;
  varnok::hash::SHA1 hasher;
  LzmaAloneDecoder decoder([&](std::string_view chunk) {
    std::error_code written;
    const bool ok = fs.write(out, chunk.data(), chunk.size(), written);
    result.bytes += chunk.size();
    hasher.update(chunk);
    return ok;
  });
  std::error_code ignored;
  varnok::filesystem::file_handle in = fs.open_file(source, "rb", result.error);
  if (!in) {
    fs.close_file(out, ignored);
    return result;
  }
  std::string block;
  while (true) {
    std::error_code readError;
    if (!fs.read(in, block, kReadBlock, readError)) {
      result.error = readError;
      break;
    }
    // A read that succeeds with no bytes is the end of the file.
    if (block.empty())
      break;
    if (!decoder.write(block)) {
      keepFirst(result.error, std::make_error_code(std::errc::no_message_available));
      break;
    }
  }
  (void)decoder.finish();
  std::error_code closing;
  if (!fs.close_file(in, closing))
    keepFirst(result.error, closing);
  // Buffered output may fail only when it is flushed on closing, so this result counts as an error
  // too.
  if (!fs.close_file(out, closing))
    keepFirst(result.error, closing);
  result.sha1 = hasher.final();
  return result;
}

}  // namespace lanyte
