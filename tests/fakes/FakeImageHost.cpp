/*
 * Keeps canned answers as GET routes on the server this class owns, keyed by image name under one
 * path prefix. The names asked for are read back from that server's journal, so nothing is
 * recorded here.
 */
#include "tests/fakes/FakeImageHost.h"

namespace fakes {
namespace {

constexpr const char* kImagePath = "/images/";

}  // namespace

FakeImageHost::FakeImageHost(const TestCertificate& certificate)
    : server_(FakeHttpService::Options{.certificate = &certificate}) {}

std::string FakeImageHost::put(const std::string& name, FakeResponse response) {
  const std::string path = kImagePath + name;
  server_.route("GET", path, [response = std::move(response)](const FakeRequest&) { return response; });
  return server_.url(path);
}

std::string FakeImageHost::putPng(const std::string& name, std::string bytes) {
  FakeResponse response = FakeResponse::text(std::move(bytes));
  response.contentType = "image/png";
  return put(name, std::move(response));
}

std::string FakeImageHost::pngLike(const std::string& seed, std::size_t size) {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  // The seed repeats after the eight signature bytes: seed "ab" with size 11 appends a, b, a. A
  // size of 8 or less leaves the bare signature.
  for (std::size_t i = 0; bytes.size() < size; ++i)
    bytes.push_back(seed.empty() ? '\0' : seed[i % seed.size()]);
  return bytes;
}

std::vector<std::string> FakeImageHost::requested() const {
  std::vector<std::string> names;
  const std::string prefix = kImagePath;
  for (const FakeRequest& request : server_.journal()) {
    if (request.path.rfind(prefix, 0) == 0)
      names.push_back(request.path.substr(prefix.size()));
  }
  return names;
}

}  // namespace fakes
