// The allow-list at 1,000 to 1,000,000 entries: reload against a plain std::set implementation and
// against just reading the file; a due reload of an unchanged file; a list whose ids all share one
// bucket; lookups; the join check's time and heap allocations; memory held.
//
//   allow_list_bench [--json FILE] [benchmark options]
//
// Inputs are generated, seeded, in a temporary folder. Prints Google Benchmark's table, then a
// summary of the figures and goals.

#define WARDLANE_COUNT_ALLOCATIONS
#include "testing/counting_allocator.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "admission/commands/commands.h"
#include "admission/list/internal/for_tests.h"
#include "admission/list/player_id.h"
#include "admission/list_reload.h"
#include "admission/log.h"
#include "admission/names.h"
#include "admission/state.h"
#include "host/api/names.h"
#include "host/clock.h"
#include "host/files.h"
#include "host/system.h"
#include "standin/server/server.h"
#include "testing/plugin_log.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::Heap;
namespace fs = std::filesystem;

struct Input {
  fs::path path;
  std::vector<std::uint64_t> ids;     // the ids in the file
  std::vector<std::uint64_t> absent;  // as many ids not in it
  std::size_t bytes = 0;
};

testing_support::TempDir* inputs_dir = nullptr;
std::map<int, Input> inputs;  // by entry count

// Distinct 17-digit ids one a line, with about 2% other lines: leading zeros, blanks, empty lines,
// CRLF endings, a comment-like line.
Input Generate(int count) {
  Input input;
  const std::string folder = "list-" + std::to_string(count) + "/";
  input.path = inputs_dir->path() / folder / testing_support::kListFile;
  std::mt19937_64 random(static_cast<std::uint64_t>(count) * 7919);
  std::set<std::uint64_t> seen;
  std::string text;
  while (static_cast<int>(input.ids.size()) < count) {
    const std::uint64_t id = 10'000'000'000'000'000ULL + random() % 90'000'000'000'000'000ULL;
    if (!seen.insert(id).second) continue;
    input.ids.push_back(id);
    const std::string digits = std::to_string(id);
    switch (random() % 200) {  // one of the four other lines before 2% of the ids
      case 0:
        text += "0" + digits + "\n";
        break;
      case 1:
        text += " " + digits + "\n";
        break;
      case 2:
        text += "\n";
        break;
      case 3:
        text += "# " + digits + "\n";
        break;
      default:
        break;
    }
    text += digits;
    text += random() % 10 == 0 ? "\r\n" : "\n";
  }
  while (input.absent.size() < input.ids.size()) {
    const std::uint64_t id = 10'000'000'000'000'000ULL + random() % 90'000'000'000'000'000ULL;
    if (!seen.count(id)) input.absent.push_back(id);
  }
  inputs_dir->Write(folder + testing_support::kListFile, text);
  inputs_dir->Write(folder + testing_support::kConfigFile, R"({"Interval": 3600})");
  input.bytes = text.size();
  return input;
}

// A million distinct ids that all fall into one bucket under this process's seed (hashes below 2^32
// share the first bucket whatever the bucket count), as a list built from ids that strangers send
// could be if the seed were known.
Input GenerateOneBucket(int count) {
  Input input;
  const std::string folder = "one-bucket-" + std::to_string(count) + "/";
  input.path = inputs_dir->path() / folder / testing_support::kListFile;
  const std::uint64_t seed = wardlane::list_internal::ProcessSeed();
  std::string text;
  for (int k = 1; k <= count; ++k) {
    input.ids.push_back(wardlane::list_internal::IdOfHash(static_cast<std::uint64_t>(k) * 3, seed));
    text += std::to_string(input.ids.back()) + "\n";
  }
  inputs_dir->Write(folder + testing_support::kListFile, text);
  input.bytes = text.size();
  return input;
}
Input one_bucket;

// A server with the plug-in's admission code linked in, pointed at one input's folder, and the
// admission state the code works on.
struct Host {
  explicit Host(const Input& input, const host::System& system = host::RealSystem())
      : server({.dir = input.path.parent_path().string()}), state(system) {
    testing_support::CreatePluginLog(wardlane::PluginLog(), wardlane::kLogChannel);
    state.plugin_config.interval_seconds = 60;
  }
  standin::Server server;
  wardlane::AdmissionState state;
  const wardlane::AllowListStore& list = state.list.entries();
};

