// From a change on disk to the "p0-file-system-changed" event: one file (the 400 ms
// quiet window plus the time to apply it), and a burst of 10,000 files (one event,
// measured from the end of the burst).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/recording_app_handle.hpp"
#include "workspace/directory_watcher.hpp"
#include "workspace/workspace_commands.hpp"
#include "workspace/workspace_layout.hpp"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

struct Fixture {
  fs::path root;
  qv::RecordingAppHandle* app;
  std::shared_ptr<qv::workspace::DirectoryWatcher> watcher;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "qv-bench-watch-XXXXXX").string();
    const fs::path base = mkdtemp(tmpl.data());
    root = base / "ws";
    app = new qv::RecordingAppHandle(base / "data");  // outlives the watcher's threads
    auto ws = qv::workspace::create_workspace_layout(root);
    if (!ws) std::abort();
    auto w = qv::workspace::start_directory_watcher(*ws, qv::workspace::process_event_sink(*app));
    if (!w) std::abort();
    watcher = *w;
  }
  std::size_t events() const { return app->events().size(); }
  // Waits until an event beyond `seen` arrives; seconds waited.
  double wait_beyond(std::size_t seen, clock_type::time_point from) {
    while (events() <= seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::chrono::duration<double>(clock_type::now() - from).count();
  }
};

void BM_SingleFileToEvent(benchmark::State& state) {
  static Fixture f;
  int n = 0;
  for (auto _ : state) {
    const auto seen = f.events();
    const auto t0 = clock_type::now();
    std::ofstream(f.root / "教学" / ("single-" + std::to_string(n++) + ".txt")) << "x";
    state.SetIterationTime(f.wait_beyond(seen, t0));
  }
}
BENCHMARK(BM_SingleFileToEvent)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_BurstOf10000ToEvent(benchmark::State& state) {
  static Fixture f;
  int round = 0;
  for (auto _ : state) {
    const fs::path dir = f.root / "资源" / ("burst-" + std::to_string(round++));
    fs::create_directories(dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // let the folder's own event pass
    const auto seen = f.events();
    for (int i = 0; i < 10000; ++i) std::ofstream(dir / ("f" + std::to_string(i))) << "x";
    const auto end_of_burst = clock_type::now();
    state.SetIterationTime(f.wait_beyond(seen, end_of_burst));
  }
}
BENCHMARK(BM_BurstOf10000ToEvent)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
