// Reading, writing and copying a 1 MB document of nested reflected records, each beside the same
// work done with plain jsoncpp and plain structs in the same run; prints reflection / plain:
// - reading (parse + fromJson) against a plain parse that takes the same records out by hand;
// - writing through toJson against the same tree built by hand, both written styled;
// - the streaming writer (writeJson) against writing an already built tree;
// - copying the records against copying plain structs of the same fields, on one and on four
//   threads at once.
// Every loop keeps its previous result alive until the next one exists, so that neither side
// runs on a heap that was just emptied. Medians of repetitions are compared, so run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true on a shared machine.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/writer.h>

#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/JsonStreamWrite.h"
#include "common/src/reflection/ReflectedEnum.h"
#include "common/src/reflection/ReflectedField.h"
#include "bench/support/Median.h"

namespace {

QUILL_ENUM(RuleAction, Allow, Disallow);

struct Download : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Download);
  std::string sha1;
  QUILL_FIELD(sha1);
  uint64_t size = 0;
  QUILL_FIELD(size);
  std::string url;
  QUILL_FIELD(url);
};

struct Artifact : Download {
  QUILL_REFLECTED_STRUCT(Artifact, Download);
  std::optional<std::string> path;
  QUILL_FIELD(path);
};

struct Rule : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Rule);
  RuleAction action = RuleAction::Allow;
  QUILL_FIELD(action);
  std::optional<std::string> os;
  QUILL_FIELD(os);
};

struct Library : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Library);
  std::string name;
  QUILL_FIELD(name);
  std::optional<Artifact> artifact;
  QUILL_FIELD(artifact);
  std::map<std::string, Artifact> classifiers;
  QUILL_FIELD(classifiers);
  std::vector<Rule> rules;
  QUILL_FIELD(rules);
  std::vector<std::string> exclude;
  QUILL_FIELD(exclude);
  int32_t priority = 0;
  QUILL_FIELD(priority);
  bool optional = false;
  QUILL_FIELD(optional);
};

struct Manifest : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Manifest);
  std::string id;
  QUILL_FIELD(id);
  std::string releaseTime;
  QUILL_FIELD(releaseTime);
  std::vector<Library> libraries;
  QUILL_FIELD(libraries);
  double progress = 0;
  QUILL_FIELD(progress);
};

Artifact artifactFor(int i, const char* kind) {
  Artifact artifact;
  artifact.sha1 = "3f786850e387550fdab836ed7e6dc881de23001b" + std::to_string(i);
  artifact.size = 1000003ULL * static_cast<uint64_t>(i);
  artifact.path = std::string("org/quillmere/") + kind + "/" + std::to_string(i) + ".jar";
  artifact.url = "https://libraries.example.invalid/" + *artifact.path;
  return artifact;
}

// A little over 1 MB when written with two-blank indentation.
const Manifest& manifest() {
  static const Manifest built = [] {
    Manifest document;
    document.id = "1.19.3";
    document.releaseTime = "2022-12-07T08:17:18+00:00";
    document.progress = 0.25;
    for (int i = 0; i < 1300; ++i) {
      Library library;
      library.name = "org.quillmere:library-" + std::to_string(i) + ":1.0." + std::to_string(i);
      library.artifact = artifactFor(i, "main");
      if (i % 3 == 0) {
        library.classifiers["natives-linux"] = artifactFor(i, "linux");
        library.classifiers["natives-osx"] = artifactFor(i, "osx");
      }
      Rule rule;
      rule.action = i % 2 == 0 ? RuleAction::Allow : RuleAction::Disallow;
      rule.os = "linux";
      library.rules = {rule, Rule()};
      library.exclude = {"META-INF/", "module-info.class"};
      library.priority = i - 650;
      library.optional = i % 5 == 0;
      document.libraries.push_back(std::move(library));
    }
    return document;
  }();
  return built;
}

