// The desktop program as a teacher meets it: cold start to the first answered command of
// the main window, memory once idle, and 80 MiB byte arrays between page and back end.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "support/program_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using qv::Json;

// TestBody is overridden empty so the fixture can be built outside a test; only its start, state,
// hook, js and exit helpers are used.
class Program : public qv::desktop::testing::ProgramTest {
 public:
  void TestBody() override {}
};

long long monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds on the monotonic clock; firstAnswerMs is subtracted from this, so both must come
  // from the same clock.
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

long long status_kb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::stoll(line.substr(std::strlen(key) + 1));
  return 0;
}

// Proportional memory of the program and its engine processes.
long long tree_pss_kb(pid_t root) {
  // Walks the process tree depth first with an explicit stack, adding every Pss line of each
  // process's rollup in KiB.
  long long total = 0;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
      if (line.starts_with("Pss:")) total += std::stoll(line.substr(4));
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t c; children >> c;) todo.push_back(c);
  }
  return total;
}

void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

void BM_ColdStartToFirstAnswer(benchmark::State& state) {
  for (auto _ : state) {
    Program p;
    // Taken before start, so the measured span covers the launch through the first answer.
    const long long started = monotonic_ms();
    if (!p.start()) {
      state.SkipWithError("the program did not start");
      return;
    }
    // Waits up to 30 seconds for the program to report when it first answered a command.
    if (!p.wait_for_state([](const Json& s) { return s.contains("firstAnswerMs"); }, std::chrono::seconds(30))) {
      state.SkipWithError("the main window answered no command");
      return;
    }
    const long long answered = p.state()["firstAnswerMs"];
    // Manual time in seconds: an answer 850 ms after the start records 0.85.
    state.SetIterationTime(double(answered - started) / 1000.0);
    // Quits through the tray item and waits for the exit, so each repetition starts a fresh
    // program.
    p.hook({{"op", "tray"}, {"id", "tray-quit-app"}});
    p.wait_exit();
  }
}
BENCHMARK(BM_ColdStartToFirstAnswer)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_IdleMemory(benchmark::State& state) {
  for (auto _ : state) {
    Program p;
    if (!p.start()) {
      state.SkipWithError("the program did not start");
      return;
    }
    // Eight seconds of rest before reading, so the figures describe the program after start-up has
    // settled.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    state.counters["host_rss_MiB"] = double(status_kb(p.program, "VmRSS:")) / 1024.0;
    state.counters["all_processes_pss_MiB"] = double(tree_pss_kb(p.program)) / 1024.0;
    p.hook({{"op", "tray"}, {"id", "tray-quit-app"}});
    p.wait_exit();
  }
}
BENCHMARK(BM_IdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// One program with a workspace and a granted export file for the transfers.
struct TransferProgram {
  Program p;
  fs::path file;
  bool ready = false;
  // ready stays false when start fails and each benchmark then skips; the destructor still sends
  // the quit hook.
  TransferProgram() {
    const fs::path root = p.tmp.path() / "ws";
    file = p.tmp.path() / "exports" / "big.zip";
    fs::create_directories(root);
    fs::create_directories(file.parent_path());
    if (!p.start()) return;
    p.js("main", qv::desktop::testing::call_js("workspace_initialize",
                                              "{rootPath: " + Json(root.string()).dump() + ", reopenExisting: false}"));
    // Queues the dialog's answer, so the save dialog called next returns big.zip as the export
    // file.
    p.hook({{"op", "dialog"}, {"paths", {file.string()}}});
    p.js("main", qv::desktop::testing::call_js("plugin:dialog|save", "{}"));
    ready = true;
  }
  ~TransferProgram() {
    p.hook({{"op", "tray"}, {"id", "tray-quit-app"}});
    p.wait_exit();
  }
};

constexpr std::size_t kMiB80 = std::size_t(80) << 20;

void BM_Upload80MiB(benchmark::State& state) {
  TransferProgram t;
  if (!t.ready) return state.SkipWithError("the program did not start");
  // The array is built once in the page, outside the loop; every 97th byte is set and the rest
  // stay zero.
  t.p.js("main", "window.__big = new Uint8Array(" + std::to_string(kMiB80) +
                     "); for (let i = 0; i < __big.length; i += 97) __big[i] = i & 255; return 0;");
  double peak_ratio = 0;
  for (auto _ : state) {
    const long long base = status_kb(t.p.program, "VmRSS:");
    reset_peak(t.p.program);
    // Each call gets a random id above 500000; the page times the call itself and returns its
    // milliseconds with the ok flag.
    Json r = t.p.js("main", "const t0 = performance.now(); const r = await window.__QV_HOST__.call(500001 + Math.floor(Math.random() * 1e6), "
                            "'homeroom_export_file', {filePath: " + Json(t.file.string()).dump() +
                            ", bytes: window.__big}); return [performance.now() - t0, r.value.ok];");
    if (r["value"][1] != true) return state.SkipWithError("the export failed");
    state.SetIterationTime(r["value"][0].get<double>() / 1000.0);
    // Peak resident growth over the call's starting size, as a multiple of 80 MiB: 120 MiB of
    // growth gives 1.5; the worst iteration is kept.
    peak_ratio = std::max(peak_ratio, double(status_kb(t.p.program, "VmHWM:") - base) * 1024.0 / double(kMiB80));
  }
  state.counters["host_peak_over_size"] = peak_ratio;
  state.SetBytesProcessed(std::int64_t(state.iterations() * kMiB80));
}
BENCHMARK(BM_Upload80MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Download80MiB(benchmark::State& state) {
  TransferProgram t;
  if (!t.ready) return state.SkipWithError("the program did not start");
  {
    // Writes 80 copies of a 1 MiB pattern, so the file holds exactly kMiB80 bytes before any read.
    std::ofstream out(t.file, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 2654435761u) >> 24);
    for (int i = 0; i < 80; ++i) out << chunk;
  }
  double peak_ratio = 0;
  for (auto _ : state) {
    const long long base = status_kb(t.p.program, "VmRSS:");
    reset_peak(t.p.program);
    Json r = t.p.js("main", "const t0 = performance.now(); const r = await window.__QV_HOST__.call(600001 + Math.floor(Math.random() * 1e6), "
                            "'homeroom_read_file_bytes', {filePath: " + Json(t.file.string()).dump() +
                            "}); return [performance.now() - t0, r.value.ok && r.value.data.length];");
    if (r["value"][1] != Json(kMiB80)) return state.SkipWithError("the read failed");
    state.SetIterationTime(r["value"][0].get<double>() / 1000.0);
    peak_ratio = std::max(peak_ratio, double(status_kb(t.p.program, "VmHWM:") - base) * 1024.0 / double(kMiB80));
  }
  state.counters["host_peak_over_size"] = peak_ratio;
  state.SetBytesProcessed(std::int64_t(state.iterations() * kMiB80));
}
BENCHMARK(BM_Download80MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
