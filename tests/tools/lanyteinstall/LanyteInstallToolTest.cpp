// The installer tool run as a separate process against the fake delivery service: what a user
// of the launcher gets from an installation, including after the process was killed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "common/src/hash/SHA1.h"
#include "tests/fakes/FakeDeliveryService.h"
#include "tests/fakes/ReleaseBuilder.h"
#include "tests/support/environment/TemporaryHome.h"

// Builds small release trees in a temporary home, publishes them through an in-process delivery
// service, spawns the installer on the resulting manifest URL, and then judges the outcome from
// the disk and from the service's request journal. The fixture owns the home and the service, and
// its helpers share one library folder, so consecutive runs within a test see what the earlier run
// left behind. Trees must be written before they are published. Faults have to be set before the
// run they should affect, and the journal keeps growing until it is cleared, so request counts
// cover all runs since then.
extern char** environ;

namespace {

using fakes::DeliveryFault;
using fakes::FakeDeliveryService;
using Host = FakeDeliveryService::Host;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so callers cannot tell a missing file
// from an empty one.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets the mode explicitly, so the result does not depend on the umask or on the mode of a file
// being overwritten. The temporary stream is closed at the end of its statement, which puts the
// bytes on disk before the permissions change.
void writeFile(const std::filesystem::path& file, const std::string& bytes, bool executable = false) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::permissions(file, executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
}

// Paths with their bytes (and " [x]" when executable), directories with a trailing "/".
std::map<std::string, std::string> treeOf(const std::filesystem::path& root) {
  // Being sorted by path, two maps compare equal whatever order the directories were read in. A
  // missing root gives the same empty map as an empty directory.
  std::map<std::string, std::string> entries;
  if (!std::filesystem::exists(root))
    return entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).generic_string();
    // The status of the entry itself, not of a link's target: a link to a directory must show up
    // as a link. The iterator does not descend into such links by default either.
    const auto status = entry.symlink_status();
    if (std::filesystem::is_directory(status)) {
      entries[name + "/"] = "";
    } else if (std::filesystem::is_symlink(status)) {
      entries[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else {
      const bool executable =
          (status.permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
      // Contents are compared by digest, so a failed comparison prints short strings instead of
      // megabytes of file data.
      entries[name] = varnok::hash::sha1OfString(readFile(entry.path())) + (executable ? " [x]" : "");
    }
  }
  return entries;
}

// The same size and seed give the same bytes on each call, which is how two trees can hold an
// identical large file without sharing it.
std::string pseudoRandom(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(generator());
  return bytes;
}

class LanyteInstallToolTest : public ::testing::Test {
 protected:
  // Between v1 and v2 the script keeps its bytes but loses its executable flag, small.txt changes,
  // gone.txt disappears and added.txt appears, while large.pak and packed.txt stay the same. The
  // update test's transfer counts depend on exactly these differences.
  LanyteInstallToolTest() {
    writeFile(tree("v1") / "torvanel", "#!/bin/sh\necho \"$@\"\n", true);
    writeFile(tree("v1") / "data" / "large.pak", pseudoRandom(4 << 20, 1));
    writeFile(tree("v1") / "data" / "small.txt", "small one");
    writeFile(tree("v1") / "data" / "gone.txt", "removed in v2");
    writeFile(tree("v1") / "text" / "packed.txt", std::string(200000, 'p'));
    writeFile(tree("v2") / "torvanel", "#!/bin/sh\necho \"$@\"\n", false);
    writeFile(tree("v2") / "data" / "large.pak", pseudoRandom(4 << 20, 1));
    writeFile(tree("v2") / "data" / "small.txt", "small two");
    writeFile(tree("v2") / "data" / "added.txt", "added in v2");
    writeFile(tree("v2") / "text" / "packed.txt", std::string(200000, 'p'));
  }

  std::filesystem::path tree(const std::string& name) const { return home_.root() / "trees" / name; }
  std::filesystem::path base() const { return home_.root() / "library"; }
  // The last component has to match the --name argument that install() passes.
  std::filesystem::path installDir() const { return base() / "torvanel"; }

  // Takes the tree as it is on disk now; files written to it later are not part of the returned
  // manifest's release.
  std::string publish(const std::string& name) {
    const auto built = fakes::ReleaseBuilder::build(service_, tree(name), {});
    return service_.url(Host::First, built.filesManifestPath);
  }

  struct Run {
    int status = -1;  // exit code, or -signal
    std::string output;
  };

  // Starts the tool; `killAfter` ends it with SIGKILL once it has run that long, counted from
  // the first output line that holds `killAfterLine` when one is given (or from the end, when
  // no such line comes).
  Run install(const std::string& manifest, std::optional<std::chrono::milliseconds> killAfter = {},
              const std::string& killAfterLine = "") {
    const std::filesystem::path out = home_.root() / "tool-output.txt";
    // These strings own the memory that argv points into, so the vector must not change between
    // filling argv and the spawn.
    std::vector<std::string> args = {QUILL_LANYTEINSTALL, "--manifest", manifest,
                                     "--base", base().string(), "--name", "torvanel",
                                     "--staging", (base() / "staging").string(), "--version", "v"};
    std::vector<char*> argv;
    for (auto& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is captured. Truncation matters because the file is reused: text left
    // from an earlier run could otherwise satisfy the wait for killAfterLine at once.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int raw = 0;
    // Set when the polling loop has already reaped the process. From then on its pid must be
    // neither signalled nor waited for again, and raw already holds its status.
    bool ended = false;
    if (killAfter) {
      // Without a line to wait for, the loop is skipped and the delay counts from the spawn. If
      // the process ends before the line is seen, there is neither a delay nor a kill.
      while (!killAfterLine.empty() && !ended &&
             readFile(out).find(killAfterLine) == std::string::npos) {
        ended = ::waitpid(pid, &raw, WNOHANG) == pid;
        std::this_thread::sleep_for(1ms);
      }
      if (!ended) {
        // The process may finish during this sleep. It then stays unreaped, so the pid is still
        // its own, the signal has no effect and the wait below returns its normal exit code.
        std::this_thread::sleep_for(*killAfter);
        ::kill(pid, SIGKILL);
      }
    }
    if (!ended) {
      EXPECT_EQ(::waitpid(pid, &raw, 0), pid);
    }
    Run run;
    // A run ended by SIGKILL gives -SIGKILL, while one that finished before the kill gives its
    // exit code, so the sign tells the two apart.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    run.output = readFile(out);
    return run;
  }

  std::size_t requestsFor(const std::string& bytes) const {
    // Content is addressed by the digest of its bytes, so this counts requests for exactly these
    // bytes, whichever file they belong to.
    const std::string path = "/c/" + varnok::hash::sha1OfString(bytes);
    std::size_t count = 0;
    for (const auto& request : service_.journal())
      count += request.path == path;
    return count;
  }
  std::size_t contentRequests() const {
    std::size_t count = 0;
    // The rfind with position 0 is a prefix test: requests for paths outside /c/ do not count.
    for (const auto& request : service_.journal())
      count += request.path.rfind("/c/", 0) == 0;
    return count;
  }

  // The test framework creates a new fixture object for each test, so files, faults and journal
  // entries do not carry over from one test to another.
  testsupport::TemporaryHome home_;
  FakeDeliveryService service_;
};

TEST_F(LanyteInstallToolTest, FreshInstallThenNothingThenAnUpdate) {
  const std::string v1 = publish("v1");
  const Run fresh = install(v1);
  ASSERT_EQ(fresh.status, 0) << fresh.output;
  EXPECT_NE(fresh.output.find("result: ok"), std::string::npos);
  EXPECT_EQ(treeOf(installDir()), treeOf(tree("v1")));
  EXPECT_EQ(readFile(base() / ".version"), "v");
  // The cache lists each installed file as its path followed by the " /#// " separator; searching
  // for both together keeps a path from matching merely as part of a longer one.
  const std::string cache = readFile(base() / "torvanel.sha1");
  for (const char* file : {"torvanel", "data/large.pak", "data/small.txt", "data/gone.txt", "text/packed.txt"})
    EXPECT_NE(cache.find(std::string(file) + " /#// "), std::string::npos) << file;
  EXPECT_FALSE(std::filesystem::exists(base() / "staging"));
  EXPECT_FALSE(std::filesystem::exists(base() / "torvanel.space0"));

  // Drops the requests of the first install so that the count below covers the repeated run alone.
  service_.clearJournal();
  ASSERT_EQ(install(v1).status, 0);
  EXPECT_EQ(contentRequests(), 0u);

  service_.clearJournal();
  const Run update = install(publish("v2"));
  ASSERT_EQ(update.status, 0) << update.output;
  // Equality of the whole trees also proves that gone.txt was removed and that the script lost its
  // executable flag.
  EXPECT_EQ(treeOf(installDir()), treeOf(tree("v2")));
  EXPECT_EQ(requestsFor("small two"), 1u);
  EXPECT_EQ(requestsFor("added in v2"), 1u);
  EXPECT_EQ(contentRequests(), 2u);  // the flag change and the shared contents need no transfer
}

TEST_F(LanyteInstallToolTest, AnInterruptedDownloadResumesAfterARestart) {
  const std::string v1 = publish("v1");
  const std::string large = readFile(tree("v1") / "data" / "large.pak");
  const std::string path = "/c/" + varnok::hash::sha1OfString(large);
  DeliveryFault slow;
  slow.bytesPerSecond = 2 << 20;  // two seconds for the large file
  service_.setFault(Host::First, path, slow);
  const Run killed = install(v1, 800ms);
  // Proves that the kill landed before the install could finish; otherwise there would be no
  // partial download to resume.
  ASSERT_EQ(killed.status, -SIGKILL);
  service_.clearFaults();
  const Run again = install(v1);
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(treeOf(installDir()), treeOf(tree("v1")));
  std::vector<fakes::DeliveryRequest> fetches;
  for (const auto& request : service_.journal())
    if (request.path == path)
      fetches.push_back(request);
  // One request from the killed run and one from the restart, as the journal is not cleared in
  // between.
  ASSERT_EQ(fetches.size(), 2u);
  ASSERT_FALSE(fetches[1].range.empty());
  // Skips the six characters of "bytes="; the number ends at the dash, so "bytes=1048576-" gives
  // 1048576.
  const std::size_t resumedAt = std::stoull(fetches[1].range.substr(6));
  EXPECT_GT(resumedAt, 0u);
  // The file has 4194304 bytes, so both transfers together must stay below 4613734. That leaves
  // about a tenth for bytes sent but not kept; fetching everything again after 1.5 MiB would
  // exceed it.
  EXPECT_LT(fetches[0].bytesSent + fetches[1].bytesSent, large.size() * 11 / 10);
}

TEST_F(LanyteInstallToolTest, AHashMismatchIsNamedAndNothingCorruptIsUsed) {
  const std::string v1 = publish("v1");
  const std::string small = "/c/" + varnok::hash::sha1OfString("small one");
  DeliveryFault wrong;
  wrong.wrongBytes = true;
  // Both hosts serve wrong bytes, so switching from one to the other cannot rescue the download.
  service_.setFault(Host::First, small, wrong);
  service_.setFault(Host::Second, small, wrong);
  const Run run = install(v1);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("DOWNLOAD_HASH_MISMATCH"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("URL: " + service_.url(Host::First, small)), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(installDir() / "data" / "small.txt"));
  EXPECT_EQ(readFile(base() / "torvanel.sha1").find("data/small.txt"), std::string::npos);
  // A successful install writes this file, so its absence shows that the failed one was not
  // recorded as complete.
  EXPECT_FALSE(std::filesystem::exists(base() / ".version"));
}

TEST_F(LanyteInstallToolTest, HostileManifestsTouchNothingOutsideTheBase) {
  const std::filesystem::path sentinel = home_.root() / "sentinel";
  writeFile(sentinel / "keep.txt", "keep");
  writeFile(sentinel / "deep" / "x", "x");
  const auto before = treeOf(sentinel);
  const std::string content = service_.addContent("evil");
  // Digest, size and URL describe content that really exists, so a refusal cannot be blamed on a
  // bad download and must come from the entry's path.
  const std::string raw = R"({"sha1":")" + varnok::hash::sha1OfString("evil") + R"(","size":4,"url":")" +
                          service_.url(Host::First, content) + R"("})";
  // The cases are climbing out with "..", an absolute path, ".." hidden behind a normal component,
  // writing through a link the manifest itself creates, a file used as another file's parent, and
  // a line break in a name. The raw string keeps the backslash, so JSON parsing is what turns \n
  // into a newline.
  const std::string entries[] = {
      R"("../sentinel/keep.txt":{"type":"file","downloads":{"raw":)" + raw + "}}",
      R"("/tmp/evil":{"type":"file","downloads":{"raw":)" + raw + "}}",
      R"("a/../../sentinel/keep.txt":{"type":"file","downloads":{"raw":)" + raw + "}}",
      R"("l":{"type":"link","target":"../../sentinel"},"l/keep.txt":{"type":"file","downloads":{"raw":)" + raw + "}}",
      R"("a":{"type":"file","downloads":{"raw":)" + raw + R"(}},"a/b":{"type":"file","downloads":{"raw":)" + raw + "}}",
      R"("bad\nname":{"type":"file","downloads":{"raw":)" + raw + "}}",
  };
  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry);
    // Each entry starts without a library, so nothing left by the previous one can influence the
    // result.
    std::filesystem::remove_all(base());
    service_.publish("/m/hostile.json", "{\"files\":{" + entry + "}}");
    const Run run = install(service_.url(Host::First, "/m/hostile.json"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("result: "), std::string::npos);
    EXPECT_EQ(treeOf(sentinel), before);
  }
  // A link planted in the install directory, with a release that writes below it.
  std::filesystem::remove_all(base());
  writeFile(tree("below") / "link" / "keep.txt", "replaced?");
  const std::string below = publish("below");
  std::filesystem::create_directories(installDir());
  std::filesystem::create_directory_symlink(sentinel, installDir() / "link");
  // The result is ignored on purpose: the tool may refuse or replace the link, as long as keep.txt
  // behind it keeps its old content.
  install(below);
  EXPECT_EQ(treeOf(sentinel), before);
}