// The plain implementation: getline into an ordered set of strings, with the same line rules.
std::set<std::string> BaselineRead(const fs::path& path) {
  std::set<std::string> entries;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const auto end_of_text = line.find('\x1a');
    if (end_of_text != std::string::npos) {
      line.resize(end_of_text);
      if (!line.empty()) entries.insert(line);
      break;
    }
    if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
    entries.insert(line);
  }
  return entries;
}

// The floor for any reload that reads: the whole file into a buffer with one read.
std::size_t ReadOnce(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const auto size = static_cast<std::size_t>(fs::file_size(path));
  const std::unique_ptr<char[]> bytes(new char[size]);
  const auto got = read(fd, bytes.get(), size);
  close(fd);
  benchmark::DoNotOptimize(bytes.get());
  return got < 0 ? 0 : static_cast<std::size_t>(got);
}

// The limit: read the whole file into memory in one call and find every line, keeping nothing.
std::size_t LimitRead(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const auto size = static_cast<std::size_t>(fs::file_size(path));
  const std::unique_ptr<char[]> bytes(new char[size]);
  std::size_t got = 0;
  while (got < size) {
    const auto n = read(fd, bytes.get() + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  std::size_t lines = 0;
  const char* at = bytes.get();
  const char* const end = at + got;
  while (at < end) {
    const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    ++lines;
    if (found == nullptr) break;
    at = static_cast<const char*>(found) + 1;
  }
  return lines;
}

// A reload that reads, as every reload of a changed file does.
void ReadAndReload(Host& host) {
  (void)wardlane::ReloadAllowList(host.state, /*always_read=*/true);
}

void BM_Reload(benchmark::State& state) {
  const Input& input = inputs.at(static_cast<int>(state.range(0)));
  Host host(input);
  for (auto _ : state) ReadAndReload(host);
  benchmark::DoNotOptimize(host.list.size());
  state.counters["entries"] = static_cast<double>(host.list.size());
}

void BM_ReloadOneBucket(benchmark::State& state) {
  Host host(one_bucket);
  for (auto _ : state) ReadAndReload(host);
  state.counters["entries"] = static_cast<double>(host.list.size());
  if (host.list.size() != one_bucket.ids.size()) state.SkipWithError("entries lost");
}

// The clock of a reload that begins well after the file was written, as a due reload of a list
// that nobody has touched for a while does.
class LaterClock final : public host::System {
 public:
  std::int64_t Now() const override { return host::SystemTicks() + 10 * host::kTicksPerSecond; }
};

// A due reload of the 1,000,000-entry list, unchanged since it was read: one look at the file.
void BM_ReloadUnchanged(benchmark::State& state) {
  const Input& input = inputs.at(1'000'000);
  const LaterClock later;
  Host host(input, later);
  ReadAndReload(host);
  const auto read_at = host.state.list.last_read()->time;
  for (auto _ : state) wardlane::ReloadAllowList(host.state);
  if (host.state.list.last_read()->time != read_at) {
    state.SkipWithError("the unchanged file was read again");
  }
}

void BM_Read(benchmark::State& state) {
  const Input& input = inputs.at(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ReadOnce(input.path));
}

void BM_ReloadBaseline(benchmark::State& state) {
  const Input& input = inputs.at(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto entries = BaselineRead(input.path);
    benchmark::DoNotOptimize(entries.size());
  }
}

void BM_ReloadLimit(benchmark::State& state) {
  const Input& input = inputs.at(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(LimitRead(input.path));
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The reload and the limit in turns, each timed on its own, so that both meet the same moments of
// a busy machine; which goes first alternates. Their medians are the figures the goals compare.
double paired_reload_ns = 0;
double paired_limit_ns = 0;
void BM_ReloadBesideLimit(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Input& input = inputs.at(static_cast<int>(state.range(0)));
  Host host(input);
  std::vector<double> reload_ns;
  std::vector<double> limit_ns;
  bool limit_first = true;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (limit_first) benchmark::DoNotOptimize(LimitRead(input.path));
    const auto middle = Clock::now();
    ReadAndReload(host);
    const auto reloaded = Clock::now();
    if (!limit_first) benchmark::DoNotOptimize(LimitRead(input.path));
    const auto end = Clock::now();
    reload_ns.push_back(std::chrono::duration<double, std::nano>(reloaded - middle).count());
    limit_ns.push_back(
        std::chrono::duration<double, std::nano>((middle - start) + (end - reloaded)).count());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    limit_first = !limit_first;
  }
  paired_reload_ns = Median(reload_ns);
  paired_limit_ns = Median(limit_ns);
  state.counters["reload_ms"] = paired_reload_ns / 1e6;
  state.counters["limit_ms"] = paired_limit_ns / 1e6;
  state.counters["ratio"] = paired_reload_ns / paired_limit_ns;
}

// Every id of the list and as many absent ones, in a shuffled order: at 1,000,000 entries two
// million different lookups, as the join checks of a busy server meet them.
void BM_Lookup(benchmark::State& state) {
  const Input& input = inputs.at(static_cast<int>(state.range(0)));
  Host host(input);
  ReadAndReload(host);
  std::vector<std::uint64_t> ids = input.ids;
  ids.insert(ids.end(), input.absent.begin(), input.absent.end());
  std::shuffle(ids.begin(), ids.end(), std::mt19937_64(42));
  std::size_t next = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    // As the join check looks up, without the permission queries that it asks in between.
    std::array<char, 20> buffer;
    host.list.Prefetch(ids[next]);
    found += host.list.Contains(wardlane::DecimalId(ids[next], buffer));
    next = next + 1 == ids.size() ? 0 : next + 1;
  }
  benchmark::DoNotOptimize(found);
  // Half of them are present: a store that finds far fewer is broken, not fast.
  if (state.iterations() >= static_cast<benchmark::IterationCount>(ids.size()) &&
      static_cast<double>(found) < 0.45 * static_cast<double>(state.iterations())) {
    state.SkipWithError("present ids not found");
  }
}

// Per join check: the C++ heap allocations made, and those that the framework's interface forces on
// the plug-in (each GetAddress name longer than the standard string's own buffer).
double join_check_allocations = 0;
double join_check_allocations_required = 0;

std::map<std::string, std::uint64_t, std::less<>> LookupsNow() {
  return standin::Framework::Get().LookupCounts();
}

// Allocation-free stand-ins for the game allocator, so that only the plug-in's own heap use counts.
void* LeanMalloc(std::uint64_t bytes, std::uint32_t) { return std::malloc(bytes); }
void* LeanRealloc(void* block, std::uint64_t bytes) { return std::realloc(block, bytes); }
void LeanFree(void* block) { std::free(block); }

void BM_JoinCheck(benchmark::State& state) {
  const Input& input = inputs.at(1'000'000);
  auto& framework = standin::Framework::Get();
  standin::Server server({.dir = input.path.parent_path().string(),
                          .plugin_path = WARDLANE_PLUGIN_PATH,
                          .permissions_path = WARDLANE_PERMISSIONS_PATH});
  if (!server.Start().started) {
    state.SkipWithError("the plug-in did not start");
    return;
  }
  framework.RegisterGameFunction(host::names::kMalloc, reinterpret_cast<void*>(&LeanMalloc));
  framework.RegisterGameFunction(host::names::kRealloc, reinterpret_cast<void*>(&LeanRealloc));
  framework.RegisterGameFunction(host::names::kFree, reinterpret_cast<void*>(&LeanFree));
  server.InitWorld();
  const auto join_check = framework.Current<JoinCheckFn>(host::names::kJoinCheck);
  std::vector<AShooterPlayerController*> players;
  for (std::size_t i = 0; i < 512; ++i) {
    players.push_back(server.Player(i % 2 ? input.ids[i] : input.absent[i]));
  }
  join_check(nullptr, players[0]);  // first lookups of each name settle the host's counters

  const auto lookups_before = LookupsNow();
  const std::uint64_t before = Heap().allocations.load();
  std::size_t next = 0;
  std::size_t admitted = 0;
  for (auto _ : state) {
    admitted += join_check(nullptr, players[next]);
    next = (next + 1) % players.size();
  }
  const auto joins = static_cast<double>(state.iterations());
  join_check_allocations = static_cast<double>(Heap().allocations.load() - before) / joins;
  const std::size_t short_string = std::string().capacity();
  std::uint64_t long_names = 0;
  for (const auto& [name, count] : LookupsNow()) {
    const auto earlier = lookups_before.find(name);
    const std::uint64_t looked_up = count - (earlier == lookups_before.end() ? 0 : earlier->second);
    if (name.size() > short_string) long_names += looked_up;
  }
  join_check_allocations_required = static_cast<double>(long_names) / joins;
  benchmark::DoNotOptimize(admitted);
  state.counters["heap_allocs"] = join_check_allocations;
  state.counters["heap_allocs_required"] = join_check_allocations_required;
}

// The input in a folder of its own, for benchmarks that change the list file.
Input CopyOf(const Input& input, const std::string& folder_name) {
  const fs::path folder = inputs_dir->path() / folder_name;
  fs::create_directories(folder);
  Input copy = input;
  copy.path = folder / testing_support::kListFile;
  fs::copy_file(input.path, copy.path, fs::copy_options::overwrite_existing);
  return copy;
}

// The clock and files as they are, with the time the edits spend flushing to the disk counted.
class FlushCountingSystem final : public host::System {
 public:
  mutable std::int64_t flush_ns = 0;
  host::ReplaceOutcome ReplaceWhole(const std::string& path, std::string_view bytes,
                                    const host::ReplaceHooks& hooks) const override {
    const host::ReplaceOutcome outcome = host::ReplaceFileWhole(path, bytes, hooks);
    flush_ns += outcome.flush_ns;
    return outcome;
  }
};

// Wardlane.Add and Wardlane.Remove of one id on the 1,000,000-entry list, in turns: a command's
// whole work from the argument to the list in force, less the flushes (reported on their own).
double paired_add_ns = 0;
double paired_remove_ns = 0;
double edit_flush_ns = 0;
void BM_Edit(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Input copy = CopyOf(inputs.at(1'000'000), "edit");
  FlushCountingSystem system;
  Host host(copy, system);
  ReadAndReload(host);
  const std::string add = "Wardlane.Add 76561190000000042";
  const std::string remove = "Wardlane.Remove 76561190000000042";
  std::vector<double> add_ns;
  std::vector<double> remove_ns;
  std::vector<double> flushes;
  bool adding = true;
  for (auto _ : state) {
    const std::int64_t flushed_before = system.flush_ns;
    const auto start = Clock::now();
    const auto reply = adding ? wardlane::AddReply(host.state, wardlane::Invocation{add})
                              : wardlane::RemoveReply(host.state, wardlane::Invocation{remove});
    const auto end = Clock::now();
    const auto flushed = static_cast<double>(system.flush_ns - flushed_before);
    const double work = std::chrono::duration<double, std::nano>(end - start).count() - flushed;
    (adding ? add_ns : remove_ns).push_back(work);
    flushes.push_back(flushed);
    if (reply.empty() || reply[0].color.g != 0xFF) state.SkipWithError("the edit failed");
    state.SetIterationTime(work / 1e9);
    adding = !adding;
  }
  paired_add_ns = Median(add_ns);
  paired_remove_ns = Median(remove_ns);
  edit_flush_ns = Median(flushes);
  state.counters["add_ms"] = paired_add_ns / 1e6;
  state.counters["remove_ms"] = paired_remove_ns / 1e6;
  state.counters["flush_ms"] = edit_flush_ns / 1e6;
}

BENCHMARK(BM_Reload)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.3);
BENCHMARK(BM_ReloadLimit)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
BENCHMARK(BM_Read)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
BENCHMARK(BM_ReloadOneBucket)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
BENCHMARK(BM_ReloadUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReloadBesideLimit)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinWarmUpTime(0.3)
    ->MinTime(3.0);
// Last of the reloads: freeing its million small nodes leaves the heap slow for a while.
BENCHMARK(BM_ReloadBaseline)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
// Repeated, and the median taken: a busy machine's slow moments are not the store's.
BENCHMARK(BM_Lookup)->Arg(1'000)->Arg(1'000'000)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_JoinCheck);
BENCHMARK(BM_Edit)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// Keeps each benchmark's time per iteration, in nanoseconds (the median of its repetitions).
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string& args = run.run_name.args;
      nanoseconds[run.run_name.function_name + (args.empty() ? "" : "/" + args)].push_back(
          run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
          benchmark::GetTimeUnitMultiplier(run.time_unit));
    }
  }
  double At(const std::string& name) const {
    const auto found = nanoseconds.find(name);
    if (found == nanoseconds.end()) return 0.0;
    return Median(found->second);
  }
  std::map<std::string, std::vector<double>> nanoseconds;
};

