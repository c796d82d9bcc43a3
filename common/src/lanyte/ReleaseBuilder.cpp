/*
 * Checks manifest entries one at a time and collects the accepted ones into a release. Links and
 * files are recorded, with their ancestor directories, only after their own checks pass. Rules
 * between entries wait for finish, because an entry can arrive before the one it conflicts with. A
 * refusal clears `valid` but does not stop later entries from being checked. finish moves the
 * result out, so it comes last and once.
 */
#include "common/src/lanyte/ReleaseBuilder.h"

#include <cstdio>
#include <vector>

#include "common/src/lanyte/ReleaseChecks.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/text/StringUtils.h"

namespace lanyte {

namespace {

using varnok::filesystem::path;

// A manifest text in a log line: quoted, with control bytes (NUL among them) escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // The quote and the backslash are escaped too, so the end of the quoted text stays
    // unambiguous. A line feed becomes \x0a, and bytes from 0x80 up pass unchanged.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return varnok::text::equalsIgnoreCase(a.data(), a.size(), b.data(), b.size());
}

Compression compressionOfKey(const std::string& key) {
  if (sameIgnoringCase(key, "Raw"))
    return Compression::Raw;
  if (sameIgnoringCase(key, "Lzma"))
    return Compression::Lzma;
  // An unrecognised key is no error: addFile keeps its source, marked Unknown.
  return Compression::Unknown;
}

}  // namespace

release ReleaseBuilder::finish() {
  refuseEntriesBelowLinks();
  refuseFilesHoldingEntries();
  // A manifest with an empty "files" object thus gives a valid release holding just the empty
  // path.
  if (result_.valid)
    result_.directories.insert(PathText());
  return std::move(result_);
}

void ReleaseBuilder::addEntry(const std::string& key, const SourceEntry& entry) {
  if (!isPlainRelativePath(key)) {
    QUILL_LOG(Warning) << "refusing entry " << quoted(key)
                       << ": its path must stay inside the install directory";
    result_.valid = false;
    return;
  }
  // A plain key is the text of its path, and two keys never name one entry.
  const PathText entryPath = PathText::fromGenericText(key);
  switch (entry.type) {
    case SourceType::Directory:
      result_.directories.insert(entryPath);
      addAncestorDirectories(result_, entryPath);
      return;
    case SourceType::Link:
      addLink(entryPath, entry);
      return;
    case SourceType::File:
      addFile(entryPath, entry);
      return;
  }
  result_.valid = false;  // a value without a name
}

void ReleaseBuilder::addLink(const PathText& link, const SourceEntry& entry) {
  // A target of only "." pieces names nothing once it is a path: it would be stored empty.
  if (!entry.target || path(*entry.target).empty()) {
    QUILL_LOG(Warning) << "symlink " << link << " target is empty...";
    result_.valid = false;
    return;
  }
  // The target is judged as written, before it becomes a path. For a link at "a/b", "../c" passes,
  // while "../../c" climbs one level too far.
  if (!isContainedLinkTarget(link, *entry.target)) {
    QUILL_LOG(Warning) << "refusing symlink " << quoted(link.generic_string()) << " to "
                       << quoted(*entry.target) << ": it leads outside the install directory";
    result_.valid = false;
    return;
  }
  addAncestorDirectories(result_, link);
  result_.links[link] = path(*entry.target);
}

void ReleaseBuilder::addFile(const PathText& file, const SourceEntry& entry) {
  // The raw download is required even when another form exists, since its digest and size describe
  // the installed file.
  const auto raw = entry.downloads.find("raw");
  if (raw == entry.downloads.end()) {
    QUILL_LOG(Warning) << "File " << file << " has no raw download entry.\n";
    result_.valid = false;
    return;
  }
  // This runs ahead of the loop because the digest becomes the key in `sources`, and the loop
  // skips a raw download without a URL before reaching its digest check.
  if (!acceptDigest(file, raw->first, raw->second))
    return;
  // Sources are gathered aside first, so a file refused below leaves nothing behind in `result_`.
  std::vector<ContentSource> found;
  bool malformed = false;
  for (const auto& [key, download] : entry.downloads) {
    if (download.url.empty()) {
      QUILL_LOG(Warning) << "ignoring " << key << " source of " << file << " without an URL...";
      // A missing URL costs only this source: a file whose raw download has none is still kept if
      // another form has one.
      continue;
    }
    if (!acceptDigest(file, key, download)) {
      malformed = true;
      continue;
    }
    ContentSource source;
    source.compression = compressionOfKey(key);
    source.sha1 = download.sha1;
    source.url = download.url;
    source.size = download.size;
    found.push_back(std::move(source));
  }
  // acceptDigest has already cleared `valid` and logged the reason.
  if (malformed)
    return;
  if (found.empty()) {
    QUILL_LOG(Warning) << "file " << file << ", has no downloads...";
    result_.valid = false;
    return;
  }
  // Files with the same content share one set of sources. Two such files that each list a raw
  // download of 100 bytes leave one source, the one added first.
  ContentSources& sources = result_.sources[raw->second.sha1];
  sources.insert(found.begin(), found.end());
  addAncestorDirectories(result_, file);
  result_.files[file] = {raw->second.sha1, entry.executable, raw->second.size};
}

bool ReleaseBuilder::acceptDigest(const PathText& file, const std::string& key,
                                const Downloadable& download) {
  if (isContentSha1(download.sha1))
    return true;
  QUILL_LOG(Warning) << "refusing file " << quoted(file.generic_string()) << ": the sha1 of its "
                     << quoted(key) << " download is not 40 lower-case hexadecimal digits";
  result_.valid = false;
  return false;
}

void ReleaseBuilder::refuseEntriesBelowLinks() {
  if (result_.links.empty())
    return;
  // These point at keys inside the result's containers, so nothing may be erased from them while
  // the list is in use.
  std::vector<const PathText*> entries;
  for (const PathText& directory : result_.directories)
    entries.push_back(&directory);
  for (const auto& [file, entry] : result_.files)
    entries.push_back(&file);
  for (const auto& [link, target] : result_.links)
    entries.push_back(&link);
  for (const PathText* entry : entries) {
    // The walk starts at the parent, as a link does not lie below itself. With a link "a" and a
    // file "a/b/c", both the file and its directory "a/b" are refused.
    for (PathText above = entry->parent_path(); above.has_components();
         above = above.parent_path()) {
      if (result_.links.count(above) == 0)
        continue;
      QUILL_LOG(Warning) << "refusing entry " << quoted(entry->generic_string())
                         << ": it lies below the symlink " << quoted(above.generic_string());
      result_.valid = false;
      // The nearest link is enough, which gives one warning per entry.
      break;
    }
  }
}

void ReleaseBuilder::refuseFilesHoldingEntries() {
  for (const auto& [file, entry] : result_.files) {
    // Each accepted entry has put its ancestors into `directories`, so a file "a" beside "a/b" is
    // found here, whichever was added first.
    if (result_.directories.count(file) == 0)
      continue;
    QUILL_LOG(Warning) << "refusing file " << quoted(file.generic_string())
                       << ": it is also a directory of another entry";
    result_.valid = false;
  }
}

}  // namespace lanyte
