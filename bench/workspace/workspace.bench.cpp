// The workspace engine against its peers, measured in the same run on a generated tree:
//   first index of 100,000 files in 1,000 folders  vs  find DIR -printf '%s %T@ %p\n'
//   rescan of the unchanged tree                   vs  the same find
//   verified copy of a 1 GiB file                  vs  cp followed by sync
// Each benchmark reports `ratio`: our time over the peer's time (for the copy, the
// peer's throughput over ours is the same number).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "workspace/copy_engine.hpp"
#include "workspace/file_records.hpp"
#include "workspace/rescan.hpp"
#include "workspace/workspace_layout.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path bench_dir() {
  static const fs::path dir = [] {
    const char* base = std::getenv("QV_BENCH_DIR");
    fs::path p = base ? fs::path(base) : fs::temp_directory_path() / "qv-bench-workspace";
    fs::create_directories(p);
    return fs::canonical(p);
  }();
  return dir;
}

// Runs a program with an argument vector (no shell), its output to /dev/null; seconds taken.
double run_program(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return seconds;
}

double find_seconds(const fs::path& dir) {
  return run_program({"find", dir.string(), "-printf", "%s %T@ %p\n"});
}

// 1,000 folders of 100 files each, generated once and moved into each fresh workspace.
fs::path generated_tree() {
  static const fs::path tree = [] {
    const fs::path t = bench_dir() / "generated";
    fs::remove_all(t);
    const std::string body(100, 'x');
    for (int d = 0; d < 1000; ++d) {
      const fs::path folder = t / ("folder-" + std::to_string(d));
      fs::create_directories(folder);
      for (int f = 0; f < 100; ++f) std::ofstream(folder / ("file-" + std::to_string(f) + ".docx")) << body;
    }
    return t;
  }();
  return tree;
}

struct TreeWorkspace {
  std::shared_ptr<qv::storage::OpenWorkspace> ws;
  fs::path tree;
};

// A new workspace whose "教学/generated" is the generated tree (taken from wherever it
// is); earlier workspaces are removed, so the run needs room for one database only.
TreeWorkspace fresh_workspace(int n, const fs::path& tree_now) {
  const fs::path parked = bench_dir() / "generated";
  if (tree_now != parked) fs::rename(tree_now, parked);
  for (const auto& e : fs::directory_iterator(bench_dir())) {
    if (e.path().filename().string().starts_with("Work-")) fs::remove_all(e.path());
  }
  const fs::path root = bench_dir() / ("Work-" + std::to_string(n));
  auto ws = qv::workspace::create_workspace_layout(root);
  if (!ws) std::abort();
  const fs::path tree = (*ws)->root / "教学" / "generated";
  fs::rename(parked, tree);
  return TreeWorkspace{std::move(*ws), tree};
}

fs::path g_tree_location;

void BM_FirstIndexVsFind(benchmark::State& state) {
  if (g_tree_location.empty()) g_tree_location = generated_tree();
  double ours = 0, peer = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TreeWorkspace t = fresh_workspace(n++, g_tree_location);
    g_tree_location = t.tree;
    find_seconds(t.tree);  // the same warm cache for both
    peer += find_seconds(t.tree);
    state.ResumeTiming();
    const auto start = Clock::now();
    if (!qv::workspace::index_directory_tree(*t.ws, t.tree, std::nullopt)) state.SkipWithError("index failed");
    ours += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["ratio"] = ours / peer;
  state.counters["goal"] = 5.0;
}
BENCHMARK(BM_FirstIndexVsFind)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RescanUnchangedVsFind(benchmark::State& state) {
  if (g_tree_location.empty()) g_tree_location = generated_tree();
  TreeWorkspace t = fresh_workspace(100, g_tree_location);
  g_tree_location = t.tree;
  if (!qv::workspace::rescan_workspace(*t.ws)) state.SkipWithError("rescan failed");
  double ours = 0, peer = 0;
  for (auto _ : state) {
    state.PauseTiming();
    peer += find_seconds(t.ws->root);
    state.ResumeTiming();
    const auto start = Clock::now();
    auto live = qv::workspace::rescan_workspace(*t.ws);
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    if (!live || live->size() < 100000) state.SkipWithError("rescan failed");
  }
  state.counters["ratio"] = ours / peer;
  state.counters["goal"] = 2.0;
}
BENCHMARK(BM_RescanUnchangedVsFind)->Iterations(3)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_VerifiedCopyVsCpSync(benchmark::State& state) {
  const fs::path dir = bench_dir() / "copy";
  fs::create_directories(dir);
  const fs::path source = dir / "source.bin";
  constexpr std::uintmax_t kSize = 1ull << 30;
  std::error_code ec;
  if (fs::file_size(source, ec) != kSize) {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uintmax_t written = 0; written < kSize; written += block.size() * 8) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  run_program({"sync"});
  const fs::path cp_target = dir / "cp.bin";
  const auto settle = [&] {
    std::error_code ignored;
    fs::remove(cp_target, ignored);
    run_program({"sync"});
  };
  // One unmeasured round first, so both start from the same warm source.
  run_program({"cp", source.string(), cp_target.string()});
  settle();
  std::vector<double> ours, peer;
  for (auto _ : state) {
    state.PauseTiming();
    const auto cp_start = Clock::now();
    run_program({"cp", source.string(), cp_target.string()});
    run_program({"sync"});
    peer.push_back(std::chrono::duration<double>(Clock::now() - cp_start).count());
    settle();
    state.ResumeTiming();
    const fs::path temp = qv::workspace::temp_path_in(dir);
    const auto start = Clock::now();
    if (!qv::workspace::copy_file_verified(source, temp, dir, {})) state.SkipWithError("copy failed");
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    state.PauseTiming();
    fs::remove(temp);
    run_program({"sync"});
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
  // Medians: the disk is shared, and one slow flush should not decide the ratio.
  state.counters["ratio"] = median(peer) / median(ours);  // our throughput over cp's
  state.counters["goal"] = 0.8;
}
BENCHMARK(BM_VerifiedCopyVsCpSync)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
