/*
 * Covers the path from a library's name to the file it stands for: parsing coordinates, building
 * file names and relative paths, filtering a manifest's libraries by their rules, and choosing the
 * native classifier for the system. Platform facts are faked by a scope object, so the Windows,
 * macOS and Linux cases run alike on any machine. resolveLibraries edits its list in place, and
 * assignNativeClassifiers may then correct the classifiers for a profile's own Java.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/core/game/launch/LibraryCoordinates.h"
#include "launcher/core/game/launch/LibraryResolution.h"
#include "launcher/core/game/launch/Placeholder.h"
#include "launcher/core/model/quillmere_java/GameVersionManifest.h"
#include "tests/launcher/core/game/launch/PlatformFactsScope.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/launcher/core/game/launch/ReadRecord.h"

namespace {

using model::quillmere_java::LibraryDescriptor;

struct CoordinateCase {
  // Serves both as the input to parse and as the label of a failing case.
  const char* name;
  bool valid;
  const char* fileName;      // "" when none
  const char* relativePath;  // "" when none
  const char* key;
};

TEST(LibraryCoordinatesTest, ParsesNamesIntoFileNamesAndPaths) {
  // A name is group:artifact:version, optionally with :classifier and @extension, where the
  // extension defaults to jar. Dots in the group become directories, so org.ex:util:2 lies in
  // org/ex/util/2. Parts that are empty, hold a slash or climb make the whole name invalid, and
  // its key is then just ":".
  const CoordinateCase cases[] = {
      {"org.ex:util:2", true, "util-2.jar", "org/ex/util/2/util-2.jar", "org.ex:util"},
      {"org.ex:nat:1:natives-linux", true, "nat-1-natives-linux.jar",
       "org/ex/nat/1/nat-1-natives-linux.jar", "org.ex:nat"},
      {"org.ex:nat:1:natives@zip", true, "nat-1-natives.zip", "org/ex/nat/1/nat-1-natives.zip",
       "org.ex:nat"},
      {"org.ex:util:2@jar", true, "util-2.jar", "org/ex/util/2/util-2.jar", "org.ex:util"},
      {"org.ex:util", false, "", "", ":"},
      {"a:b:c:d:e", false, "", "", ":"},
      {"a::c", false, "", "", ":"},
      {"a:b:c@x@y", false, "", "", ":"},
      {"a:b:c@", false, "", "", ":"},
      {"", false, "", "", ":"},
      {"org.ex:..:1", false, "", "", ":"},
      {"org.ex:.:1", false, "", "", ":"},
      {"org.ex:a/b:1", false, "", "", ":"},
      {"org.ex:util:..", false, "", "", ":"},
      {"org.ex:util:1:a/b", false, "", "", ":"},
      {"org.ex:util:1@a/b", false, "", "", ":"},
      {"..:util:1", false, "", "", ":"},
      {"org..ex:util:1", false, "", "", ":"},
      {"/org:util:1", false, "", "", ":"},
  };
  for (const CoordinateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LibraryCoordinates coordinates(c.name);
    EXPECT_EQ(coordinates.valid, c.valid);
    EXPECT_EQ(coordinates.fileName().value_or(""), c.fileName);
    const auto path = coordinates.relativePath("");
    EXPECT_EQ(path ? path->generic_string() : std::string(), c.relativePath);
    EXPECT_EQ(coordinates.key(), c.key);
  }
}

TEST(LibraryCoordinatesTest, ClassifierSetLaterAndOverrideNameTheFile) {
  LibraryCoordinates coordinates("org.ex:nat:1");
  // The file name is worked out when it is asked for, so a classifier set after parsing still
  // shows in it.
  coordinates.classifier = "natives-linux";
  EXPECT_EQ(coordinates.fileName().value_or(""), "nat-1-natives-linux.jar");
  // The override replaces the last component only; the directory still comes from the coordinates.
  EXPECT_EQ(coordinates.relativePath("other.jar")->generic_string(), "org/ex/nat/1/other.jar");
  EXPECT_FALSE(coordinates.relativePath("../other.jar"));
  // This value never went through the parser, so the path has to be checked when it is built and
  // not only when the name is read.
  coordinates.classifier = "x/../../y";
  EXPECT_FALSE(coordinates.relativePath(""));
}

// Wraps the array in a manifest, so the libraries are read in the same way as those of a version
// file.
std::vector<LibraryDescriptor> libraries(const std::string& json) {
  return readRecord<model::quillmere_java::GameVersionManifest>("{\"libraries\":" + json + "}")
      .libraries;
}

struct NativesCase {
  const char* name;
  bool windows;
  const char* architecture;
  const char* ownJavaWordSize;  // the word size the Java check read from a profile's own Java
  const char* expected;         // native classifier of the single library
};

TEST(LibraryResolutionTest, NativeClassifierPerSystemAndTheWordSizeOfTheJavaThatRuns) {
  const auto list = libraries(R"([{"name":"org.ex:nat:1",
      "natives":{"linux":"natives-linux-${arch}","windows":"natives-windows-${arch}"}}])");
  // Without its own Java the word size follows the architecture: x86_64 and arm64 give 64, x86
  // gives 32. A profile's Java overrides that, so a 32-bit one on x86_64 Linux ends with
  // natives-linux-32.
  const NativesCase cases[] = {
      {"linux 64-bit", false, "x86_64", nullptr, "natives-linux-64"},
      {"linux with its own 64-bit java", false, "x86_64", "64", "natives-linux-64"},
      {"linux with its own 32-bit java", false, "x86_64", "32", "natives-linux-32"},
      {"linux 32-bit", false, "x86", nullptr, "natives-linux-32"},
      {"windows 64-bit", true, "x86_64", nullptr, "natives-windows-64"},
      {"windows arm64", true, "arm64", nullptr, "natives-windows-64"},
      {"windows 32-bit", true, "x86", nullptr, "natives-windows-32"},
      {"windows with its own 64-bit java", true, "x86_64", "64", "natives-windows-64"},
  };
  for (const NativesCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The faked facts last for one pass of the loop and have to be in place before the libraries
    // are resolved.
    PlatformFactsScope facts(c.windows ? PlatformFactsScope::windows(c.architecture)
                                       : PlatformFactsScope::linux(c.architecture));
    // Works on a copy, since resolving changes the list and the next case needs it untouched.
    auto resolved = list;
    resolveLibraries(resolved);
    // Runs after resolving and has to replace a classifier that was already filled in, such as
    // natives-linux-64 by natives-linux-32.
    if (c.ownJavaWordSize)
      assignNativeClassifiers(resolved, c.ownJavaWordSize);
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].nativeClassifier, c.expected);
  }
}

TEST(PlaceholderTest, EveryOccurrenceBecomesTheLiteralValue) {
  // The value is inserted as plain text: "$1" stays as it is and is not read as a reference to a
  // regex group.
  EXPECT_EQ(replacePlaceholder("-Dlog=${path} ${path}", "${path}", "/a/$1"), "-Dlog=/a/$1 /a/$1");
  // Inserted text is not searched again. Otherwise a value that contains its own placeholder would
  // never come to an end.
  EXPECT_EQ(replacePlaceholder("${arch}", "${arch}", "${arch}${arch}"), "${arch}${arch}");
  EXPECT_EQ(replacePlaceholder("none here", "${path}", "x"), "none here");
  EXPECT_EQ(replacePlaceholder("", "${path}", "x"), "");
}

TEST(LibraryResolutionTest, RefusedLibrariesGoAndOthersKeepTheirOrder) {
  PlatformFactsScope facts(PlatformFactsScope::linux());
  // The macOS rule and the feature rule match nothing here, so those two libraries are dropped.
  // The one with only Windows natives has no rules and stays, but gets no classifier on Linux.
  auto list = libraries(R"([
      {"name":"a:first:1"},
      {"name":"a:macOnly:1","rules":[{"action":"allow","os":{"name":"osx"}}]},
      {"name":"a:winNatives:1","natives":{"windows":"natives-windows"}},
      {"name":"a:featured:1","rules":[{"action":"allow","features":{"has_custom_resolution":true}}]},
      {"name":"a:last:1","rules":[{"action":"allow","os":{"name":"linux"}}]}])");
  resolveLibraries(list);
  std::vector<std::string> names;
  for (const auto& library : list)
    names.push_back(library.name + "|" + library.nativeClassifier);
  // Nothing behind the bar means an empty classifier, as for all three libraries that remain.
  EXPECT_EQ(names, (std::vector<std::string>{"a:first:1|", "a:winNatives:1|", "a:last:1|"}));
}

TEST(LibraryResolutionTest, EmptyListIsReported) {
  // Set up before the call, because it has to be listening when the message is written.
  testsupport::LogCapture log;
  std::vector<LibraryDescriptor> none;
  resolveLibraries(none);
  EXPECT_TRUE(log.contains("No libraries?!"));
  const auto reports = testsupport::LogCapture::reports();
  ASSERT_EQ(reports.size(), 1u);
  // Only the end is compared, so the report may carry a prefix of its own.
  EXPECT_TRUE(reports[0].ends_with("No libraries?!")) << reports[0];
}

}  // namespace
