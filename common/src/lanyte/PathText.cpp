/*
 * Keeps a path's text in one heap block, a small header followed by the bytes, which copies share
 * through an atomic count. A null buffer stands for the empty path, so nothing is allocated for it
 * and each reader treats it as empty text. Parent, name and comparison set the root aside and then
 * slice the text in place; only a parent or a name that is handed out gets storage of its own.
 */
#include "common/src/lanyte/PathText.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "common/src/logging/PathAliases.h"

namespace lanyte {

namespace {

// The components of a generic text, without its root.
std::string_view componentsOf(std::string_view text) {
  std::string_view rest(text);
  if (!rest.empty() && rest.front() == '/')
    rest.remove_prefix(1);
  return rest;
}

// A byte of a components text, or its end, ranked so that comparing ranks compares the
// component lists: the end below a separator (fewer components first), a separator below
// every byte of a name (a name that is a prefix of another first).
int rankAt(std::string_view text, std::size_t i) {
  if (i == text.size())
    return -2;
  // By plain byte value '-' (0x2D) is below '/' (0x2F), which would put "a-b" before "a/b"; rank
  // -1 puts "a/b" first. The unsigned cast keeps bytes from 0x80 up clear of the negative ranks.
  return text[i] == '/' ? -1 : static_cast<unsigned char>(text[i]);
}

}  // namespace

struct PathText::Buffer {
  std::atomic<std::uint32_t> holders;
  std::uint32_t size;

  // The bytes start right behind the header and carry no terminating NUL, so `size` alone bounds
  // them.
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};

PathText PathText::fromGenericText(std::string_view text) {
  PathText made;
  if (text.empty())
    return made;
  // The header holds the size in 32 bits, and a longer text would be cut short by the cast below.
  if (text.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("path text too long");
  void* memory = ::operator new(sizeof(Buffer) + text.size());
  made.buffer_ = new (memory) Buffer{{1}, static_cast<std::uint32_t>(text.size())};
  std::memcpy(made.buffer_->bytes(), text.data(), text.size());
  return made;
}

PathText::PathText(const PathText& other) noexcept : buffer_(other.buffer_) {
  // Relaxed is enough: `other` already holds the buffer, so the count cannot reach zero meanwhile.
  if (buffer_ != nullptr)
    buffer_->holders.fetch_add(1, std::memory_order_relaxed);
}

PathText::~PathText() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last holder. The
  // acquire-release order makes other threads' reads finish before the memory goes.
  if (buffer_ != nullptr && buffer_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    buffer_->~Buffer();
    ::operator delete(buffer_);
  }
}

std::string_view PathText::text() const {
  if (buffer_ == nullptr)
    return {};
  return {buffer_->bytes(), buffer_->size};
}

std::size_t PathText::componentCount() const {
  const std::string_view rest = componentsOf(text());
  return rest.empty() ? 0 : static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/')) + 1;
}

PathText PathText::parent_path() const {
  const std::string_view whole = text();
  const std::string_view rest = componentsOf(whole);
  if (rest.empty())
    return {};
  const std::size_t slash = rest.rfind('/');
  const std::size_t rootSize = whole.size() - rest.size();
  // "/a/b" has root size 1 and its slash at 1 of "a/b", so two bytes remain: "/a". "/a" gives "/",
  // and "a" gives the empty path.
  return fromGenericText(whole.substr(0, slash == std::string_view::npos ? rootSize : rootSize + slash));
}

std::string PathText::filename() const {
  const std::string_view whole = text();
  const std::string_view rest = componentsOf(whole);
  if (rest.empty())
    return std::string(whole);
  const std::size_t slash = rest.rfind('/');
  return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

int PathText::compare(const PathText& other) const {
  if (is_rooted() != other.is_rooted())
    return is_rooted() ? 1 : -1;
  const std::string_view left = componentsOf(text());
  const std::string_view right = componentsOf(other.text());
  for (std::size_t i = 0;; ++i) {
    const int l = rankAt(left, i);
    const int r = rankAt(right, i);
    if (l != r)
      return l < r ? -1 : 1;
    // Equal end ranks mean both texts ended together, so `i` never runs past either size.
    if (l == -2)
      return 0;
  }
}

std::ostream& operator<<(std::ostream& out, const PathText& p) {
  return out << static_cast<varnok::filesystem::path>(p);
}

}  // namespace lanyte
