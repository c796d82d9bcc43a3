/*
 * Runs the launcher's system helpers against a scratch environment and compares what they return,
 * leave on disk and log. The base fixture holds that environment, a log recorder and a filesystem
 * whose failures are switched on by setting a field; the client id and shell fixtures derive from
 * it and add their file or a recording opener. Test files are prepared and read back with the
 * standard library, so a switched-on failure reaches only the code under test. Opening a path goes
 * on after the call returns, so tests that expect the opener to run wait for it before they look
 * at its arguments or the log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/core/io/SystemUtils.h"
#include "launcher/platform/system/PlatformFacts.h"
#include "tests/launcher/core/io/LogRecorder.h"
#include "tests/launcher/platform/shell/RecordingOpener.h"
#include "tests/launcher/platform/system/ScopedEnvironment.h"
#include "tests/support/filesystem/fault_injecting_filesystem.h"

namespace fs = varnok::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The system's filesystem with failures switched on per operation.
class FaultyFilesystem : public fs::posix_filesystem {
 public:
  using fs::posix_filesystem::open_file;

  // While a field is empty the real operation runs; once set, it fails each call of that operation
  // with the given error until it is reset. Each test has its own fixture object, so no failure
  // carries over into the next test.
  std::optional<std::errc> statusError;
  std::optional<std::errc> sizeError;
  std::optional<std::errc> openForReadError;

  fs::file_status status(const fs::path& p, std::error_code& ec) override {
    if (!statusError)
      return posix_filesystem::status(p, ec);
    ec = std::make_error_code(*statusError);
    // The failure shows both in ec and in the returned type, so a caller that looks at either one
    // sees it.
    return {fs::file_type::status_error};
  }
  std::size_t file_size(const fs::path& p, std::error_code& ec) override {
    if (!sizeError)
      return posix_filesystem::file_size(p, ec);
    ec = std::make_error_code(*sizeError);
    // The conversion gives the largest size_t, the value std::filesystem::file_size also returns
    // on an error, so a caller that ignored ec would see a huge file and not an empty one.
    return static_cast<std::size_t>(-1);
  }
  fs::file_handle open_file(const fs::path& p,
                            std::string_view mode,
                            fs::creation_mode creation,
                            std::error_code& ec) override {
    // Fails modes such as "r", "rb" and "r+" only. A mode that starts with "w" still reaches the
    // disk, which lets a test refuse the reading of a file and then see it written anew.
    if (openForReadError && mode.starts_with("r")) {
      ec = std::make_error_code(*openForReadError);
      return nullptr;
    }
    return posix_filesystem::open_file(p, mode, creation, ec);
  }
};

class SystemUtilsTest : public ::testing::Test {
 protected:
  std::filesystem::path makeDirectory(const std::string& name) {
    const auto directory = env_.root() / name;
    std::filesystem::create_directories(directory);
    return directory;
  }
  // The default permissions are 0600, with no execute bit, so a file counts as executable only
  // when a test passes other permissions.
  std::filesystem::path makeFile(
      const std::string& name,
      const std::string& content,
      std::filesystem::perms permissions = std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write) {
    const auto file = env_.root() / name;
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the permissions change and before the path is returned.
    std::ofstream(file, std::ios::binary) << content;
    // Replaces the mode the file was created with, so the result does not depend on the umask of
    // the test run.
    std::filesystem::permissions(file, permissions);
    return file;
  }
  // A file that cannot be opened reads as an empty string, so compare with non-empty content where
  // the file's existence matters.
  static std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static fs::path native(const std::filesystem::path& p) {
    return fs::path::from_native_string(p.string());
  }

  // Declared first, so it is built before and destroyed after the other members. Derived fixtures
  // rely on this when they use env_.root() in their own member initialisers.
  ScopedEnvironment env_;
  LogRecorder log_;
  FaultyFilesystem filesystem_;
};

TEST_F(SystemUtilsTest, ClearsEveryJavaVariableAndNothingElse) {
  EXPECT_THAT(javaEnvironmentVariables(),
              ElementsAre("JAVA_ARGS", "CLASSPATH", "CONFIGPATH", "JAVA_HOME", "JRE_HOME",
                          "_JAVA_OPTIONS", "JAVA_OPTIONS", "JAVA_TOOL_OPTIONS",
                          "JDK_JAVA_OPTIONS"));
  // Each variable gets a value first, for example JAVA_HOME becomes "-Dset=JAVA_HOME"; without
  // this the null checks below would also pass for variables that were unset from the start.
  for (const std::string& name : javaEnvironmentVariables())
    env_.set(name, "-Dset=" + name);
  // Shares the JAVA_ prefix with listed names, so it would be lost if clearing went by prefix and
  // not by whole name.
  env_.set("JAVA_UNRELATED", "kept");
  clearJavaEnvironment();
  for (const std::string& name : javaEnvironmentVariables()) {
    EXPECT_EQ(getenv(name.c_str()), nullptr) << name;
  }
  EXPECT_STREQ(getenv("JAVA_UNRELATED"), "kept");
}

TEST_F(SystemUtilsTest, LastErrorIsErrnoInTheSystemCategory) {
  // Must stay directly before the call, because a library call in between could overwrite errno.
  errno = ENOENT;
  const std::error_code ec = getLastErrorCode();
  // Compared on its own because the next check also holds for a code of the generic category:
  // comparing with std::errc looks at the portable condition, not at the category.
  EXPECT_EQ(ec.category(), std::system_category());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST_F(SystemUtilsTest, UiLanguagesComeFromTheLocale) {
  // These three take precedence over LANG, so a value left over from the developer's shell would
  // decide the result in its place.
  env_.unset("LANGUAGE");
  env_.unset("LC_ALL");
  env_.unset("LC_MESSAGES");
  env_.set("LANG", "en_US.UTF-8");
  // The encoding is dropped and the underscore becomes a hyphen: en_US.UTF-8 gives en-US.
  EXPECT_THAT(getPreferredUILanguages(), ElementsAre("en-US"));
}

// The client id file, clientId.txt in a work directory.
class ClientIdTest : public SystemUtilsTest {
 protected:
  // The base fixture is complete when this runs, so its root can be used. Only the directory is
  // made here; the file stays missing until a test or the code under test writes it.
  std::string file_ = (makeDirectory("work") / "clientId.txt").string();
  static constexpr const char* kRegenerating =
      "No client id found or forcing regeneration. Regenerating...";

  // Compares the end of each record, since records carry a prefix before the message. Each
  // comparison adds 0 or 1.
  int regenerations() const {
    int count = 0;
    for (const std::string& record : log_.records())
      count += record.ends_with(kRegenerating);
    return count;
  }
};

TEST_F(ClientIdTest, AMissingFileIsCreatedOnceForTheUserOnlyAndStaysStable) {
  const std::string id = getClientId(filesystem_, file_, false);
  // A random (version 4) UUID in lower case: the third group starts with 4 and the fourth with 8,
  // 9, a or b. The whole string has to match, so a trailing newline would fail.
  EXPECT_THAT(id, ::testing::MatchesRegex(
                      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(contentOf(file_), id);
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode; 0600 leaves reading and writing to the owner
  // and nothing to group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // This call finds the file and returns its content, so the count below stays at the one
  // regeneration of the first call.
  EXPECT_EQ(getClientId(filesystem_, file_, false), id);
  EXPECT_EQ(regenerations(), 1);
  EXPECT_THAT(log_.reports(), IsEmpty());
}

// The content is neither trimmed nor checked for the UUID form: four bytes with a newline come
// back as they are.
TEST_F(ClientIdTest, AnExistingFileIsReturnedByteForByte) {
  std::ofstream(file_) << "abc\n";
  EXPECT_EQ(getClientId(filesystem_, file_, false), "abc\n");
  EXPECT_EQ(regenerations(), 0);
}

TEST_F(ClientIdTest, ForcedRegenerationReplacesTheFile) {
  std::ofstream(file_) << "abc";
  const std::string id = getClientId(filesystem_, file_, true);
  // The length of a UUID in text form, 32 hex digits and 4 hyphens, which tells it from the three
  // bytes written before.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(contentOf(file_), id);
  EXPECT_EQ(regenerations(), 1);
}

// A failed size query ends the call with an empty id even though the file exists. A failed open
// for reading, tested next, leads to a new id instead.
TEST_F(ClientIdTest, AFileWhoseSizeCannotBeTakenGivesNothingAndIsLeftAlone) {
  std::ofstream(file_) << "abc";
  filesystem_.sizeError = std::errc::io_error;
  EXPECT_EQ(getClientId(filesystem_, file_, false), "");
  EXPECT_EQ(contentOf(file_), "abc");
  EXPECT_THAT(log_.reports(),
              ElementsAre(EndsWith("Couldn't get client id file (" + file_ +
                                   ") size for reading. Error Message: " +
                                   std::make_error_code(std::errc::io_error).message())));
}

TEST_F(ClientIdTest, AnUnreadableFileIsReportedAndRegenerated) {
  std::ofstream(file_) << "abc";
  // Only opens for reading fail, so the new id can still be written through the same filesystem
  // object.
  filesystem_.openForReadError = std::errc::permission_denied;
  const std::string id = getClientId(filesystem_, file_, false);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(contentOf(file_), id);
  EXPECT_THAT(log_.reports(),
              ElementsAre(EndsWith("Couldn't open client id file (" + file_ +
                                   ") for read. Error Message: " +
                                   std::make_error_code(std::errc::permission_denied).message())));
}

TEST_F(ClientIdTest, AnUnwritableLocationGivesNothing) {
  // The directory "missing" is not created here, and the expected error shows that the function
  // does not create it either.
  const std::string file = (env_.root() / "missing" / "clientId.txt").string();
  EXPECT_EQ(getClientId(filesystem_, file, false), "");
  EXPECT_THAT(log_.reports(),
              ElementsAre(EndsWith(
                  "Couldn't open client id file (" + file + ") for writing. Error Message: " +
                  std::make_error_code(std::errc::no_such_file_or_directory).message())));
}

struct WriteFaultCase {
  const char* name;
  fs::fs_operation operation;
};

class ClientIdWriteFaultTest : public ClientIdTest,
                               public ::testing::WithParamInterface<WriteFaultCase> {
 protected:
  // Lists every name in the work directory, so a leftover temporary file shows up whatever it is
  // called. Directory order is unspecified, which does not matter while one name is expected.
  std::vector<std::string> workDirectoryNames() const {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(file_).parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Wraps the base fixture's filesystem_, which is built before this member and destroyed after
  // it.
  fs::fault_injecting_filesystem faulty_{filesystem_};
};

// A write that fails at any step reports it, gives nothing and leaves the previous id in place,
// with no temporary file beside it.
TEST_P(ClientIdWriteFaultTest, LeavesThePreviousIdInPlace) {
  std::ofstream(file_) << "previous id";
  const std::error_code error = std::make_error_code(std::errc::no_space_on_device);
  faulty_.inject({GetParam().operation, error});
  // Regeneration is forced because the file already holds an id; without it the call would return
  // "previous id" and not reach the failing step.
  EXPECT_EQ(getClientId(faulty_, file_, true), "");
  EXPECT_EQ(contentOf(file_), "previous id");
  EXPECT_THAT(workDirectoryNames(), ElementsAre("clientId.txt"));
  EXPECT_THAT(log_.reports(), ElementsAre(EndsWith("Couldn't write client id to file (" + file_ +
                                                   "). Error Message: " + error.message())));
}

// The name generator turns each case into a readable suffix, such as
// Steps/ClientIdWriteFaultTest.LeavesThePreviousIdInPlace/Rename. Google Test accepts only unique
// names of letters, digits and underscores here.
INSTANTIATE_TEST_SUITE_P(Steps,
                         ClientIdWriteFaultTest,
                         ::testing::Values(WriteFaultCase{"Write", fs::fs_operation::write},
                                           WriteFaultCase{"Flush", fs::fs_operation::flush_file},
                                           WriteFaultCase{"Rename", fs::fs_operation::rename}),
                         [](const auto& info) { return std::string(info.param.name); });

// Opening directories and files with the desktop, the opener replaced by a recording script.
class ShellOpenUtilsTest : public SystemUtilsTest {
 protected:
  // The report texts without the culprit in front.
  std::vector<std::string> reportTexts() const {
    std::vector<std::string> texts;
    for (const std::string& report : log_.reports()) {
      // Cuts after the first space, so "culprit Failed to open file" becomes "Failed to open
      // file". With no space, find gives npos, adding 1 wraps to 0, and the whole report is kept.
      texts.push_back(report.substr(report.find(' ') + 1));
    }
    return texts;
  }
  RecordingOpener opener_{env_.root()};
};

TEST_F(ShellOpenUtilsTest, ADirectoryIsOpenedByItsCanonicalPathAsOneArgument) {
  // The leading dash could be taken for an option, and the quotes, spaces and $(x) would be split
  // or expanded if the path went through a shell command line.
  const auto directory = makeDirectory("-odd 'quoted' \"dir\" $(x)");
  // The "." component makes this path differ from the canonical one, so the comparison below shows
  // that the path was resolved before the opener got it.
  const auto indirect = env_.root() / "." / directory.filename();
  EXPECT_TRUE(openDirectoryInExplorer(filesystem_, native(indirect)));
  // The opener may still be running when the call returns. Its arguments are read only after it
  // has finished, and the test stops here if that takes more than 20 seconds.
  ASSERT_TRUE(platform::waitForShellOpenersForTesting(std::chrono::seconds(20)));
  EXPECT_THAT(opener_.arguments(), ElementsAre(std::filesystem::canonical(directory).string()));
  EXPECT_THAT(log_.records(), IsEmpty());
}

TEST_F(ShellOpenUtilsTest, ARegularFileIsOpened) {
  const auto file = makeFile("notes 'one'.txt", "text");
  EXPECT_TRUE(openFileWithShell(filesystem_, native(file)));
  ASSERT_TRUE(platform::waitForShellOpenersForTesting(std::chrono::seconds(20)));
  EXPECT_THAT(opener_.arguments(), ElementsAre(std::filesystem::canonical(file).string()));
}

enum class Target { file, directory, missing };

// One call with a target of the wrong kind. The function pointer picks the opening function,
// logged is the end of the expected record, and an empty reports list means that nothing may be
// reported.
struct WrongTypeCase {
  const char* name;
  bool (*open)(fs::base_filesystem&, const fs::path&);
  Target target;
  const char* logged;
  std::vector<std::string> reports;
};

class ShellOpenWrongTypeTest : public ShellOpenUtilsTest,
                               public ::testing::WithParamInterface<WrongTypeCase> {};

TEST_P(ShellOpenWrongTypeTest, IsLoggedWithoutRunningTheOpener) {
  const WrongTypeCase& c = GetParam();
  // A missing target is only named, not created. All three kinds share the name "a target", so the
  // expected log text does not depend on the kind.
  const auto target = c.target == Target::directory ? makeDirectory("a target")
                      : c.target == Target::file    ? makeFile("a target", "x")
                                                    : env_.root() / "a target";
  EXPECT_FALSE(c.open(filesystem_, native(target)));
  EXPECT_FALSE(opener_.ran());
  // Stops the test unless there is exactly one record, since the next line indexes the first.
  ASSERT_EQ(log_.records().size(), 1u);
  // The log shows "/.../" in place of the directories above the target, so only the last component
  // of the path appears in the record.
  EXPECT_THAT(log_.records()[0], EndsWith(std::string("] Couldn't open /.../a target") + c.logged));
  EXPECT_THAT(log_.breadcrumbs(), ElementsAre(EndsWith(c.logged)));
  EXPECT_EQ(reportTexts(), c.reports);
}

// A missing path is logged like one of the wrong type. The two functions differ in reporting: the
// one for files also sends a report, the one for directories does not.
INSTANTIATE_TEST_SUITE_P(Targets,
                         ShellOpenWrongTypeTest,
                         ::testing::Values(WrongTypeCase{"FileAsDirectory",
                                                         openDirectoryInExplorer,
                                                         Target::file,
                                                         ": not a directory",
                                                         {}},
                                           WrongTypeCase{"MissingDirectory",
                                                         openDirectoryInExplorer,
                                                         Target::missing,
                                                         ": not a directory",
                                                         {}},
                                           WrongTypeCase{"DirectoryAsFile",
                                                         openFileWithShell,
                                                         Target::directory,
                                                         ": not a file",
                                                         {"Failed to open path (it's not a file)"}},
                                           WrongTypeCase{
                                               "MissingFile",
                                               openFileWithShell,
                                               Target::missing,
                                               ": not a file",
                                               {"Failed to open path (it's not a file)"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each function has its own report text for a failed status query and for a failed opener; the two
// tests below use one each.
struct FailureCase {
  const char* name;
  bool (*open)(fs::base_filesystem&, const fs::path&);
  Target target;
  const char* statusFailedReport;
  const char* openerFailedReport;
};

class ShellOpenFailureTest : public ShellOpenUtilsTest,
                             public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Makes an existing target of the kind the function accepts, so the failure in each test can
  // come only from the one that the test switches on.
  fs::path makeTarget() {
    return native(GetParam().target == Target::directory ? makeDirectory("a target")
                                                         : makeFile("a target", "x"));
  }
};

TEST_P(ShellOpenFailureTest, AFailedStatusQueryIsLoggedWithItsErrorAndReported) {
  const fs::path target = makeTarget();
  filesystem_.statusError = std::errc::permission_denied;
  EXPECT_FALSE(GetParam().open(filesystem_, target));
  const std::error_code ec = std::make_error_code(std::errc::permission_denied);
  // The record carries the number and the text of the error; on Linux permission_denied is 13, so
  // it ends with "error 13: Permission denied".
  EXPECT_THAT(log_.records(),
              ElementsAre(EndsWith("] Couldn't open /.../a target: error " +
                                   std::to_string(ec.value()) + ": " + ec.message())));
  EXPECT_THAT(reportTexts(), ElementsAre(GetParam().statusFailedReport));
  EXPECT_FALSE(opener_.ran());
}

// The opener's failure arrives after the call has returned: the caller never waits for it.
TEST_P(ShellOpenFailureTest, AFailingOpenerIsLoggedAndReported) {
  const fs::path target = makeTarget();
  // Set before the open call, because the opener can start and finish as soon as that call is
  // made. Any status other than 0 counts as a failure for a process.
  opener_.exitWith(4);
  // True says that the opener was started, not that it succeeded; the failure is visible only in
  // the log and the report.
  EXPECT_TRUE(GetParam().open(filesystem_, target));
  ASSERT_TRUE(platform::waitForShellOpenersForTesting(std::chrono::seconds(20)));
  EXPECT_TRUE(opener_.ran());
  EXPECT_THAT(log_.records(), ElementsAre(EndsWith("] Couldn't open /.../a target")));
  EXPECT_THAT(reportTexts(), ElementsAre(GetParam().openerFailedReport));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds,
    ShellOpenFailureTest,
    ::testing::Values(FailureCase{"Directory", openDirectoryInExplorer, Target::directory,
                                  "Failed to open directory path", "Failed to open directory"},
                      FailureCase{"File", openFileWithShell, Target::file, "Failed to open path",
                                  "Failed to open file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellOpenUtilsTest, ExecutablesAndDesktopEntriesAreNotOpened) {
  // owner_all is 0700 and so includes the execute bit, which the default of makeFile leaves out.
  const auto script = makeFile("run me.sh", "#!/bin/sh\n", std::filesystem::perms::owner_all);
  // This file has no execute bit and is still refused with the same text. The capital D in the
  // extension must not let it through.
  const auto entry = makeFile("launch.Desktop", "[Desktop Entry]\nExec=true\n");
  EXPECT_FALSE(openFileWithShell(filesystem_, native(script)));
  EXPECT_FALSE(openFileWithShell(filesystem_, native(entry)));
  EXPECT_FALSE(opener_.ran());
  EXPECT_THAT(log_.records(),
              ElementsAre(EndsWith("run me.sh: executable files are not opened"),
                          EndsWith("launch.Desktop: executable files are not opened")));
  // A refusal is written to the log but is not sent as a report.
  EXPECT_THAT(log_.reports(), IsEmpty());
}

TEST_F(SystemUtilsTest, DirectoriesComeFromHomeAndXdg) {
  EXPECT_EQ(getUserProfilePath().string(), (env_.root() / "home").string());
  EXPECT_EQ(userProfileAlias(), "%USERPROFILE%");

  // Neither "fresh" nor "data" exists yet, so the function has to create both levels. The mode
  // checked below is that of the last one: 0700, open to the owner only.
  const auto data = env_.root() / "fresh" / "data";
  env_.set("XDG_DATA_HOME", data.string());
  EXPECT_EQ(getLocalAppDataPath().string(), data.string());
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SystemUtilsTest, DirectoriesThatCannotBeHadFallBackToTheCurrentOne) {
  // A regular file in the place of a parent directory makes creating "data" impossible whatever
  // rights the test runs with; removing permissions would not stop root.
  const auto file = makeFile("plain file", "x");
  env_.set("XDG_DATA_HOME", (file / "data").string());
  EXPECT_EQ(getLocalAppDataPath().string(), ".");
  env_.set("HOME", "relative");  // not absolute: the password entry's home instead
  // Only the form of the path is checked, because the home in the password entry differs from
  // machine to machine.
  EXPECT_TRUE(getUserProfilePath().is_rooted());
}

TEST_F(SystemUtilsTest, ExecutableDirectoryHoldsThisTestProgram) {
  const fs::path directory = getExecutableDirectory();
  // /proc/self/exe links to the running binary, so the expected directory follows wherever the
  // test program is built or started.
  EXPECT_EQ(directory.string(),
            std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

TEST_F(SystemUtilsTest, UserAgentNamesProductSystemVersionAndArchitecture) {
  // Taken before the facts are replaced, so the first check uses the values of the machine the
  // test runs on.
  const platform::PlatformFacts real = platform::platformFacts();
  EXPECT_EQ(buildUserAgent("QuillmereLauncher", "1.2.3"),
            "QuillmereLauncher/1.2.3(" + real.productName + "; " + real.osVersion + "; " +
                real.architecture + ")");
  // The replacement outlives this test's fixture, so the returned facts are kept and put back at
  // the end. The checks in between are EXPECTs, which continue after a failure; an ASSERT would
  // return early and leave the preset in place for later tests.
  const platform::PlatformFacts previous =
      platform::setPlatformFactsForTesting(platform::PlatformFacts::windowsPreset());
  EXPECT_EQ(buildUserAgent("QuillmereLauncher", "2.3.240"),
            "QuillmereLauncher/2.3.240(Windows 10 Pro; 10.0; x86_64)");
  EXPECT_EQ(getArchitectureName(), "x86_64");
  EXPECT_EQ(getWindowsProductName(), "Windows 10 Pro");
  EXPECT_EQ(getOSVersionString(), "10.0");
  platform::setPlatformFactsForTesting(previous);
}

TEST_F(SystemUtilsTest, MessageBoxTextGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  // The text is the first argument and the title the second, but the output puts the title first:
  // "title: text" and a newline.
  showMessageBox("Something failed.", "Fatal Error");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Fatal Error: Something failed.\n");
}

}  // namespace
