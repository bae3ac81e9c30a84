// Reminder claims against a full table, and settings writes of a large document, each
// through the command entry as the interface calls them. Every case reports the median
// and the 95th percentile of its calls in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"
#include "storage/storage_commands.hpp"
#include "storage/workspace_store.hpp"

namespace fs = std::filesystem;
using namespace qv;

namespace {

using Clock = std::chrono::steady_clock;

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "qv-bench-storage-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

template <class T>
T must(Result<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().code + " " + r.error().message);
  return std::move(*r);
}

// A workspace folder with its migrated database, managed by a recording host.
struct Workspace {
  fs::path home = make_temp_dir();
  RecordingAppHandle app{home / "data"};
  std::shared_ptr<storage::OpenWorkspace> open = std::make_shared<storage::OpenWorkspace>();
  std::unique_ptr<commands::CommandEntry> entry;

  Workspace() {
    static const bool bound = (storage::bind_storage_commands(), true);
    (void)bound;
    const fs::path root = home / "Quorvane Work";
    fs::create_directories(storage::workspace_data_dir(root));
    open->root = fs::canonical(root);
    open->database = must(storage::open_workspace_database(open->root), "open");
    open->record = must(storage::activate_workspace(*open->database, open->root.native()), "activate");
    auto state = std::make_shared<app::AppState>(home / "data" / "workspace-locator.json");
    state->workspace = open;
    app.manage_state(state);
    entry = std::make_unique<commands::CommandEntry>(app, 1);
  }
  ~Workspace() {
    entry.reset();
    open.reset();
    app.manage_state(nullptr);
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  void exec(const std::string& sql) {
    auto c = must(open->database->lock(), "lock");
    if (auto r = c.exec(sql); !r) throw std::runtime_error(r.error().code);
  }
  std::string call(const std::string& name, std::string args) {
    auto answer = entry->call(name, std::move(args));
    if (!answer.resolved || !answer.text.starts_with("{\"ok\":true")) {
      throw std::runtime_error(name + ": " + answer.text.substr(0, 300));
    }
    return answer.text;
  }
};

void report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

template <class Fn>
double timed_ms(Fn&& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// 10,000 scheduled reminders for distinct tasks, all in the future; `due` of them are
// put back into the past before every claim (outside the timing).
void BM_ReminderClaimDue(benchmark::State& state) {
  const int due = static_cast<int>(state.range(0));
  Workspace ws;
  ws.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10000) "
      "INSERT INTO reminders(id,target_type,target_id,scheduled_at,state,created_at,updated_at) "
      "SELECT printf('r%05d',i),'task',printf('t%05d',i),"
      "printf('2999-%02d-%02dT08:00:00.000Z',1+i%12,1+i%28),'scheduled',"
      "'2024-01-01T00:00:00.000Z','2024-01-01T00:00:00.000Z' FROM n");
  const std::string rearm = "UPDATE reminders SET state='scheduled',scheduled_at='2020-01-01T00:00:00.000Z' "
                            "WHERE id<=printf('r%05d'," + std::to_string(due) + ")";
  std::vector<double> ms;
  for (auto _ : state) {
    if (due > 0) {
      state.PauseTiming();
      ws.exec(rearm);
      state.ResumeTiming();
    }
    const double t = timed_ms([&] { benchmark::DoNotOptimize(ws.call("reminder_claim_due", "{}")); });
    ms.push_back(t);
  }
  report(state, ms);
  state.counters["scheduled"] = 10000;
  state.counters["due_per_claim"] = due;
}
BENCHMARK(BM_ReminderClaimDue)->Arg(0)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(200);

// A free-form document of about 1 MiB: a list of records as the interface's workspace
// documents hold them.
std::string one_mib_document() {
  Json students = Json::array();
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) {
    students.push_back({{"id", new_id()},
                        {"name", "学生" + std::to_string(i)},
                        {"scores", {88.5, 92, 79.25}},
                        {"note", "课堂表现良好，作业按时完成。"},
                        {"present", i % 3 != 0}});
    if (i % 256 == 255) text = json::free_text(Json{{"students", students}});
  }
  return json::free_text(Json{{"students", students}});
}

// setting_set of the document through the command entry: argument decoding, the upsert
// (one transaction, committed with fsync of the log), the read-back and the reply.
void BM_SettingSet1MiB(benchmark::State& state) {
  Workspace ws;
  const std::string doc = one_mib_document();
  const std::string args = R"({"key":"homeroom.workspace.v1","value":)" + doc + "}";
  std::vector<double> ms;
  for (auto _ : state) {
    const double t = timed_ms([&] { benchmark::DoNotOptimize(ws.call("setting_set", args)); });
    ms.push_back(t);
  }
  report(state, ms);
  state.counters["document_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_SettingSet1MiB)->Unit(benchmark::kMillisecond)->Iterations(40);

// The upsert alone, as save_setting runs it: one transaction on the workspace's
// connection. With synchronous FULL (the program's setting) the commit waits for the
// fsync of the log; with OFF it does not, so the difference is the fsync.
void BM_SettingUpsertTransaction1MiB(benchmark::State& state) {
  const bool synced = state.range(0) == 1;
  Workspace ws;
  if (!synced) ws.exec("PRAGMA synchronous=OFF");
  const std::string doc = one_mib_document();
  std::vector<double> ms;
  for (auto _ : state) {
    auto c = must(ws.open->database->lock(), "lock");
    const double t = timed_ms([&] {
      auto r = c.run(
          "INSERT INTO app_settings(key,value_json,updated_at) VALUES(?1,?2,?3) "
          "ON CONFLICT(key) DO UPDATE SET value_json=excluded.value_json,updated_at=excluded.updated_at",
          "homeroom.workspace.v1", doc, now_timestamp());
      if (!r) throw std::runtime_error(r.error().code);
    });
    ms.push_back(t);
  }
  report(state, ms);
  state.SetLabel(synced ? "synchronous=FULL (commit with fsync)" : "synchronous=OFF (no fsync)");
}
BENCHMARK(BM_SettingUpsertTransaction1MiB)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
