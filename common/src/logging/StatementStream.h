#pragma once

#include <ios>
#include <memory>
#include <ostream>
#include <sstream>
#include <string_view>

namespace logging {

// The formatting stream of one statement, lent by a pool of the calling thread and given back,
// emptied and with its default format, when the handle goes. Making a stream (its locale and
// facets) costs more than formatting a short record, and every statement needs one.
// A handle may be moved and given back on another thread; statements that log while their
// operands are formatted get streams of their own.
class StatementStream {
 public:
  // No stream: inserting is not possible, text() is empty.
  StatementStream() = default;
  // A stream from the pool (a new one when it is empty).
  static StatementStream take();

  StatementStream(StatementStream&& other) noexcept = default;
  StatementStream& operator=(StatementStream&& other) noexcept = default;
  ~StatementStream() = default;

  explicit operator bool() const { return stream_ != nullptr; }
  std::ostream& operator*() const { return *stream_; }
  // What was inserted so far; empty without a stream.
  std::string_view text() const { return stream_ ? stream_->view() : std::string_view(); }
  // True without a stream or once an insertion failed.
  bool failed() const { return !stream_ || stream_->fail(); }

 private:
  struct GiveBack {
    void operator()(std::ostringstream* stream) const;
  };
  explicit StatementStream(std::ostringstream* stream) : stream_(stream) {}

  std::unique_ptr<std::ostringstream, GiveBack> stream_;
};

}  // namespace logging
