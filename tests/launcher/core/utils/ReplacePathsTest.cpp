// Every path that replaces a file whole, run against the hazards of its temporary file: a link
// planted at a temporary-looking name, a temporary left by a crash, and several writers of one
// target at once (threads and processes).

#include <gmock/gmock.h>
#include <json/reader.h>
#include <json/writer.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/threading/EventThread.h"
#include "launcher/core/io/SystemUtils.h"
#include "launcher/core/utils/ASyncFileSaver.h"
#include "launcher/core/utils/CoreFileUtils.h"
#include "launcher/core/utils/SaveFile.h"
#include "launcher/platform/registry/RegistryFile.h"
#include "tests/launcher/core/utils/PersistenceTestBase.h"

namespace {

using varnok::filesystem::path;
using varnok::filesystem::posix_filesystem;

constexpr const char* kRegistryKey = "Software\\Quillmere\\Test";

// Document `n` of writer `writer`: big enough that a torn write shows.
Json::Value document(int writer, int n) {
  Json::Value value;
  value["writer"] = writer;
  value["n"] = n;
  value["payload"] =
      std::string(16384 + (n % 7) * 1024, static_cast<char>('a' + (n + writer) % 26));
  return value;
}

std::string documentText(int writer, int n) {
  return Json::FastWriter().write(document(writer, n));
}

std::string textOf(const path& file) {
  std::ifstream in(file.string(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool isDocumentText(const std::string& text) {
  Json::Value value;
  return Json::Reader().parse(text, value) && value.isObject() && value["n"].isInt() &&
         value["writer"].isInt() && value == document(value["writer"].asInt(), value["n"].asInt());
}

// What each writer needs; made afresh in every thread and child process.
struct WriterContext {
  WriterContext() { events->start(); }
  ~WriterContext() { events->stop(); }
  posix_filesystem filesystem;
  std::shared_ptr<EventThread> events = EventThread::create();
};

struct ReplacePath {
  const char* name;
  const char* fileName;
  // Writes version `n` of writer `writer`; true when the write reports success.
  bool (*write)(WriterContext& context, const path& target, int writer, int n);
  // True when the target holds one complete document of this path.
  bool (*complete)(const path& target);
};

bool completeDocument(const path& target) {
  return isDocumentText(textOf(target));
}

const ReplacePath kPaths[] = {
    {"CopyFile", "assets.bin",
     [](WriterContext& context, const path& target, int writer, int n) {
       const path source = path::from_native_string(
           target.string() + ".source-" + std::to_string(getpid()) + "-" + std::to_string(writer));
       std::error_code ec;
       varnok::filesystem::writeWholeFile(context.filesystem, source, documentText(writer, n));
       const bool copied = context.filesystem.copy_file(source, target, false, ec);
       context.filesystem.remove_file(source, ec);
       return copied;
     },
     completeDocument},
    {"Saver", "launcher_ui_state.json",
     [](WriterContext& context, const path& target, int writer, int n) {
       ASyncFileSaver saver(target, context.filesystem, context.events, std::chrono::hours(1),
                            std::nullopt, false);
       saver.saveNow(document(writer, n));
       return true;
     },
     completeDocument},
    {"WriteFile", "launcher_settings.json",
     [](WriterContext& context, const path& target, int writer, int n) {
       return writeFile(documentText(writer, n), context.filesystem, target);
     },
     completeDocument},
    {"SaveFile", "sha1_cache.bin",
     [](WriterContext& context, const path& target, int writer, int n) {
       varnok::filesystem::SaveFile file(context.filesystem, target, true);
       const std::string text = documentText(writer, n);
       return file.write(text.data(), text.size()) && file.commit();
     },
     completeDocument},
    {"RegistryFile", "registry.json",
     [](WriterContext& context, const path& target, int writer, int n) {
       platform::RegistryFile registry(context.filesystem, target);
       return !registry.setString(0, kRegistryKey, "value", documentText(writer, n));
     },
     [](const path& target) {
       Json::Value value;
       if (!Json::Reader().parse(textOf(target), value))
         return false;
       posix_filesystem filesystem;
       const auto key = platform::RegistryFile(filesystem, target).readKey(0, kRegistryKey);
       if (!key || key->count("value") == 0)
         return false;
       std::string text = key->at("value");
       if (!text.empty() && text.back() == '\0')
         text.pop_back();
       return isDocumentText(text);
     }},
    {"ClientId", "clientId.txt",
     [](WriterContext& context, const path& target, int, int) {
       return !getClientId(context.filesystem, target.string(), true).empty();
     },
     [](const path& target) {
       // A whole UUID text: 8-4-4-4-12 hex digits.
       const std::string text = textOf(target);
       if (text.size() != 36) return false;
       for (std::size_t i = 0; i < text.size(); ++i) {
         const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
         if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
           return false;
       }
       return true;
     }},
};

void PrintTo(const ReplacePath& replace, std::ostream* out) {
  *out << replace.name;
}

class ReplacePathsTest : public PersistenceTestBase,
                         public ::testing::WithParamInterface<ReplacePath> {
 protected:
  void SetUp() override {
    PersistenceTestBase::SetUp();
    outside_ = path(root_) / "outside";
    std::filesystem::create_directory(outside_.string());
    victim_ = outside_ / "victim";
    writeText(victim_, "the user's own file");
    ::chmod(victim_.string().c_str(), 0644);
  }

  path target() const { return dir_ / GetParam().fileName; }
  std::string name(const std::string& suffix) const { return GetParam().fileName + suffix; }

  // The names beside the target other than the target and the links a test planted.
  std::vector<std::string> strays(const std::vector<std::string>& planted = {}) const {
    std::vector<std::string> names;
    for (const std::string& entry : list(dir_)) {
      if (entry != GetParam().fileName &&
          std::find(planted.begin(), planted.end(), entry) == planted.end()) {
        names.push_back(entry);
      }
    }
    return names;
  }

  void expectOutsideUnchanged() const {
    EXPECT_THAT(list(outside_), ::testing::ElementsAre("victim"));
    EXPECT_EQ(readText(victim_), "the user's own file");
    EXPECT_EQ(mode(victim_), 0644u);
  }

  // Writes 25 versions as writer `id`; returns how many writes reported failure.
  using Writer = std::function<int(int id)>;
  // Starts the writers; the returned function tells whether one still runs, and once it says
  // no every writer has been joined; writes that failed are counted into failures_.
  using Launch = std::function<std::function<bool()>(const Writer&)>;

  // Races several writers of 25 writes each while this thread reads the target: every read
  // sees one complete document, every write succeeds, and no temporary file is left.
  void raceWriters(const Launch& launch) {
    const ReplacePath& replace = GetParam();
    {
      WriterContext first;
      ASSERT_TRUE(replace.write(first, target(), 99, 0));
    }
    const Writer writer = [&](int id) {
      WriterContext context;
      int failed = 0;
      for (int n = 1; n <= 25; ++n) {
        if (!replace.write(context, target(), id, n))
          ++failed;
      }
      return failed;
    };
    const std::function<bool()> running = launch(writer);
    int torn = 0;
    while (running()) {
      if (!replace.complete(target()))
        ++torn;
    }
    EXPECT_EQ(failures_, 0) << "writes reported failure";
    EXPECT_EQ(torn, 0) << "reads saw a damaged document";
    EXPECT_TRUE(replace.complete(target()));
    EXPECT_THAT(strays(), ::testing::IsEmpty());
  }

  path outside_;
  path victim_;
  std::atomic<int> failures_{0};
};

TEST_P(ReplacePathsTest, ALinkAtATemporaryLookingNameChangesNothingOutside) {
  const std::vector<std::string> planted = {name(".tmp"), name(".0badc0de.tmp"),
                                            name(".savefile0")};
  for (const std::string& link : planted) {
    ASSERT_EQ(::symlink(victim_.string().c_str(), (dir_ / link).string().c_str()), 0);
  }
  WriterContext context;
  for (int n = 0; n < 3; ++n) {
    EXPECT_TRUE(GetParam().write(context, target(), 1, n));
    EXPECT_TRUE(GetParam().complete(target()));
  }
  expectOutsideUnchanged();
  EXPECT_THAT(strays(planted), ::testing::IsEmpty());
}

TEST_P(ReplacePathsTest, ATemporaryLeftByACrashIsRemovedAtTheNextReplace) {
  writeText(dir_ / name(".0123abcd.tmp"), "half a docu");
  writeText(dir_ / name(".notmine.tmp"), "a file of the user's");
  WriterContext context;
  EXPECT_TRUE(GetParam().write(context, target(), 1, 1));
  EXPECT_TRUE(GetParam().complete(target()));
  EXPECT_THAT(strays(), ::testing::ElementsAre(name(".notmine.tmp")));
}

TEST_P(ReplacePathsTest, WritersOnSeveralThreadsLeaveOneCompleteDocument) {
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  raceWriters([&](const Writer& writer) {
    for (int t = 1; t <= 4; ++t) {
      threads.emplace_back([&, t] {
        failures_ += writer(t);
        ++done;
      });
    }
    return std::function<bool()>([&] {
      if (done < 4)
        return true;
      for (std::thread& thread : threads)
        thread.join();
      return false;
    });
  });
}

TEST_P(ReplacePathsTest, WritersInSeveralProcessesLeaveOneCompleteDocument) {
  std::vector<pid_t> children;
  raceWriters([&](const Writer& writer) {
    for (int p = 1; p <= 3; ++p) {
      const pid_t child = fork();
      if (child == 0)
        _exit(writer(p) == 0 && GetParam().complete(target()) ? 0 : 1);
      EXPECT_GT(child, 0);
      if (child > 0)
        children.push_back(child);
    }
    return std::function<bool()>([&] {
      bool running = false;
      for (pid_t& child : children) {
        int status = 0;
        if (child == 0)
          continue;
        if (waitpid(child, &status, WNOHANG) != child) {
          running = true;
          continue;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
          ++failures_;
        child = 0;
      }
      return running;
    });
  });
}

INSTANTIATE_TEST_SUITE_P(Paths,
                         ReplacePathsTest,
                         ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

class RacingReaderTest : public PersistenceTestBase {};

// Another process replaces the file over and over with documents of changing sizes; each read
// sees one of them whole (a reader that sized the file by its path and then opened it again
// read a newer, longer file cut to the older size).
TEST_F(RacingReaderTest, AReaderNeverSeesACutDocument) {
  const path file = dir_ / "launcher_profiles.json";
  writeText(file, documentText(0, 0));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    posix_filesystem filesystem;
    for (int n = 1;; ++n) {
      if (varnok::filesystem::writeWholeFile(filesystem, file, documentText(n % 2, n)))
        _exit(1);
    }
  }
  posix_filesystem filesystem;
  int cut = 0;
  for (int n = 0; n < 400; ++n) {
    std::string text;
    if (varnok::filesystem::readWholeFile(filesystem, file, text) || !isDocumentText(text))
      ++cut;
    const std::optional<std::string> logged = readFile(filesystem, file);
    if (!logged || !isDocumentText(*logged))
      ++cut;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(cut, 0);
}

}  // namespace
