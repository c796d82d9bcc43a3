/*
 * Keeps one process-wide set of content hosts, filled from the build's macros at first use and
 * replaced as a whole by tests.
 */
#include "common/src/net/ContentHosts.h"

namespace varnok::net {
namespace {

ContentHosts& settings() {
  static ContentHosts hosts{QUILL_LEGACY_CONTENT_HOST, QUILL_LANYTE_DATA_HOST,
                            QUILL_LEGACY_METADATA_HOST, QUILL_LANYTE_METADATA_HOST};
  return hosts;
}

}  // namespace

const ContentHosts& ContentHosts::current() {
  return settings();
}

void ContentHosts::setForTesting(ContentHosts hosts) {
  settings() = std::move(hosts);
}

}  // namespace varnok::net
