/*
 * Compares two releases and turns their differences into an ordered list of operations plus the
 * downloads these need. computeUpdateSolution turns away unusable input, then a Planner sorts the
 * paths into one list per kind of change, orders the lists and emits them one after another.
 * Planning a file write also picks the download of its content, which files of equal content
 * share. The lists hold pointers and the digest map holds views into the releases, so both must
 * stay alive and unchanged until the plan is returned.
 */
#include "common/src/lanyte/UpdateSolution.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace lanyte {

namespace {

using varnok::filesystem::path;
// Paths of the releases planned from, which outlive the planning: not copied.
using PathList = std::vector<const PathText*>;

// Keys of `a` that `b` lacks, in `a`'s order (pathLess).
template <class A, class B>
PathList onlyIn(const A& a, const B& b) {
  PathList paths;
  for (const auto& item : a) {
    // Maps give the key of the item, sets the item itself. The reference return type matters: a
    // copy would leave the stored pointer dangling.
    const PathText& key = [&]() -> const PathText& {
      if constexpr (requires { item.first; })
        return item.first;
      else
        return item;
    }();
    if (b.count(key) == 0)
      paths.push_back(&key);
  }
  return paths;
}

// Needed because changed paths are appended behind those that onlyIn found in order.
void orderByPathLess(PathList& paths) {
  std::sort(paths.begin(), paths.end(),
            [](const PathText* a, const PathText* b) { return PathLess()(*a, *b); });
}

// By depth, then by the path comparison that starts from the first component.
void orderByDepth(PathList& paths, bool deepestFirst) {
  // With `deepestFirst`, "a/b/c" (3 components) comes before "a/b" and that before "a"; without
  // it, the other way round. Equal depths fall back to the path comparison, so the same input
  // gives the same order.
  std::sort(paths.begin(), paths.end(), [deepestFirst](const PathText* a, const PathText* b) {
    const auto depthA = a->componentCount();
    const auto depthB = b->componentCount();
    if (depthA != depthB)
      return deepestFirst ? depthA > depthB : depthA < depthB;
    return a->compare(*b) < 0;
  });
}

InstallOperation operation(OperationKind kind, PathText target) {
  InstallOperation op;
  op.kind = kind;
  op.target = std::move(target);
  return op;
}

// Good for one plan: plan moves the solution out.
class Planner {
 public:
  Planner(const path& stagingDir, const release& current, const release& target)
      : staging_(stagingDir), current_(current), target_(target) {}

  UpdateSolution plan() {
    PathList filesToDelete = onlyIn(current_.files, target_.files);
    PathList filesToFetch = onlyIn(target_.files, current_.files);
    PathList filesToFlag;
    for (const auto& [file, entry] : current_.files) {
      const auto wanted = target_.files.find(file);
      if (wanted == target_.files.end())
        continue;
      // Changed content goes into both lists, and the old file is gone before the new one is
      // written because deletions are emitted first. Its flag travels with the write, so only
      // files of equal content need a flag operation.
      if (wanted->second.sha1 != entry.sha1) {
        filesToDelete.push_back(&file);
        filesToFetch.push_back(&file);
      } else if (wanted->second.executable != entry.executable) {
        filesToFlag.push_back(&file);
      }
    }
    PathList linksToRemove = onlyIn(current_.links, target_.links);
    PathList linksToCreate = onlyIn(target_.links, current_.links);
    for (const auto& [link, linkTarget] : current_.links) {
      const auto wanted = target_.links.find(link);
      // A link that points elsewhere is removed and made anew.
      if (wanted != target_.links.end() && wanted->second != linkTarget) {
        linksToRemove.push_back(&link);
        linksToCreate.push_back(&link);
      }
    }
    // `filesToFlag` is not here: it was filled in one pass over the files and already has their
    // order.
    for (PathList* list : {&filesToDelete, &filesToFetch, &linksToRemove, &linksToCreate})
      orderByPathLess(*list);
    PathList directoriesToRemove = onlyIn(current_.directories, target_.directories);
    // The install directory stays, whatever the target lists.
    std::erase_if(directoriesToRemove, [](const PathText* directory) { return directory->empty(); });
    PathList directoriesToCreate = onlyIn(target_.directories, current_.directories);
    // A directory can be removed only after those inside it, and created only after its parent.
    orderByDepth(directoriesToRemove, /*deepestFirst=*/true);
    orderByDepth(directoriesToCreate, /*deepestFirst=*/false);

    // Each list entry becomes exactly one operation, so this sum is the final count.
    solution_.operations.reserve(filesToDelete.size() + linksToRemove.size() +
                                 directoriesToRemove.size() + directoriesToCreate.size() +
                                 filesToFetch.size() + linksToCreate.size() + filesToFlag.size());
    solution_.downloads.reserve(filesToFetch.size());
    for (const PathText* file : filesToDelete) {
      InstallOperation& op = emit(OperationKind::DELETE_FILE, *file);
      // The size comes from the current release, as the target may not list the file.
      op.size = static_cast<std::uint32_t>(current_.files.at(*file).size);
    }
    for (const PathText* link : linksToRemove)
      emit(OperationKind::DELETE_FILE, *link);
    for (const PathText* directory : directoriesToRemove)
      emit(OperationKind::RMDIR, *directory);
    for (const PathText* directory : directoriesToCreate)
      emit(OperationKind::MKDIR, *directory);
    for (const PathText* file : filesToFetch)
      fetch(*file);
    for (const PathText* link : linksToCreate) {
      // For a link "cur" to "v2", `target` is "v2" and `source` is "cur", the path where the link
      // is made.
      InstallOperation& op = emit(OperationKind::CREATE_SYMLINK, target_.links.at(*link));
      op.source = *link;
    }
    for (const PathText* file : filesToFlag) {
      const file_entry& entry = target_.files.at(*file);
      InstallOperation& op = emit(OperationKind::SET_PERMISSIONS, *file);
      op.sha1 = entry.sha1;
      op.executable = entry.executable;
    }
    solution_.valid = true;
    // A member is not moved out on return by itself; without std::move both lists would be copied.
    return std::move(solution_);
  }

