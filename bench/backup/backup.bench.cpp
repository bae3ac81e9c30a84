// Backup of a generated 1 GiB workspace against `zip -r -6` of the same tree, and the
// restore's unpack-and-check of that backup against `unzip -t` of the same archive.
// Each case runs ours and the peer in the same iteration and reports both throughputs
// and their ratio (ours / peer; the goal is at least 0.8).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/backup.hpp"
#include "storage/open_workspace.hpp"
#include "storage/restore.hpp"
#include "storage/restore_swap.hpp"
#include "storage/workspace_store.hpp"

// The spawned tools get this process's environment, so posix_spawnp can find zip and unzip through
// its PATH.
extern char** environ;

namespace fs = std::filesystem;
using namespace qv;

namespace {

using Clock = std::chrono::steady_clock;

// Unwraps a Result or throws with its error code and message, so a failing setup or backup stops
// the run instead of being timed.
template <class T>
T must(Result<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().code + " " + r.error().message);
  return std::move(*r);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a program with an argument vector in `dir`; its wall time in seconds.
double run_timed(const std::vector<std::string>& argv, const fs::path& dir) {
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers, and the strings stay owned by argv for the whole spawn.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes into dir before the program runs, so relative arguments such as "." name
  // paths inside dir; this is a non-portable extension to posix_spawn.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = seconds_since(start);
  posix_spawn_file_actions_destroy(&actions);
  // A nonzero exit code or a death by signal throws, so a failed peer run never yields a
  // throughput.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  return took;
}

// Words for text-like files: ASCII and Chinese, so they deflate like real documents.
const std::vector<std::string>& words() {
  static const std::vector<std::string> w = {
      "教学", "计划", "第一单元", "课堂", "练习", "作业", "考试", "成绩", "班级", "学生", "家长会", "总结",
      "lesson", "plan", "unit", "exercise", "homework", "chapter", "review", "the", "and", "of", "2026",
      "语文", "数学", "英语", "科学", "阅读", "写作", "复习", "评价", "活动", "安排", "通知", "会议"};
  return w;
}

// A 64-bit xorshift generator: the same seed gives the same tree on every run, and a zero state
// would stay zero forever.
struct Rng {
  std::uint64_t x;
  std::uint64_t next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

// Builds the whole file in memory first: text gets random words, each followed by a newline about
// one time in nine and a space otherwise; other files get raw random 64-bit values.
void write_generated(const fs::path& path, std::size_t size, bool text, Rng& rng) {
  std::string data;
  // The loops can overshoot size by one word and separator or by one 8-byte value, and resize
  // below trims that back.
  data.reserve(size + 64);
  if (text) {
    const auto& w = words();
    while (data.size() < size) {
      data += w[rng.next() % w.size()];
      data.push_back(rng.next() % 9 == 0 ? '\n' : ' ');
    }
  } else {
    while (data.size() < size) {
      const std::uint64_t v = rng.next();
      data.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
  }
  data.resize(size);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Holds the generated tree under root, an output folder beside it, and the opened, activated
// workspace database; bytes is the tree's total size and archive the latest backup's path.
struct Fixture {
  fs::path base;
  fs::path root;
  fs::path out;
  std::shared_ptr<storage::Database> db;
  std::uint64_t bytes = 0;
  std::string archive;

  Fixture() {
    const char* dir = std::getenv("QV_BENCH_DIR");
    base = dir ? fs::path(dir) : fs::temp_directory_path() / "qv-bench-backup";
    root = base / "Quorvane Work";
    out = base / "out";
    fs::remove_all(root);
    fs::create_directories(root / ".quorvane" / "temp");
    fs::create_directories(out);
    // About 1 GiB in nested folders: three files in five deflate well, the rest not at
    // all (pictures, packed Office files), sizes from 16 KiB to 12 MiB.
    Rng rng{0x5EEDull};
    const std::uint64_t goal = 1ull << 30;
    for (int n = 0; bytes < goal; ++n) {
      // Folders cycle through six first-level and 37 second-level names; files whose n is
      // divisible by 3 go to one subfolder, the other two in three to the second.
      const fs::path folder = root / ("年级" + std::to_string(n % 6 + 1)) / ("班级" + std::to_string(n % 37)) /
                              (n % 3 ? "资料" : "作业");
      // Sizes run from 16 KiB to just under 12 MiB plus 16 KiB, capped at one byte past the
      // remaining goal, so the total ends at the goal or one byte over; with 100 bytes left, the
      // file gets 101 bytes and ends the loop.
      const std::size_t size = std::min<std::uint64_t>(16384 + rng.next() % (12u << 20), goal - bytes + 1);
      const bool text = n % 5 < 3;
      write_generated(folder / ("文件" + std::to_string(n) + (text ? ".txt" : ".bin")), size, text, rng);
      bytes += size;
    }
    fs::create_directories(root / ".quorvane");
    db = must(storage::open_workspace_database(root), "open");
    must(storage::activate_workspace(*db, root.string()), "activate");
  }
};

// A function-local static, so the 1 GiB tree is generated once, by the first benchmark that needs
// it, and both cases share it.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BackupVsZip(benchmark::State& state) {
  Fixture& f = fixture();
  double ours = 0, peer = 0;
  for (auto _ : state) {
    // A fresh output folder each iteration, so neither our backup nor peer.zip builds on the
    // previous iteration's files.
    fs::remove_all(f.out);
    fs::create_directories(f.out);
    const auto start = Clock::now();
    auto record = must(storage::create_backup(f.root, *f.db, f.out, "manual"), "backup");
    ours += seconds_since(start);
    f.archive = record.file_path;
    // zip runs inside the root on "." and skips .quorvane, writing outside the tree so the archive
    // never includes itself.
    peer += run_timed({"zip", "-r", "-6", "-q", (f.out / "peer.zip").string(), ".", "-x", ".quorvane/*"}, f.root);
  }
  // The workspace size in MiB times the iteration count; ours and peer hold summed seconds, so
  // each quotient is an average throughput.
  const double mb = static_cast<double>(f.bytes) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["ours_MBps"] = mb / ours;
  state.counters["zip_MBps"] = mb / peer;
  // Both throughputs share mb, so this equals ours_MBps / zip_MBps: 10 s for ours against 8 s for
  // zip gives 0.8.
  state.counters["ratio"] = peer / ours;
}

void BM_ValidationVsUnzipT(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.archive.empty()) f.archive = must(storage::create_backup(f.root, *f.db, f.out, "manual"), "backup").file_path;
  double ours = 0, peer = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto staged = must(storage::stage_backup_archive(f.root, f.archive), "validate");
    ours += seconds_since(start);
    // The staged tree is removed outside the timed span, so each iteration unpacks into an empty
    // place.
    storage::remove_tree_nofollow(staged.staging);
    peer += run_timed({"unzip", "-tqq", f.archive}, f.root);
  }
  const double mb = static_cast<double>(fs::file_size(f.archive)) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["ours_MBps"] = mb / ours;
  state.counters["unzip_MBps"] = mb / peer;
  state.counters["ratio"] = peer / ours;
}

// Real time, because most of the work is I/O and child processes that this thread's CPU time would
// miss.
BENCHMARK(BM_BackupVsZip)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ValidationVsUnzipT)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