struct Peak {
  std::int64_t bytes = 0;
  std::int64_t bound = 0;  // old store + new store + the file
};

// A reload with the same list in place, after a first: its peak against old store + new store +
// the file. The stores are counted by what they hold, so that nothing else freed meanwhile skews
// the figure.
Peak ReloadPeak(Host& host, std::size_t file_bytes) {
  ReadAndReload(host);
  const auto old_store = static_cast<std::int64_t>(host.list.HeapBytes());
  Heap().ResetPeak();
  const std::int64_t base = Heap().live_bytes;
  ReadAndReload(host);
  const auto new_store = static_cast<std::int64_t>(host.list.HeapBytes());
  return {Heap().peak_bytes - base + old_store,
          old_store + new_store + static_cast<std::int64_t>(file_bytes)};
}

// A list of one line written `times` times.
Peak RepeatedLinePeak(const std::string& folder, std::string_view line, std::size_t times) {
  std::string text;
  text.reserve(line.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += line;
  inputs_dir->Write(folder + "/" + testing_support::kListFile, text);
  Input input;
  input.path = inputs_dir->path() / folder / testing_support::kListFile;
  Host host(input);
  return ReloadPeak(host, text.size());
}

struct MemoryFigures {
  double store_bytes_per_entry = 0;
  double baseline_bytes_per_entry = 0;
  Peak reload;
  Peak blank_lines;  // 5 MB of empty lines
  Peak repeats;      // a million lines of one name
  std::int64_t edit_peak = 0;
  std::int64_t edit_peak_bound = 0;
};

MemoryFigures MeasureMemory() {
  const Input& input = inputs.at(1'000'000);
  MemoryFigures figures;
  Host host(input);
  {
    ReadAndReload(host);
    figures.store_bytes_per_entry =
        static_cast<double>(host.list.HeapBytes()) / static_cast<double>(host.list.size());
    figures.reload = ReloadPeak(host, input.bytes);
  }
  figures.blank_lines = RepeatedLinePeak("blank-lines", "\n", 5'000'000);
  figures.repeats = RepeatedLinePeak("repeats", "Bob the builder\n", 1'000'000);
  {
    // An edit with the full list in force: its peak against old store + new store + twice the file.
    const Input copy = CopyOf(input, "edit-memory");
    Host edit_host(copy);
    ReadAndReload(edit_host);
    const auto old_store = static_cast<std::int64_t>(edit_host.list.HeapBytes());
    Heap().ResetPeak();
    const std::int64_t base = Heap().live_bytes;
    wardlane::AddReply(edit_host.state, wardlane::Invocation{"Wardlane.Add 76561190000000043"});
    const auto new_store = static_cast<std::int64_t>(edit_host.list.HeapBytes());
    figures.edit_peak = Heap().peak_bytes - base + old_store;
    figures.edit_peak_bound =
        old_store + new_store + 2 * static_cast<std::int64_t>(fs::file_size(copy.path));
  }
  {
    const std::int64_t before = Heap().live_bytes;
    const auto entries = BaselineRead(input.path);
    figures.baseline_bytes_per_entry =
        static_cast<double>(Heap().live_bytes - before) / static_cast<double>(entries.size());
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::string json_path;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
      json_path = argv[++i];
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  testing_support::TempDir dir;
  inputs_dir = &dir;
  std::printf("generating inputs in %s ...\n", dir.str().c_str());
  for (const int n : {1'000, 100'000, 1'000'000}) inputs[n] = Generate(n);
  one_bucket = GenerateOneBucket(1'000'000);

  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  const MemoryFigures memory = MeasureMemory();

  const double ms = 1e6;
  const std::map<std::string, double> figures = {
      {"reload_1m_ms", paired_reload_ns / ms},
      {"reload_1m_baseline_ms", recorder.At("BM_ReloadBaseline/1000000") / ms},
      {"reload_1m_limit_ms", paired_limit_ns / ms},
      {"reload_100k_ms", recorder.At("BM_Reload/100000") / ms},
      {"lookup_1k_ns", recorder.At("BM_Lookup/1000")},
      {"lookup_1m_ns", recorder.At("BM_Lookup/1000000")},
      {"read_1m_ms", recorder.At("BM_Read/1000000") / ms},
      {"reload_1m_unchanged_us", recorder.At("BM_ReloadUnchanged") / 1e3},
      {"reload_1m_one_bucket_ms", recorder.At("BM_ReloadOneBucket") / ms},
      {"join_check_ns", recorder.At("BM_JoinCheck")},
      {"join_check_heap_allocs", join_check_allocations},
      {"join_check_heap_allocs_required", join_check_allocations_required},
      {"store_bytes_per_entry_1m", memory.store_bytes_per_entry},
      {"baseline_bytes_per_entry_1m", memory.baseline_bytes_per_entry},
      {"add_1m_ms", paired_add_ns / ms},
      {"remove_1m_ms", paired_remove_ns / ms},
      {"edit_flush_ms", edit_flush_ns / ms},
  };

  std::printf("\n%-30s %14s\n", "figure", "value");
  for (const auto& [name, value] : figures) std::printf("%-30s %14.3f\n", name.c_str(), value);
  const std::pair<const char*, Peak> peaks[] = {
      {"reload_1m_peak_bytes", memory.reload},
      {"reload_5mb_blank_lines_peak_bytes", memory.blank_lines},
      {"reload_1m_repeats_peak_bytes", memory.repeats},
  };
  for (const auto& [name, peak] : peaks) {
    std::printf("%-34s %10lld\n", name, static_cast<long long>(peak.bytes));
    std::printf("%-34s %10lld\n", "  old + new store + file", static_cast<long long>(peak.bound));
  }
  std::printf("%-30s %14lld\n", "edit_1m_peak_bytes", static_cast<long long>(memory.edit_peak));
  std::printf("%-30s %14lld\n", "  old + new store + 2 files",
              static_cast<long long>(memory.edit_peak_bound));

  const auto& f = figures;
  struct Goal {
    const char* text;
    double value;
    double limit;
  };
  const Goal goals[] = {
      {"baseline / reload at 1M (>= 20)", f.at("reload_1m_baseline_ms") / f.at("reload_1m_ms"),
       -20},
      {"reload / limit at 1M (<= 2.5)", f.at("reload_1m_ms") / f.at("reload_1m_limit_ms"), 2.5},
      {"lookup 1M / lookup 1k (<= 2.5)", f.at("lookup_1m_ns") / f.at("lookup_1k_ns"), 2.5},
      {"unchanged reload / reload at 1M (<= 1/1000)",
       f.at("reload_1m_unchanged_us") / (f.at("reload_1m_ms") * 1e3), 1.0 / 1000},
      {"one-bucket reload / reload at 1M (<= 3)",
       f.at("reload_1m_one_bucket_ms") / f.at("reload_1m_ms"), 3},
      {"join check heap allocs - required (0)",
       std::abs(f.at("join_check_heap_allocs") - f.at("join_check_heap_allocs_required")), 0},
      {"store bytes per entry at 1M (<= 24)", f.at("store_bytes_per_entry_1m"), 24},
      {"reload peak / bound (<= 1)",
       static_cast<double>(memory.reload.bytes) / static_cast<double>(memory.reload.bound), 1},
      {"5 MB blank lines: reload peak / bound (<= 1)",
       static_cast<double>(memory.blank_lines.bytes) /
           static_cast<double>(memory.blank_lines.bound),
       1},
      {"1M repeated lines: reload peak / bound (<= 1)",
       static_cast<double>(memory.repeats.bytes) / static_cast<double>(memory.repeats.bound), 1},
      {"add / reload at 1M (<= 3)", f.at("add_1m_ms") / f.at("reload_1m_ms"), 3},
      {"remove / reload at 1M (<= 3)", f.at("remove_1m_ms") / f.at("reload_1m_ms"), 3},
      {"edit peak / bound (<= 1)",
       static_cast<double>(memory.edit_peak) / static_cast<double>(memory.edit_peak_bound), 1},
      {"stretch: reload / read at 1M (<= 5)", f.at("reload_1m_ms") / f.at("read_1m_ms"), 5},
  };
  std::printf("\n%-46s %10s  %s\n", "goal", "value", "met");
  for (const auto& goal : goals) {
    const bool met = goal.limit < 0 ? goal.value >= -goal.limit : goal.value <= goal.limit;
    std::printf("%-46s %10.4f  %s\n", goal.text, goal.value, met ? "yes" : "NO");
  }

  if (!json_path.empty()) {
    std::ofstream out(json_path);
    out << "{";
    const char* separator = "";
    for (const auto& [name, value] : figures) {
      out << separator << "\"" << name << "\": " << value;
      separator = ", ";
    }
    for (const auto& [name, peak] : peaks) {
      out << ", \"" << name << "\": " << peak.bytes << ", \"" << name << "_bound\": " << peak.bound;
    }
    out << "}\n";
    std::printf("\nfigures written to %s\n", json_path.c_str());
  }
  benchmark::Shutdown();
  return 0;
}
