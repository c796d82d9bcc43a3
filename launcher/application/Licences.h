#pragma once

#include <string_view>
#include <vector>

#include "launcher/core/model/Credits.h"

// The licence notices of the libraries the launcher is built with, for the web UI's about page
// (the "credits" model). Notice documents are JSON: {"libraries": [{"name", "version", "url",
// "license"}, ...]}. The core carries three of its own (LicenceDocuments.h); the bootstrapper
// adds its own through SetBootstrapLicenseInfo.
//
// The documents (about 0.5 MB of notices) are kept as text and read only when the list is
// asked for: a launcher that never shows its about page never reads them.
//
// Not locked: used on the thread that calls RunLauncher (the bootstrapper's thread before it).

// The process-wide licence list, read when first asked for from the core's documents and those
// added with addLicenceNotices: the core-library and network documents, then the added ones in
// the order they came, then the framework document; a document added afterwards is read at the
// next call. Never shrunk by these calls. Entries are unique by (name, version).
std::vector<LicenseInfo>& builtInLicences();

// Keeps a copy of `document` for the list, to be read when the list is next asked for.
void addLicenceNotices(std::string_view document);

// Appends the entries of `document` whose (name, version) pair `list` lacks, in document order;
// the first entry of a pair wins. A document that does not parse, or entries that do not read,
// add nothing and report nothing.
void addLicences(std::vector<LicenseInfo>& list, std::string_view document);

// Copies the whole list into the "credits" model in one write access: done by the user
// interface that shows the page, before the page's first model message.
void publishLicences();
