#include "common/src/reflection/JsonErrors.h"

namespace reflection {

JsonPathNode::JsonPathNode(Segment segment, JsonPathNode& parent)
    : computed_(false), segment_(std::move(segment)), parent_(&parent),
      errors_(parent.errors_) {}

JsonPathNode::JsonPathNode(std::string rootPath, JsonErrorSet& ownSet)
    : computed_(true), pathText_(std::move(rootPath)), parent_(nullptr), errors_(&ownSet) {}

JsonPathNode::JsonPathNode(JsonPathNode& parent, JsonErrorSet& ownSet)
    : computed_(false), parent_(&parent), errors_(&ownSet) {}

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
  errors_->emplace(path(), std::move(message));
}

JsonErrorScope::JsonErrorScope(JsonPathNode& parent)
    : JsonPathNode(parent, ownErrors_), parent_(parent) {}

void JsonErrorScope::merge() {
  for (const auto& pair : ownErrors_)
    parent_.errors_->insert(pair);
}

JsonErrors::JsonErrors(const std::function<std::string()>& rootPath)
    : JsonPathNode(rootPath(), ownErrors_) {}

}  // namespace reflection
