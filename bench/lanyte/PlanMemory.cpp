/*
 * Generates a files manifest as text, has it parsed and planned, and reads the process's own
 * memory figures from /proc between the steps. The order of the steps is part of the measurement:
 * a peak never falls, so each peak includes everything before it, and only a rise can be credited
 * to the step just done. Current resident size is read beside it to show what remains after memory
 * is given back.
 */
#include "bench/lanyte/PlanMemory.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/src/hash/SHA1.h"
#include "common/src/lanyte/Release.h"
#include "common/src/lanyte/UpdateSolution.h"

namespace bench {

namespace {

// A figure of /proc/self/status in MiB: "VmHWM:" the peak resident size so far, "VmRSS:" the
// resident size now.
double statusMib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // Matches only at the start of a line. The kernel gives the figure in kB: strtod skips the
    // blanks and stops at the unit, so "VmHWM: 20480 kB" gives 20.
    if (line.rfind(field, 0) == 0)
      return std::strtod(line.c_str() + field.size(), nullptr) / 1024.0;
  }
  // Reached when the file cannot be read or has no such line.
  return -1;
}

double peakMib() { return statusMib("VmHWM:"); }
double nowMib() { return statusMib("VmRSS:"); }

std::string download(const std::string& sha1, std::size_t size, const char* suffix) {
  return "{\"sha1\":\"" + sha1 + "\",\"size\":" + std::to_string(size) +
         ",\"url\":\"http://127.0.0.1:40123/c/" + sha1 + suffix + "\"}";
}

// Member `i` of "files", with the comma before it.
std::string entryText(std::size_t i) {
  // Hashing the index gives each file a digest of its own without making any content, and the same
  // text whenever it is called with the same `i`, which manifestText() relies on.
  const std::string sha1 = varnok::hash::sha1OfString(std::to_string(i));
  const std::size_t size = 4096 + i % 65536;
  std::string text = i == 0 ? "" : ",";
  text += "\"Content/Paks/d" + std::to_string(i / 500) + "/file" + std::to_string(i) +
          ".pak\":{\"downloads\":{";
  // The compressed download needs a digest other than the raw one, so the raw digest is hashed
  // again. Files 0, 4, 8 and so on have one.
  if (i % 4 == 0)
    text += "\"lzma\":" + download(varnok::hash::sha1OfString(sha1), size / 2, ".lzma") + ",";
  text += "\"raw\":" + download(sha1, size, "") + "}";
  return text + (i % 10 == 0 ? ",\"executable\":true}" : "}");
}

// Made at its size, as a received body is: growing it would leave twice its size in the peak.
std::string manifestText(std::size_t files) {
  constexpr std::string_view kHead = "{\"files\":{";
  constexpr std::string_view kTail = "}}";
  // The first pass only adds up lengths, building and dropping one member at a time; the second
  // appends the same members into the reserved buffer.
  std::size_t size = kHead.size() + kTail.size();
  for (std::size_t i = 0; i < files; ++i)
    size += entryText(i).size();
  std::string text;
  text.reserve(size);
  text += kHead;
  for (std::size_t i = 0; i < files; ++i)
    text += entryText(i);
  text += kTail;
  return text;
}

void measure(std::size_t files) {
  std::string text = manifestText(files);
  const double textMib = static_cast<double>(text.size()) / (1 << 20);
  const double before = peakMib();
  lanyte::release target = lanyte::parseRelease(text);
  // Each index makes a different path, so a lower count means that members were lost and the
  // figures per file would be wrong.
  if (!target.valid || target.files.size() != files)
    throw std::runtime_error("the generated manifest was not read");
  const double parsed = peakMib();
  // Assigning an empty string would keep the text's buffer (and its pages) for the plan.
  std::string().swap(text);
  const double releaseOnly = nowMib();
  // An empty release stands for nothing installed, so the plan has to cover the whole target.
  const lanyte::UpdateSolution plan = lanyte::computeUpdateSolution(
      varnok::filesystem::path("/home/player/.local/share/quillmere/products/torvanel/cache/"
                               "torvanel.part"),
      lanyte::release(), target);
  if (!plan.valid)
    throw std::runtime_error("no plan");
  const double planned = peakMib();
  const double plannedNow = nowMib();

  std::printf("installer memory, a release of %zu files (manifest text %.1f MiB):\n", files,
              textMib);
  std::printf("  peak RSS with the text only   %7.1f MiB\n", before);
  // For example, a rise from 60 to 100 MiB over 100,000 files is about 419 B per file.
  std::printf("  after reading the release     %7.1f MiB (%.0f B per file above the text); "
              "%.1f MiB resident once the text is gone\n",
              parsed, (parsed - before) * (1 << 20) / static_cast<double>(files), releaseOnly);
  std::printf("  after planning the install    %7.1f MiB (target <= 200 MB = %.1f MiB); %.1f MiB "
              "resident with the release and the plan\n",
              planned, 200e6 / (1 << 20), plannedNow);
  std::fflush(stdout);
}

}  // namespace

void measurePlanMemory(std::size_t files) { measure(files); }

}  // namespace bench
