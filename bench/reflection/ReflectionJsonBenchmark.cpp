// Reading and writing a 1 MB JSON document of nested reflected records, beside parsing and
// writing the same document with plain jsoncpp in the same run; prints reflection / plain.
// Writing is measured through toJson and through the streaming writer (writeJson), both beside
// plain jsoncpp writing the already-built value. Medians of repetitions are compared, so run with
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

void PlainRead(benchmark::State& state) {
  const std::string& text = documentText();
  for (auto _ : state)
    benchmark::DoNotOptimize(plainParse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ReflectionRead(benchmark::State& state) {
  const std::string& text = documentText();
  for (auto _ : state) {
    reflection::JsonErrors errors([] { return std::string("manifest.json"); });
    Manifest read;
    reflection::fromJsonText(reflection::typeInfo<Manifest>(), &read, text.data(), text.size(),
                             errors);
    if (errors.hasErrors() || read.libraries.size() != manifest().libraries.size())
      state.SkipWithError("the document did not read back whole");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void PlainWrite(benchmark::State& state) {
  const Json::Value value = plainParse(documentText());
  for (auto _ : state)
    benchmark::DoNotOptimize(writeText(value));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentText().size()));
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
  for (auto _ : state)
    benchmark::DoNotOptimize(writeText(handWritten(document)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentText().size()));
}

void ReflectionWrite(benchmark::State& state) {
  const Manifest& document = manifest();
  for (auto _ : state)
    benchmark::DoNotOptimize(writeText(reflection::toJson(document)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentText().size()));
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
  for (auto _ : state)
    benchmark::DoNotOptimize(streamed());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentText().size()));
}

BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(ReflectionRead)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(HandWrittenWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(ReflectionWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(ReflectionStreamWrite)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's times per iteration (one per repetition) for the ratios printed at
// the end, which compare medians.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        seconds_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatio(const std::string& what, const std::string& reflected,
                  const std::string& plain) const {
    const auto r = seconds_.find(reflected);
    const auto p = seconds_.find(plain);
    if (r == seconds_.end() || p == seconds_.end())
      return;
    const double ratio = median(r->second) / median(p->second);
    std::cout << what << ": " << reflected << " / " << plain << " = " << ratio << " (adds "
              << (ratio - 1) * 100 << "%)\n";
  }

 private:
  static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  std::map<std::string, std::vector<double>> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  std::cout << "document: " << documentText().size() << " bytes\n";
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::cout << "target: reflection adds at most 50% over plain jsoncpp\n";
  reporter.printRatio("read", "ReflectionRead", "PlainRead");
  reporter.printRatio("write", "ReflectionWrite", "PlainWrite");
  reporter.printRatio("write from records", "ReflectionWrite", "HandWrittenWrite");
  reporter.printRatio("streamed write", "ReflectionStreamWrite", "PlainWrite");
  benchmark::Shutdown();
  return 0;
}
