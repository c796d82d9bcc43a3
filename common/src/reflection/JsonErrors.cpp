#include "common/src/reflection/JsonErrors.h"

namespace reflection {

void JsonErrorSink::add(std::pair<std::string, std::string> pair) {
  if (pairs_.size() < kMaxJsonErrors + (summarizes_ && notKept_ != 0 ? 1 : 0)) {
    pairs_.insert(std::move(pair));
    return;
  }
  if (pairs_.find(pair) == pairs_.end())
    count(1);
}

void JsonErrorSink::absorb(const JsonErrorSink& other) {
  for (const auto& pair : other.pairs_)
    add(pair);
  if (other.notKept_ != 0)
    count(other.notKept_);
}

void JsonErrorSink::summarizeUnder(std::string path) {
  summarizes_ = true;
  summaryPath_ = std::move(path);
}

std::pair<std::string, std::string> JsonErrorSink::summary() const {
  return {summaryPath_, std::to_string(notKept_) + " more errors not kept"};
}

void JsonErrorSink::count(std::size_t more) {
  if (summarizes_ && notKept_ != 0)
    pairs_.erase(summary());
  notKept_ += more;
  if (summarizes_)
    pairs_.insert(summary());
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

JsonErrorScope::JsonErrorScope(JsonPathNode& parent)
    : JsonPathNode(parent, ownErrors_), parent_(parent) {}

void JsonErrorScope::merge() {
  parent_.errors_->absorb(ownErrors_);
}

JsonErrors::JsonErrors(const std::function<std::string()>& rootPath)
    : JsonPathNode(rootPath(), ownErrors_) {
  ownErrors_.summarizeUnder(path());
}

}  // namespace reflection
