/*
 * Turns a list of form parts into one multipart/form-data string, and the matching content type
 * from the same boundary constant, so header and body agree when used together.
 */
#include "launcher/core/io/quillmereservices/MultipartBody.h"

namespace io::quillmereservices {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

std::string multipartContentType() {
  return "multipart/form-data;boundary=\"" + std::string(kMultipartBoundary) + "\"";
}

std::string buildMultipartBody(const std::vector<MultipartPart>& parts) {
  std::string body;
  for (const MultipartPart& part : parts) {
    body.append("--").append(kMultipartBoundary).append(kLineEnd);
    body.append("Content-Disposition: form-data; name=\"").append(part.name).append("\"");
    if (part.file)
      body.append("; filename=\"").append(part.file->fileName).append("\"");
    body.append(kLineEnd);
    if (part.file)
      body.append("Content-Type: ").append(part.file->contentType).append(kLineEnd);
    // The empty line ends the part's headers; without it the value would be read as more headers.
    // It is written for plain fields too.
    body.append(kLineEnd);
    body.append(part.value).append(kLineEnd);
  }
  body.append("--").append(kMultipartBoundary).append("--").append(kLineEnd);
  return body;
}

}  // namespace io::quillmereservices