TEST_F(LanyteInstallToolTest, KilledInstallsCompleteOnTheNextRun) {
  const std::string v1 = publish("v1");
  DeliveryFault paced;
  paced.bytesPerSecond = 8 << 20;  // the install takes about half a second
  for (const auto& request : std::vector<std::string>{"data/large.pak", "text/packed.txt"}) {
    const std::string bytes = readFile(tree("v1") / request);
    service_.setFault(Host::First, "/c/" + varnok::hash::sha1OfString(bytes), paced);
  }
  std::mt19937 generator(7);
  // With roughly half a second of transfer, this range reaches from kills just after the start to
  // delays that outlast the install. The fixed seed keeps the delays repeatable, though not the
  // exact point each kill hits.
  std::uniform_int_distribution<int> delay(20, 700);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // The status is not checked, because a long delay can let this run finish normally.
    install(v1, std::chrono::milliseconds(delay(generator)));
    const Run rerun = install(v1);
    ASSERT_EQ(rerun.status, 0) << rerun.output;
    ASSERT_EQ(treeOf(installDir()), treeOf(tree("v1")));
    // Even rounds therefore kill an install into an empty library, and odd rounds kill a run over
    // the complete installation left by the round before.
    if (round % 2 == 1)
      std::filesystem::remove_all(base());
  }
}

