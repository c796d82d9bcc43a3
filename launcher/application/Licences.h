#pragma once

#include <string_view>
#include <vector>

#include "launcher/core/model/Credits.h"

// The licence notices of the libraries the launcher is built with, for the web UI's about page
// (the "credits" model). Notice documents are JSON: {"libraries": [{"name", "version", "url",
// "license"}, ...]}. The core carries three of its own (LicenceDocuments.h); the bootstrapper
// adds its own through SetBootstrapLicenseInfo.

// The process-wide licence list, made on first use (thread-safe) from the core's network and
// core-library documents, in that order, and never shrunk. Entries are unique by (name,
// version). Merging into it is not locked: it happens on the bootstrapper's thread before and
// during the start of RunLauncher.
std::vector<LicenseInfo>& builtInLicences();

// Appends the entries of `document` whose (name, version) pair `list` lacks, in document order;
// the first entry of a pair wins. A document that does not parse, or entries that do not read,
// add nothing and report nothing.
void addLicences(std::vector<LicenseInfo>& list, std::string_view document);

// Copies the whole list into the "credits" model in one write access.
void publishLicences();
