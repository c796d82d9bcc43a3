#pragma once

#include <string>
#include <vector>

#include "tests/fakes/FakeHttpService.h"

namespace fakes {

// A host of profile images (skins and capes) on a server of its own (kernel-chosen port):
// GET /images/<name> answers what was put there, which may be slow, fail or not be a PNG;
// other names are 404. The server's hold lets a test keep an image back. Thread-safe.
class FakeImageHost {
 public:
  FakeImageHost() = default;
  // Over HTTPS with `certificate`, which the client must trust.
  explicit FakeImageHost(const TestCertificate& certificate);
  FakeImageHost(const FakeImageHost&) = delete;
  FakeImageHost& operator=(const FakeImageHost&) = delete;

  // Serves `response` under `name`; returns its address.
  std::string put(const std::string& name, FakeResponse response);
  // Serves `bytes` as image/png under `name`; returns its address.
  std::string putPng(const std::string& name, std::string bytes);

  // Bytes that begin with the PNG signature, different for each `seed`, `size` long (at least
  // the signature).
  static std::string pngLike(const std::string& seed, std::size_t size = 64);

  FakeHttpService& server() { return server_; }
  // The image names asked for, oldest first.
  std::vector<std::string> requested() const;

 private:
  FakeHttpService server_;
};

}  // namespace fakes
