#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace reflection {

// (path, message) pairs recorded while reading JSON, ordered by path, then message; each pair is
// stored once.
using JsonErrorSet = std::set<std::pair<std::string, std::string>>;

// The most pairs one read keeps, whatever the document holds; the pairs beyond are only counted.
inline constexpr std::size_t kMaxJsonErrors = 2000;

// The pairs of one node that owns a set (a root or a scope), bounded at kMaxJsonErrors: a pair
// that no longer fits is counted instead, "Unknown key" pairs apart from the others. A
// summarising sink (the root's) then also holds a pair for each kind under "<root> (N more not
// kept)": "Unknown key" for the unknown keys, so that readers which tolerate only those still
// do, and "Errors not kept" for the rest. A document with a million bad entries thus fails or
// warns as it would with all its pairs, in bounded memory.
class JsonErrorSink {
 public:
  // Adds the pair, or counts it when the set is full and does not hold it.
  void add(std::pair<std::string, std::string> pair);
  // Adds every pair of `other` and its counts of pairs not kept.
  void absorb(const JsonErrorSink& other);
  // Makes this sink keep the summary pairs, under `path`.
  void summarizeUnder(std::string path);

  [[nodiscard]] const JsonErrorSet& pairs() const { return pairs_; }

 private:
  struct NotKept {
    std::size_t unknownKeys = 0;
    std::size_t others = 0;
  };
  void count(NotKept more);
  void setSummary(bool present);
  [[nodiscard]] std::size_t summaryPairs() const;

  JsonErrorSet pairs_;
  NotKept notKept_;
  bool summarizes_ = false;
  std::string summaryPath_;
};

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
  [[nodiscard]] const JsonErrorSet& errorSetInUse() const { return errors_->pairs(); }

 protected:
  // A root: its path is `rootPath`.
  JsonPathNode(std::string rootPath, JsonErrorSink& ownSink);
  // A scope: no segment of its own, its own set.
  JsonPathNode(JsonPathNode& parent, JsonErrorSink& ownSink);

 private:
  friend class JsonErrorScope;  // merges into its parent's set

  bool computed_;
  std::string pathText_;
  Segment segment_;
  JsonPathNode* parent_;
  JsonErrorSink* errors_;  // Not owned.
};

// A node with an error set of its own, opened by the readers of vectors, maps and sets; its path
// is its parent's. merge() hands its pairs on to the parent's set.
class JsonErrorScope : public JsonPathNode {
 public:
  explicit JsonErrorScope(JsonPathNode& parent);

  [[nodiscard]] bool hasErrors() const { return !ownErrors_.pairs().empty(); }
  // Hands every pair of this scope's set, and its count of pairs not kept, to the parent's
  // error set in use.
  void merge();

 private:
  JsonPathNode& parent_;
  JsonErrorSink ownErrors_;
};

// The root of a read: made by the caller with a function that names the source (a file name, a
// request), which is called once, at construction. The caller reads one or more values against
// it, then inspects or reports errors(): at most kMaxJsonErrors pairs, and when more were
// recorded one more pair under the root's path that counts them.
class JsonErrors : public JsonPathNode {
 public:
  explicit JsonErrors(const std::function<std::string()>& rootPath);

  [[nodiscard]] bool hasErrors() const { return !ownErrors_.pairs().empty(); }
  [[nodiscard]] const JsonErrorSet& errors() const { return ownErrors_.pairs(); }

 private:
  JsonErrorSink ownErrors_;
};

}  // namespace reflection
