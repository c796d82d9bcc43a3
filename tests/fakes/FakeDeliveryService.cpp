/*
 * Serves one set of in-memory documents from two loopback servers and can spoil the answers for a
 * chosen host and path. Both servers hand their requests to answer(), which journals the request,
 * picks a fault, finds the document and applies the range, in that order. The response's onSent
 * callback later completes the journal entry and closes the transfer. Documents, faults, headers,
 * journal and counters share mutex_, which is not recursive, so a method holding it must not call
 * another that locks it.
 */
#include "tests/fakes/FakeDeliveryService.h"

#include <algorithm>
#include <cctype>

#include "common/src/hash/SHA1.h"

namespace fakes {

namespace {

// The first byte of a "Range: bytes=N-" request, or nothing for any other form.
std::optional<std::size_t> rangeStart(const std::string& range) {
  // Eight characters is the shortest valid form: "bytes=4-" has size 8, and substr(6, 8 - 7)
  // leaves "4". A closed range such as "bytes=0-4" fails the test for the final dash and counts as
  // no range.
  if (range.rfind("bytes=", 0) != 0 || range.size() < 8 || range.back() != '-')
    return std::nullopt;
  const std::string digits = range.substr(6, range.size() - 7);
  if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  return std::stoull(digits);
}

std::string sideFileText(const std::string& digest, Sha1SideFile variant) {
  switch (variant) {
    case Sha1SideFile::Correct:
      return digest;
    case Sha1SideFile::UpperCaseWithBlanks: {
      std::string upper = digest;
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      return "  " + upper + " \n";
    }
    case Sha1SideFile::ShortByOne:
      return digest.substr(0, digest.size() - 1);
    case Sha1SideFile::Missing:
      break;
  }
  // Missing ends here with an empty text, but setSha1SideFile() handles that variant before
  // calling this function.
  return {};
}

}  // namespace

FakeDeliveryService::FakeDeliveryService(std::uint16_t firstPort, std::uint16_t secondPort) {
  FakeHttpService::Options first;
  first.port = firstPort;
  FakeHttpService::Options second;
  second.port = secondPort;
  second.host = "127.0.0.2";
  // Both servers exist before either fallback is set, because answer() reaches back through first_
  // or second_ for the authority it journals.
  first_ = std::make_unique<FakeHttpService>(first);
  second_ = std::make_unique<FakeHttpService>(second);
  first_->setFallback([this](const FakeRequest& request) { return answer(Host::First, request); });
  second_->setFallback(
      [this](const FakeRequest& request) { return answer(Host::Second, request); });
}

FakeDeliveryService::~FakeDeliveryService() {
  // The servers go first: their routes use the state below.
  second_.reset();
  first_.reset();
}

std::string FakeDeliveryService::authority(Host host) const {
  const FakeHttpService& server = host == Host::First ? *first_ : *second_;
  return server.host() + ":" + std::to_string(server.port());
}

std::string FakeDeliveryService::url(Host host, std::string_view path) const {
  return "http://" + authority(host) + std::string(path);
}

void FakeDeliveryService::publish(std::string path, std::string bytes) {
  // The bytes are held by a shared pointer to const, so replacing or removing a document leaves a
  // response already being sent with its old bytes intact.
  auto document = std::make_shared<const std::string>(std::move(bytes));
  std::lock_guard<std::mutex> held(mutex_);
  documents_[std::move(path)] = std::move(document);
}

void FakeDeliveryService::unpublish(const std::string& path) {
  std::lock_guard<std::mutex> held(mutex_);
  documents_.erase(path);
}

std::string FakeDeliveryService::addContent(std::string bytes, bool lzma) {
  // The path must be complete before publish(), since the hash reads the bytes that the next line
  // moves away.
  std::string path = "/c/" + varnok::hash::sha1OfString(bytes) + (lzma ? ".lzma" : "");
  publish(path, std::move(bytes));
  return path;
}

std::string FakeDeliveryService::productManifestPath(std::string_view productKey,
                                                     std::string_view platform,
                                                     std::string_view channel) {
  const std::string key = std::string(productKey);
  const std::string hashed =
      varnok::hash::sha1OfString(key + "_" + std::string(platform) + "_" + std::string(channel));
  return "/v1/products/" + key + "/" + hashed + "/" + std::string(platform) + ".json";
}

void FakeDeliveryService::setSha1SideFile(const std::string& path, Sha1SideFile variant) {
  // The pointer is copied in its own scope so that mutex_ is free again when publish() or
  // unpublish() locks it. The digest describes the document as it is now; publishing new bytes at
  // the path later does not refresh the side file.
  std::shared_ptr<const std::string> document;
  {
    std::lock_guard<std::mutex> held(mutex_);
    const auto it = documents_.find(path);
    if (it != documents_.end())
      document = it->second;
  }
  // Without a document there is nothing to hash, so a side file left from an earlier call is
  // removed as well.
  if (variant == Sha1SideFile::Missing || !document) {
    unpublish(path + ".sha1");
    return;
  }
  publish(path + ".sha1", sideFileText(varnok::hash::sha1OfString(*document), variant));
}

void FakeDeliveryService::setFault(Host host, std::string path, DeliveryFault fault) {
  std::lock_guard<std::mutex> held(mutex_);
  // Setting a fault replaces the earlier one for the same host and path and restarts its use count
  // at zero.
  faults_[{host, std::move(path)}] = Fault{fault, 0};
}

void FakeDeliveryService::clearFaults() {
  std::lock_guard<std::mutex> held(mutex_);
  faults_.clear();
}

void FakeDeliveryService::setResponseHeaders(
    std::vector<std::pair<std::string, std::string>> headers) {
  std::lock_guard<std::mutex> held(mutex_);
  headers_ = std::move(headers);
}

std::vector<DeliveryRequest> FakeDeliveryService::journal() const {
  std::lock_guard<std::mutex> held(mutex_);
  return journal_;
}

void FakeDeliveryService::clearJournal() {
  std::lock_guard<std::mutex> held(mutex_);
  journal_.clear();
}

std::size_t FakeDeliveryService::maxOpenTransfers() const {
  std::lock_guard<std::mutex> held(mutex_);
  return maxOpen_;
}

std::size_t FakeDeliveryService::openTransfers() const {
  std::lock_guard<std::mutex> held(mutex_);
  return open_;
}

// Runs with mutex_ held from start to end, so the journal entry, the fault count and the document
// belong to one consistent state. onSent takes the same mutex and therefore must run only after
// this method has returned.
FakeResponse FakeDeliveryService::answer(Host host, const FakeRequest& request) {
  std::lock_guard<std::mutex> held(mutex_);
  const std::size_t entry = journal_.size();
  journal_.push_back(
      DeliveryRequest{request.method, authority(host), request.path, request.header("Range"), 0});
  // Every request counts as an open transfer, including those answered with 404 or 416, and onSent
  // takes it off again.
  maxOpen_ = std::max(maxOpen_, ++open_);

  FakeResponse response;
  response.headers = headers_;
  response.onSent = [this, entry](std::size_t bytes) {
    std::lock_guard<std::mutex> held(mutex_);
    // clearJournal() may have run during the transfer, so the index is checked before the write;
    // the open count drops either way.
    if (entry < journal_.size())
      journal_[entry].bytesSent = bytes;
    --open_;
  };

  std::optional<DeliveryFault> fault;
  const auto faulty = faults_.find({host, request.path});
  // With times = 2, uses 0 and 1 are spoiled and the third request finds used == 2 and gets the
  // right answer. The count rises before the document lookup, so a request that ends in 404 also
  // spends one.
  if (faulty != faults_.end() && faulty->second.used < faulty->second.fault.times) {
    ++faulty->second.used;
    fault = faulty->second.fault;
  }
  const auto found = documents_.find(request.path);
  if ((request.method != "GET" && request.method != "HEAD") || found == documents_.end()) {
    response.status = 404;
    response.body = "not found";
    return response;
  }
  if (fault) {
    // The delay, cut and rate limit are set before the status check, so they shape an injected
    // error answer too.
    response.delayBeforeHeaders = fault->delay;
    response.cutBodyAfter = fault->cutAfterBytes;
    response.bytesPerSecond = fault->bytesPerSecond;
    if (fault->status != 0) {
      response.status = fault->status;
      response.body = "injected failure";
      return response;
    }
  }
  std::shared_ptr<const std::string> document = found->second;
  if (fault && fault->wrongBytes) {
    std::string wrong = *document;
    // Inverting all bits changes each byte while keeping the length, so a size check passes and
    // only the content differs: 0x78 becomes 0x87.
    for (char& c : wrong)
      c = static_cast<char>(~c);
    document = std::make_shared<const std::string>(std::move(wrong));
  }
  const auto from = rangeStart(request.header("Range"));
  const bool honour = !(fault && fault->ignoreRange);
  response.headers.emplace_back("Accept-Ranges", honour ? "bytes" : "none");
  if (honour && from && *from >= document->size() && !document->empty()) {
    response.status = 416;
    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(document->size()));
    return response;
  }
  // A start of 4 in 10 bytes gives 206, "bytes 4-9/10" and a 6-byte body. A start of 0 asks for
  // everything and is answered with a plain 200.
  if (honour && from && *from > 0) {
    response.status = 206;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(*from) + "-" +
                                                       std::to_string(document->size() - 1) +
                                                       "/" + std::to_string(document->size()));
    response.sharedBody = std::make_shared<const std::string>(document->substr(*from));
  } else {
    response.sharedBody = std::move(document);
  }
  return response;
}

}  // namespace fakes
