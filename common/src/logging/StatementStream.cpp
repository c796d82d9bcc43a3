#include "common/src/logging/StatementStream.h"

#include <string>
#include <utility>
#include <vector>

namespace logging {
namespace {

// Enough for a statement whose operands log in turn; more are made and deleted as needed.
constexpr std::size_t kIdleStreams = 4;
// A stream that held a longer text lets it go rather than keep it for every later record.
constexpr std::size_t kKeptCapacity = 4096;

// Set once the thread's pool is gone (thread exit): later statements on it, from other
// destructors, make and delete their own streams.
thread_local bool poolGone = false;

struct Pool {
  ~Pool() { poolGone = true; }
  std::vector<std::unique_ptr<std::ostringstream>> idle;
};

thread_local Pool pool;

}  // namespace

StatementStream StatementStream::take() {
  if (!poolGone && !pool.idle.empty()) {
    std::ostringstream* stream = pool.idle.back().release();
    pool.idle.pop_back();
    return StatementStream(stream);
  }
  return StatementStream(new std::ostringstream);
}

void StatementStream::GiveBack::operator()(std::ostringstream* stream) const {
  std::unique_ptr<std::ostringstream> owned(stream);
  if (poolGone || pool.idle.size() >= kIdleStreams)
    return;
  // The next statement starts as on a new stream: no text, no error, the default format.
  std::string text = std::move(*stream).str();
  text.clear();
  if (text.capacity() > kKeptCapacity)
    text.shrink_to_fit();
  stream->str(std::move(text));
  stream->clear();
  stream->flags(std::ios_base::skipws | std::ios_base::dec);
  stream->precision(6);
  stream->width(0);
  stream->fill(' ');
  try {
    pool.idle.push_back(std::move(owned));
  } catch (...) {  // no room to keep it: `owned` still has it and deletes it
  }
}

}  // namespace logging
