/*
 * Collects the errors of a read and builds a path's text only when an error needs it. A node
 * records into the sink chosen at its construction: its parent's, or its own for a root or scope.
 * What a scope gathers reaches the outer sink only through merge().
 */
#include "common/src/reflection/JsonErrors.h"

#include "common/src/reflection/JsonReadErrors.h"

namespace reflection {

void JsonErrorSink::add(std::pair<std::string, std::string> pair) {
  // Summary pairs raise the limit, so they take no room from recorded ones: with 2000 kept and
  // both kinds counted, the set holds 2002.
  if (pairs_.size() < kMaxJsonErrors + summaryPairs()) {
    pairs_.insert(std::move(pair));
    return;
  }
  // A pair already held is not counted, but one that was not kept counts again each time it
  // recurs.
  if (pairs_.find(pair) != pairs_.end())
    return;
  if (pair.second == jsonReadError::unknownKey)
    count({1, 0});
  else
    count({0, 1});
}

void JsonErrorSink::absorb(const JsonErrorSink& other) {
  for (const auto& pair : other.pairs_)
    add(pair);
  if (other.notKept_.unknownKeys != 0 || other.notKept_.others != 0)
    count(other.notKept_);
}

void JsonErrorSink::summarizeUnder(std::string path) {
  summarizes_ = true;
  summaryPath_ = std::move(path);
}

std::size_t JsonErrorSink::summaryPairs() const {
  if (!summarizes_)
    return 0;
  return (notKept_.unknownKeys != 0 ? 1 : 0) + (notKept_.others != 0 ? 1 : 0);
}

void JsonErrorSink::count(NotKept more) {
  // The old summary is erased by its text, which holds the old count, so this must precede the
  // additions; otherwise "(1 more not kept)" would stay beside "(2 more not kept)".
  setSummary(false);
  notKept_.unknownKeys += more.unknownKeys;
  notKept_.others += more.others;
  setSummary(true);
}

void JsonErrorSink::setSummary(bool present) {
  if (!summarizes_)
    return;
  const auto summarize = [&](std::size_t count, const char* message) {
    if (count == 0)
      return;
    std::pair<std::string, std::string> pair{
        summaryPath_ + " (" + std::to_string(count) + " more not kept)", message};
    if (present)
      pairs_.insert(std::move(pair));
    else
      pairs_.erase(pair);
  };
  summarize(notKept_.unknownKeys, jsonReadError::unknownKey);
  summarize(notKept_.others, jsonReadError::errorsNotKept);
}

JsonPathNode::JsonPathNode(Segment segment, JsonPathNode& parent)
    : computed_(false), segment_(std::move(segment)), parent_(&parent),
      errors_(parent.errors_) {}

JsonPathNode::JsonPathNode(std::string rootPath, JsonErrorSink& ownSink)
    : computed_(true), pathText_(std::move(rootPath)), parent_(nullptr), errors_(&ownSink) {}

JsonPathNode::JsonPathNode(JsonPathNode& parent, JsonErrorSink& ownSink)
    : computed_(false), parent_(&parent), errors_(&ownSink) {}

const std::string& JsonPathNode::path() {
  if (!computed_) {
    // Ancestors build and keep their paths too, so siblings reuse the parent's text.
    pathText_ = parent_->path();
    if (segment_)
      pathText_ += segment_();
    computed_ = true;
  }
  return pathText_;
}

void JsonPathNode::error(std::string message) {
  errors_->add({path(), std::move(message)});
}

// The base gets ownErrors_ before it is constructed, so it may only store the address.
JsonErrorScope::JsonErrorScope(JsonPathNode& parent)
    : JsonPathNode(parent, ownErrors_), parent_(parent) {}

void JsonErrorScope::merge() {
  // The scope keeps its contents, so a second merge would add its counts again.
  parent_.errors_->absorb(ownErrors_);
}

JsonErrors::JsonErrors(const std::function<std::string()>& rootPath)
    : JsonPathNode(rootPath(), ownErrors_) {
  ownErrors_.summarizeUnder(path());
}

}  // namespace reflection