// The same fields as plain structs, for the copy.
namespace plain {

struct Download {
  std::string sha1;
  uint64_t size = 0;
  std::string url;
};
struct Artifact : Download {
  std::optional<std::string> path;
};
struct Rule {
  RuleAction action = RuleAction::Allow;
  std::optional<std::string> os;
};
struct Library {
  std::string name;
  std::optional<Artifact> artifact;
  std::map<std::string, Artifact> classifiers;
  std::vector<Rule> rules;
  std::vector<std::string> exclude;
  int32_t priority = 0;
  bool optional = false;
};
struct Manifest {
  std::string id;
  std::string releaseTime;
  std::vector<Library> libraries;
  double progress = 0;
};

Artifact from(const ::Artifact& artifact) {
  Artifact copy;
  copy.sha1 = artifact.sha1;
  copy.size = artifact.size;
  copy.url = artifact.url;
  copy.path = artifact.path;
  return copy;
}

const Manifest& manifest() {
  static const Manifest built = [] {
    Manifest document;
    document.id = ::manifest().id;
    document.releaseTime = ::manifest().releaseTime;
    document.progress = ::manifest().progress;
    for (const ::Library& library : ::manifest().libraries) {
      Library& copy = document.libraries.emplace_back();
      copy.name = library.name;
      if (library.artifact)
        copy.artifact = from(*library.artifact);
      for (const auto& [key, artifact] : library.classifiers)
        copy.classifiers[key] = from(artifact);
      for (const ::Rule& rule : library.rules)
        copy.rules.push_back({rule.action, rule.os});
      copy.exclude = library.exclude;
      copy.priority = library.priority;
      copy.optional = library.optional;
    }
    return document;
  }();
  return built;
}

}  // namespace plain

std::string writeText(const Json::Value& value) {
  std::ostringstream out;
  Json::StyledStreamWriter("  ").write(out, value);
  return out.str();
}

const std::string& documentText() {
  static const std::string text = writeText(reflection::toJson(manifest()));
  return text;
}