 private:
  // The reference is into the vector: fill the operation in before emitting the next.
  InstallOperation& emit(OperationKind kind, const PathText& target) {
    return solution_.operations.emplace_back(operation(kind, target));
  }

  void fetch(const PathText& file) {
    const file_entry& entry = target_.files.at(file);
    // Staged under the content's digest, so files of equal content read the same staged file.
    const PathText staged = staging_ / entry.sha1;
    InstallOperation& op = emit(compressionOf(entry.sha1, staged) == Compression::Lzma
                                    ? OperationKind::DECOMPRESS
                                    : OperationKind::COPY_FILE,
                                file);
    op.source = staged;
    op.sha1 = entry.sha1;
    op.executable = entry.executable;
    // Keeps the low 32 bits: 4294967301 bytes become a weight of 5.
    op.size = static_cast<std::uint32_t>(entry.size);
  }

  // The compression of the download chosen for `content`, choosing (and recording) it on the
  // first request; Unknown when no source may be downloaded.
  Compression compressionOf(std::string_view content, const PathText& staged) {
    // Two files of one digest give two operations but a single download.
    if (const auto chosen = chosen_.find(content); chosen != chosen_.end())
      return chosen->second;
    Compression compression = Compression::Unknown;
    if (const auto sources = target_.sources.find(std::string(content));
        sources != target_.sources.end()) {
      // The first source of the accepted kind wins, so the order of the list decides.
      for (const ContentSource& source : sources->second) {
        if (source.kind != ContentSource::kManifestKind)
          continue;
        compression = source.compression;
        solution_.downloads.push_back({source.compression, std::string(content), source.sha1,
                                       source.url, source.size, staged});
        break;
      }
    }
    // Unknown is remembered too, which spares a second search.
    chosen_[content] = compression;
    return compression;
  }

  const path& staging_;
  const release& current_;
  const release& target_;
  // Keyed by the target's digests, which outlive the planning.
  std::unordered_map<std::string_view, Compression> chosen_;
  UpdateSolution solution_;
};

// The install directory itself as a file or a link: planned from, it would be deleted and made
// anew, empty, its real content left behind wherever a link pointed.
bool holdsTheInstallDirectoryAsEntry(const release& r) {
  // The empty path names the install directory.
  return r.files.count(PathText()) != 0 || r.links.count(PathText()) != 0;
}

}  // namespace

path decodedContent(const path& staged) {
  // "stage/ab" becomes "stage/ab.decoded", in the same directory.
  return staged.parent_path() / (staged.filename() + ".decoded");
}

path stagedContent(const InstallOperation& op) {
  return op.kind == OperationKind::DECOMPRESS ? decodedContent(op.source) : path(op.source);
}

UpdateSolution computeUpdateSolution(const path& stagingDir, const release& current,
                                     const release& target) {
  // An empty but valid `current` passes and gives a full installation; the result returned here
  // has `valid` false and empty lists.
  if (!current.valid || !target.valid || holdsTheInstallDirectoryAsEntry(current) ||
      holdsTheInstallDirectoryAsEntry(target))
    return {};
  return Planner(stagingDir, current, target).plan();
}

}  // namespace lanyte
