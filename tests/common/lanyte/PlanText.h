#pragma once

#include <string>

#include "common/src/lanyte/UpdateSolution.h"

namespace lanyte {

// A plan as text, one download and then one operation per line, for comparing plans whole:
//   download <compression> <content sha1> <sha1> <size> <url> -> <destination>
//   <KIND> <target> [from <source>] [sha1 <sha1>] [executable] size <size>
inline std::string planText(const UpdateSolution& plan) {
  std::string text = plan.valid ? "" : "invalid\n";
  for (const DownloadItem& item : plan.downloads) {
    text += "download " + std::string(reflection::enumName(item.compression)) + " " +
            item.contentSha1 + " " + item.sha1 + " " + std::to_string(item.size) + " " + item.url +
            " -> " + item.destination.string() + "\n";
  }
  for (const InstallOperation& op : plan.operations) {
    text += std::string(reflection::enumName(op.kind)) + " " + op.target.string();
    if (!op.source.empty())
      text += " from " + op.source.string();
    if (!op.sha1.empty())
      text += " sha1 " + op.sha1;
    if (op.executable)
      text += " executable";
    text += " size " + std::to_string(op.size) + "\n";
  }
  return text;
}

}  // namespace lanyte