// Parsing as the reflection reader parses: the library's reader with repeated keys rejected.
Json::Value plainParse(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["rejectDupKeys"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string message;
  reader->parse(text.data(), text.data() + text.size(), &value, &message);
  return value;
}

// What a user reads without reflection: the records taken out of the parsed value by hand, each
// member checked for its type as the reflection reader checks it.
void handRead(const Json::Value& object, Download& download) {
  if (const Json::Value* sha1 = object.find("sha1", "sha1" + 4); sha1 && sha1->isString())
    download.sha1 = sha1->asString();
  if (const Json::Value* size = object.find("size", "size" + 4); size && size->isUInt64())
    download.size = size->asUInt64();
  if (const Json::Value* url = object.find("url", "url" + 3); url && url->isString())
    download.url = url->asString();
}

void handRead(const Json::Value& object, Artifact& artifact) {
  handRead(object, static_cast<Download&>(artifact));
  if (const Json::Value* path = object.find("path", "path" + 4); path && path->isString())
    artifact.path = path->asString();
}

void handRead(const Json::Value& object, Library& library) {
  library.name = object["name"].asString();
  if (const Json::Value* artifact = object.find("artifact", "artifact" + 8);
      artifact && artifact->isObject())
    handRead(*artifact, library.artifact.emplace());
  if (const Json::Value* classifiers = object.find("classifiers", "classifiers" + 11)) {
    for (auto entry = classifiers->begin(); entry != classifiers->end(); ++entry)
      handRead(*entry, library.classifiers[entry.name()]);
  }
  for (const Json::Value& entry : object["rules"]) {
    Rule& rule = library.rules.emplace_back();
    rule.action = entry["action"].asString() == "Disallow" ? RuleAction::Disallow
                                                            : RuleAction::Allow;
    if (const Json::Value* os = entry.find("os", "os" + 2); os && os->isString())
      rule.os = os->asString();
  }
  for (const Json::Value& pattern : object["exclude"])
    library.exclude.push_back(pattern.asString());
  library.priority = object["priority"].asInt();
  library.optional = object["optional"].asBool();
}

Manifest handRead(const Json::Value& object) {
  Manifest document;
  document.id = object["id"].asString();
  document.releaseTime = object["releaseTime"].asString();
  for (const Json::Value& library : object["libraries"])
    handRead(library, document.libraries.emplace_back());
  document.progress = object["progress"].asDouble();
  return document;
}

void PlainReadAndExtract(benchmark::State& state) {
  const std::string& text = documentText();
  Manifest kept;
  for (auto _ : state) {
    Manifest read = handRead(plainParse(text));
    if (read.libraries.size() != manifest().libraries.size())
      state.SkipWithError("the document did not read back whole");
    kept = std::move(read);
    benchmark::DoNotOptimize(kept);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ReflectionRead(benchmark::State& state) {
  const std::string& text = documentText();
  Manifest kept;
  for (auto _ : state) {
    reflection::JsonErrors errors([] { return std::string("manifest.json"); });
    Manifest read;
    reflection::fromJsonText(reflection::typeInfo<Manifest>(), &read, text.data(), text.size(),
                             errors);
    if (errors.hasErrors() || read.libraries.size() != manifest().libraries.size())
      state.SkipWithError("the document did not read back whole");
    kept = std::move(read);
    benchmark::DoNotOptimize(kept);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Runs `make` once per iteration, keeping the previous result until the next one exists.
template <class Make>
void keepingPrevious(benchmark::State& state, Make make) {
  decltype(make()) kept{};
  for (auto _ : state) {
    auto made = make();
    kept = std::move(made);
    benchmark::DoNotOptimize(kept);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentText().size()));
}

void PlainWriteOfABuiltTree(benchmark::State& state) {
  const Json::Value value = plainParse(documentText());
  keepingPrevious(state, [&value] { return writeText(value); });
}

// What a user writes without reflection: the same Json::Value built by hand.
Json::Value handWritten(const Download& download, Json::Value object) {
  object["sha1"] = download.sha1;
  object["size"] = Json::UInt64(download.size);
  object["url"] = download.url;
  return object;
}

Json::Value handWritten(const Artifact& artifact) {
  Json::Value object(Json::objectValue);
  if (artifact.path)
    object["path"] = *artifact.path;
  return handWritten(static_cast<const Download&>(artifact), std::move(object));
}

Json::Value handWritten(const Library& library) {
  Json::Value object(Json::objectValue);
  object["name"] = library.name;
  if (library.artifact)
    object["artifact"] = handWritten(*library.artifact);
  for (const auto& [key, artifact] : library.classifiers)
    object["classifiers"][key] = handWritten(artifact);
  Json::Value& rules = object["rules"] = Json::Value(Json::arrayValue);
  for (const Rule& rule : library.rules) {
    Json::Value entry(Json::objectValue);
    entry["action"] = rule.action == RuleAction::Allow ? "Allow" : "Disallow";
    if (rule.os)
      entry["os"] = *rule.os;
    rules.append(std::move(entry));
  }
  Json::Value& exclude = object["exclude"] = Json::Value(Json::arrayValue);
  for (const std::string& pattern : library.exclude)
    exclude.append(pattern);
  object["priority"] = library.priority;
  object["optional"] = library.optional;
  return object;
}

Json::Value handWritten(const Manifest& document) {
  Json::Value object(Json::objectValue);
  object["id"] = document.id;
  object["releaseTime"] = document.releaseTime;
  Json::Value& libraries = object["libraries"] = Json::Value(Json::arrayValue);
  for (const Library& library : document.libraries)
    libraries.append(handWritten(library));
  object["progress"] = document.progress;
  return object;
}

void HandWrittenWrite(benchmark::State& state) {
  const Manifest& document = manifest();
  if (writeText(handWritten(document)) != documentText())
    state.SkipWithError("the hand-written conversion differs");
  keepingPrevious(state, [&document] { return writeText(handWritten(document)); });
}

void ReflectionWrite(benchmark::State& state) {
  const Manifest& document = manifest();
  keepingPrevious(state, [&document] { return writeText(reflection::toJson(document)); });
}

// The same text written straight from the records, without a Json::Value in between.
void ReflectionStreamWrite(benchmark::State& state) {
  const Manifest& document = manifest();
  const auto streamed = [&document] {
    std::ostringstream out;
    reflection::writeJson(out, document);
    return out.str();
  };
  if (streamed() != documentText())
    state.SkipWithError("the streamed text differs");
  keepingPrevious(state, streamed);
}

// Copies of the whole record tree; every reflected struct's copy passes its registration flags.
void ReflectionCopy(benchmark::State& state) {
  const Manifest& document = manifest();
  keepingPrevious(state, [&document] { return Manifest(document); });
}

void PlainCopy(benchmark::State& state) {
  const plain::Manifest& document = plain::manifest();
  keepingPrevious(state, [&document] { return plain::Manifest(document); });
}

BENCHMARK(PlainReadAndExtract)->Unit(benchmark::kMillisecond);
BENCHMARK(ReflectionRead)->Unit(benchmark::kMillisecond);
BENCHMARK(HandWrittenWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(ReflectionWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainWriteOfABuiltTree)->Unit(benchmark::kMillisecond);
BENCHMARK(ReflectionStreamWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(ReflectionCopy)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(4)->UseRealTime();

// Keeps each benchmark's times per iteration (one per repetition) for the ratios printed at
// the end, which compare medians.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        seconds_[nameOf(run)].push_back(run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatio(const std::string& what, const std::string& reflected,
                  const std::string& plain) const {
    const auto r = seconds_.find(reflected);
    const auto p = seconds_.find(plain);
    if (r == seconds_.end() || p == seconds_.end())
      return;
    const double ratio = bench::median(r->second) / bench::median(p->second);
    std::cout << what << ": " << reflected << " / " << plain << " = " << ratio << " (adds "
              << (ratio - 1) * 100 << "%); spread over " << r->second.size() << " and "
              << p->second.size() << " repetitions: " << spread(r->second) << " and "
              << spread(p->second) << "\n";
  }

 private:
  // The function's name, followed by "/threads:N" for a run on several threads.
  static std::string nameOf(const Run& run) {
    const std::string& threads = run.run_name.threads;
    return run.run_name.function_name + (threads.empty() ? "" : "/" + threads);
  }


  // "lowest-highest ms (quartiles q1-q3)" of one side's times per iteration (every benchmark
  // here reports in milliseconds).
  static std::string spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&values](double p) {
      return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
    };
    std::ostringstream text;
    text << std::fixed;
    text.precision(2);
    text << at(0) << "-" << at(1) << " ms (quartiles " << at(0.25) << "-" << at(0.75) << ")";
    return text.str();
  }

  std::map<std::string, std::vector<double>> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // The two sides of each ratio run interleaved, repetition by repetition in a random order, so
  // that the machine's drift between two clusters of times falls on both; flags given on the
  // command line come later and win.
  std::vector<char*> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char repetitions[] = "--benchmark_repetitions=12";
  arguments.insert(arguments.begin() + 1, {interleave, repetitions});
  argc = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  argv = arguments.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  std::cout << "document: " << documentText().size() << " bytes\n";
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::cout << "target: reflection adds at most 50% over plain jsoncpp\n";
  reporter.printRatio("read into records", "ReflectionRead", "PlainReadAndExtract");
  reporter.printRatio("write from records", "ReflectionWrite", "HandWrittenWrite");
  reporter.printRatio("streamed write", "ReflectionStreamWrite", "PlainWriteOfABuiltTree");
  reporter.printRatio("copy", "ReflectionCopy/threads:1", "PlainCopy/threads:1");
  reporter.printRatio("copy on four threads", "ReflectionCopy/threads:4", "PlainCopy/threads:4");
  benchmark::Shutdown();
  return 0;
}
