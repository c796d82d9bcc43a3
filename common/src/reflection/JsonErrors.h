#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace reflection {

// (path, message) pairs recorded while reading JSON, ordered by path, then message; each pair is
// stored once.
using JsonErrorSet = std::set<std::pair<std::string, std::string>>;

// One node of the path of the value being read: its parent's path followed by its own segment
// (".key", "[3]", "[key]"). The path text is built only when the node records an error, then
// kept. Nodes live on the stack of the read that made them; single thread.
class JsonPathNode {
 public:
  using Segment = std::function<std::string()>;

  // A child of `parent`, recording into the parent's error set in use.
  JsonPathNode(Segment segment, JsonPathNode& parent);
  JsonPathNode(const JsonPathNode&) = delete;
  JsonPathNode& operator=(const JsonPathNode&) = delete;

  [[nodiscard]] const std::string& path();
  // Records (path(), message) in the error set in use unless that pair is there already.
  void error(std::string message);
  // The set errors go to: the nearest enclosing scope's own set, or the root's.
  [[nodiscard]] const JsonErrorSet& errorSetInUse() const { return *errors_; }

 protected:
  // A root: its path is `rootPath`.
  JsonPathNode(std::string rootPath, JsonErrorSet& ownSet);
  // A scope: no segment of its own, its own set.
  JsonPathNode(JsonPathNode& parent, JsonErrorSet& ownSet);

 private:
  friend class JsonErrorScope;  // merges into its parent's set

  bool computed_;
  std::string pathText_;
  Segment segment_;
  JsonPathNode* parent_;
  JsonErrorSet* errors_;  // Not owned.
};

// A node with an error set of its own, opened by the readers of vectors, maps and sets; its path
// is its parent's. merge() hands its pairs on to the parent's set.
class JsonErrorScope : public JsonPathNode {
 public:
  explicit JsonErrorScope(JsonPathNode& parent);

  [[nodiscard]] bool hasErrors() const { return !ownErrors_.empty(); }
  // Copies every pair of this scope's set into the parent's error set in use.
  void merge();

 private:
  JsonPathNode& parent_;
  JsonErrorSet ownErrors_;
};

// The root of a read: made by the caller with a function that names the source (a file name, a
// request), which is called once, at construction. The caller reads one or more values against
// it, then inspects or reports errors().
class JsonErrors : public JsonPathNode {
 public:
  explicit JsonErrors(const std::function<std::string()>& rootPath);

  [[nodiscard]] bool hasErrors() const { return !ownErrors_.empty(); }
  [[nodiscard]] const JsonErrorSet& errors() const { return ownErrors_; }

 private:
  JsonErrorSet ownErrors_;
};

}  // namespace reflection