// Kills at random moments of installs of a release made mostly of LZMA downloads, each run
// turning the folder into the other of two releases: a file at a release path always holds
// the whole content of one of them, never a cut part of it.
TEST_F(LanyteInstallToolTest, AKillNeverLeavesACutFile) {
  constexpr int kFiles = 24;
  std::map<std::string, std::set<std::string>> contents;  // release path: its contents
  for (const char* name : {"lzma-a", "lzma-b"}) {
    for (int i = 0; i < kFiles; ++i) {
      std::string bytes;
      // Repetitive text compresses well, and the release name in each line makes the two versions
      // of every file differ.
      for (int line = 0; bytes.size() < 160000; ++line)
        bytes += std::string(name) + " file " + std::to_string(i) + " line " + std::to_string(line * 31 % 977) + "\n";
      const std::string path = "pack/" + std::to_string(i % 4) + "/file" + std::to_string(i) + ".txt";
      writeFile(tree(name) / path, bytes);
      contents[path].insert(bytes);
    }
  }
  const std::string releases[] = {publish("lzma-a"), publish("lzma-b")};
  const auto started = std::chrono::steady_clock::now();
  // Leaves lzma-a installed, so round 0 starts by turning it into lzma-b, and the time taken sets
  // the range for the random kills.
  ASSERT_EQ(install(releases[0]).status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::mt19937 generator(11);
  // The lower limit of 10 on the upper bound keeps the range valid even if the measured install
  // took less than 5 ms.
  std::uniform_int_distribution<long> anyTime(5, std::max<long>(10, whole.count()));
  std::uniform_int_distribution<long> inTheInstallPhase(0, 80);
  for (int round = 0; round < 36; ++round) {
    SCOPED_TRACE(round);
    // Every other kill comes soon after the install phase has begun ("progress 0.7...").
    if (round % 2 == 0)
      install(releases[(round + 1) % 2], std::chrono::milliseconds(anyTime(generator)));
    else
      install(releases[(round + 1) % 2], std::chrono::milliseconds(inTheInstallPhase(generator)),
              "progress 0.7");
    for (const auto& [path, wanted] : contents) {
      const std::filesystem::path file = installDir() / path;
      // A file may be absent after a kill; only one that exists with other than a complete content
      // fails. Different files may come from different releases at this point.
      if (std::filesystem::exists(file)) {
        ASSERT_EQ(wanted.count(readFile(file)), 1u) << path;
      }
    }
    // Rounds 5, 11, 17 and so on let the interrupted change run to its end. These are all odd, so
    // the target is lzma-a, and the next round heads for lzma-b again.
    if (round % 6 == 5) {
      const Run completed = install(releases[(round + 1) % 2]);
      ASSERT_EQ(completed.status, 0) << completed.output;
      ASSERT_EQ(treeOf(installDir()), treeOf(tree((round + 1) % 2 == 0 ? "lzma-a" : "lzma-b")));
    }
  }
}

}  // namespace
