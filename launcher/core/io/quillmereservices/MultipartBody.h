#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace io::quillmereservices {

// The boundary of every upload; the header quotes it, the delimiter lines do not.
inline constexpr std::string_view kMultipartBoundary =
    "018975410837501635420786543263263635789535874676538";

// One part of a multipart form. `value` is sent byte for byte (any bytes, NUL included).
struct MultipartPart {
  struct File {
    std::string fileName;
    std::string contentType;
  };
  std::string name;
  std::string value;
  std::optional<File> file;  // present for a file part
};

// The "Content-Type" of a multipart body: multipart/form-data;boundary="<boundary>".
std::string multipartContentType();

// The multipart/form-data body of `parts`, in order, lines ended by CR LF, closed by
// "--" boundary "--". Nothing is escaped and values are not searched for the boundary.
std::string buildMultipartBody(const std::vector<MultipartPart>& parts);

}  // namespace io::quillmereservices
