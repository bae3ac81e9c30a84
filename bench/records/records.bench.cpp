// Teaching records: the global search over 100,000 indexed records (a Latin term by the
// ranked full-text match, a Chinese term by the substring scan) and the task list of a
// workspace with 10,000 tasks, each through the command entry as the interface calls it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "core/clock.hpp"
#include "records/records_commands.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"
#include "storage/workspace_store.hpp"

namespace {

namespace fs = std::filesystem;

// 24 Latin and 20 Chinese words; of the terms the benchmarks search for, only homework is in these
// lists.
const char* const kLatin[] = {"lesson",  "review",  "homework", "exam",    "chapter", "reading", "grammar", "practice",
                              "report",  "meeting", "schedule", "project", "science", "history", "music",   "notes",
                              "parents", "sports",  "library",  "outline", "quiz",    "essay",   "poem",    "lab"};
const char* const kChinese[] = {"教学", "复习", "作业", "考试", "班会", "课件", "教研", "听课", "成绩", "家长",
                                "安排", "通知", "材料", "总结", "计划", "活动", "语文", "英语", "物理", "化学"};

// A workspace on a temporary folder behind its own command entry.
class BenchWorkspace {
 public:
  // Each instance owns a fresh mkdtemp folder with its own database, state, recording host and
  // command entry.
  BenchWorkspace() {
    static std::once_flag bound;
    // Command binding is process-wide, so it runs once however many workspaces are built.
    std::call_once(bound, [] { qv::records::bind_records_commands(); });
    std::string pattern = (fs::temp_directory_path() / "qv-bench-records-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    root_ = dir_ / "Quorvane Work";
    fs::create_directories(root_ / ".quorvane");
    auto db = qv::storage::open_workspace_database(root_);
    if (!db) throw std::runtime_error(db.error().message);
    auto record = qv::storage::activate_workspace(**db, root_.string());
    if (!record) throw std::runtime_error(record.error().message);
    // The activated record, root and database are bundled into one OpenWorkspace and installed
    // into a new AppState, which the recording host then manages.
    workspace_ = std::make_shared<qv::storage::OpenWorkspace>(qv::storage::OpenWorkspace{*record, root_, *db});
    state_ = std::make_shared<qv::app::AppState>();
    (void)qv::app::replace_workspace(*state_, workspace_);
    app_ = std::make_unique<qv::RecordingAppHandle>(dir_ / "appdata");
    app_->manage_state(state_);
    entry_ = std::make_unique<qv::commands::CommandEntry>(*app_, 1);
  }
  ~BenchWorkspace() {
    // Released in reverse order of construction before the folder is removed; errors from the
    // removal are ignored.
    entry_.reset();
    app_.reset();
    state_.reset();
    workspace_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  qv::storage::Database& db() { return *workspace_->database; }
  const fs::path& root() const { return root_; }
  // Returns only the answer text; callers check it for success themselves.
  std::string call(std::string_view name, const std::string& args) { return entry_->call(name, args).text; }

 private:
  fs::path dir_, root_;
  std::shared_ptr<qv::storage::OpenWorkspace> workspace_;
  std::shared_ptr<qv::app::AppState> state_;
  std::unique_ptr<qv::RecordingAppHandle> app_;
  std::unique_ptr<qv::commands::CommandEntry> entry_;
};

// Joins count words drawn by rng() % N, with sep between them; the Chinese words use an empty
// separator.
template <std::size_t N>
std::string pick_words(std::mt19937& rng, const char* const (&words)[N], int count, const char* sep) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += sep;
    out += words[rng() % N];
  }
  return out;
}

// Fills the workspace through the tables' own triggers: 40,000 tasks, 30,000
// notifications, 20,000 files and 10,000 meeting records, each with Latin and Chinese
// text. "photosynthesis" and "光合作用" occur in about one record in a hundred, of every
// kind; "homework" in about a quarter of all records; "叶绿体" in none.
void fill_search_workspace(BenchWorkspace& ws) {
  std::mt19937 rng(2024);
  // One locked connection carries the whole fill.
  auto c = ws.db().lock();
  if (!c) throw std::runtime_error(c.error().message);
  const std::string now = qv::now_timestamp();
  // The id of the workspace the constructor activated; the file records are attached to it.
  const std::string workspace_id =
      *c->query_one("SELECT id FROM workspaces WHERE is_active=1", [](qv::storage::Row& r) { return r.text(0); });
  // Six Latin words and four Chinese ones; every 97th index also gets both probe terms.
  auto text_for = [&](int i) {
    std::string t = pick_words(rng, kLatin, 6, " ") + " " + pick_words(rng, kChinese, 4, "");
    // 97 and 10 share no factor, so the 1,031 indices 0, 97, ... 99,910 fall on every residue of
    // ten and thus on every record kind.
    if (i % 97 == 0) t += " photosynthesis 光合作用";
    return t;
  };
  // All 100,000 inserts share one transaction, and the first failure returns its error from it.
  auto done = c->transaction([&](qv::storage::Connection& tx) -> qv::Status {
    for (int i = 0; i < 100000; ++i) {
      const std::string id = qv::new_id();
      const std::string title = pick_words(rng, kLatin, 2, " ") + " " + pick_words(rng, kChinese, 2, "");
      const std::string body = text_for(i);
      qv::Result<std::int64_t> r;
      // i % 10 picks the kind: 0 to 3 tasks, 4 to 6 notifications, 7 and 8 files, 9 meeting
      // records, giving 40,000, 30,000, 20,000 and 10,000.
      if (i % 10 < 4) {
        r = tx.run(
            "INSERT INTO tasks(id, content, description, status, created_at, updated_at) "
            "VALUES(?1, ?2, ?3, 'pending', ?4, ?4)",
            id, title, body, now);
      } else if (i % 10 < 7) {
        r = tx.run(
            "INSERT INTO notifications(id, title, type, category, body, saved_at, created_at, updated_at, status) "
            "VALUES(?1, ?2, 'normal', 'normal', ?3, ?4, ?4, ?4, 'active')",
            id, title, body, now);
      } else if (i % 10 < 9) {
        const std::string name = title + ".docx";
        // Titles repeat among so few words, so the index is appended to keep every absolute path
        // distinct.
        const std::string path = (ws.root() / name).string() + std::to_string(i);
        r = tx.run(
            "INSERT INTO file_records(id, source_type, workspace_id, absolute_path, relative_path, file_name, "
            "owner_type, status, created_at, updated_at) VALUES(?1, 'workspace', ?2, ?3, ?4, ?5, 'none', "
            "'active', ?6, ?6)",
            id, workspace_id, path, name, (i % 97 == 0 ? "photosynthesis 光合作用 " : "") + name, now);
      } else {
        r = tx.run(
            "INSERT INTO meeting_research_records(id, record_type, title, content, created_at, updated_at) "
            "VALUES(?1, 'meeting', ?2, ?3, ?4, ?4)",
            id, title, body, now);
      }
      if (!r) return qv::fail(r.error());
    }
    return {};
  });
  if (!done) throw std::runtime_error(done.error().message);
}

BenchWorkspace& search_workspace() {
  // Built and filled once on first use, outside any timed loop, and shared by the search and
  // task-status benchmarks.
  static BenchWorkspace* ws = [] {
    auto* w = new BenchWorkspace();
    fill_search_workspace(*w);
    return w;
  }();
  return *ws;
}

BenchWorkspace& task_workspace() {
  static BenchWorkspace* ws = [] {
    auto* w = new BenchWorkspace();
    // 10,000 pending tasks, all due at the same instant, every third one a material submission.
    std::mt19937 rng(10);
    auto c = w->db().lock();
    if (!c) throw std::runtime_error(c.error().message);
    auto done = c->transaction([&](qv::storage::Connection& tx) -> qv::Status {
      for (int i = 0; i < 10000; ++i) {
        char created[32];
        // Creation times vary by month, day, minute and second: i = 61 gives month 2, day 6,
        // minute 1, second 1.
        std::snprintf(created, sizeof created, "2024-%02d-%02dT08:%02d:%02d.000Z", 1 + i % 12, 1 + i % 28, i % 60,
                      (i / 60) % 60);
        auto r = tx.run(
            "INSERT INTO tasks(id, content, description, status, due_at, is_material_submission, "
            "created_at, updated_at) VALUES(?1, ?2, ?3, 'pending', ?4, ?5, ?6, ?6)",
            qv::new_id(), pick_words(rng, kChinese, 4, ""), pick_words(rng, kLatin, 8, " "),
            std::string("2024-12-31T16:00:00.000Z"), i % 3 == 0, std::string(created));
        if (!r) return qv::fail(r.error());
      }
      return {};
    });
    if (!done) throw std::runtime_error(done.error().message);
    return w;
  }();
  return *ws;
}

void run_search(benchmark::State& state, const std::string& query) {
  BenchWorkspace& ws = search_workspace();
  // The query is pasted into the JSON unescaped, so it must hold no quote or backslash; every
  // search passes a null entityType and a limit of 80.
  const std::string args = R"({"query":")" + query + R"(","entityType":null,"limit":80})";
  std::size_t bytes = 0, hits = 0;
  for (auto _ : state) {
    std::string reply = ws.call("search_global", args);
    // A reply that does not start with the ok prefix ends the run, with the reply as its error
    // text.
    if (reply.rfind(R"({"ok":true)", 0) != 0) {
      state.SkipWithError(reply.c_str());
      break;
    }
    bytes = reply.size();
    hits = 0;
    // Counts occurrences of the entityType key in the reply as hits; bytes and hits keep the last
    // iteration's values.
    for (auto at = reply.find("\"entityType\""); at != std::string::npos; at = reply.find("\"entityType\"", at + 1)) {
      ++hits;
    }
    benchmark::DoNotOptimize(reply);
  }
  state.counters["replyBytes"] = static_cast<double>(bytes);
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_SearchLatinTerm(benchmark::State& state) { run_search(state, "photosynthesis"); }
void BM_SearchLatinCommonTerm(benchmark::State& state) { run_search(state, "homework"); }
void BM_SearchCjkSubstring(benchmark::State& state) { run_search(state, "光合作用"); }
void BM_SearchCjkAbsent(benchmark::State& state) { run_search(state, "叶绿体"); }

// A write in the big workspace: the schema's triggers rewrite the task's index entry.
void BM_TaskCompleteWithLargeIndex(benchmark::State& state) {
  BenchWorkspace& ws = search_workspace();
  // One probe task is created before the loop in the 100,000-record workspace, so its index entry
  // sits in a large index.
  const std::string reply = ws.call("task_create", R"({"content":"probe","isMaterialSubmission":false})");
  // Takes the 36 characters after the first "id":" in the reply as the task id.
  const std::string id = reply.substr(reply.find(R"("id":")") + 6, 36);
  bool done = false;
  for (auto _ : state) {
    // The status alternates, starting with completed, so every call changes the stored task.
    done = !done;
    std::string r = ws.call("task_set_status", R"({"id":")" + id + R"(","status":")" + (done ? "completed" : "pending") +
                                                   R"("})");
    benchmark::DoNotOptimize(r);
  }
}

void BM_TaskList10000(benchmark::State& state) {
  BenchWorkspace& ws = task_workspace();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // All 10,000 inserted tasks are pending, so this filter matches every one of them.
    std::string reply = ws.call("task_list", R"({"status":"pending"})");
    bytes = reply.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["replyBytes"] = static_cast<double>(bytes);
}

}  // namespace

// Nine repetitions, reporting only their aggregates.
BENCHMARK(BM_SearchLatinTerm)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_SearchLatinCommonTerm)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_SearchCjkSubstring)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_SearchCjkAbsent)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
// Only three repetitions for the write case.
BENCHMARK(BM_TaskCompleteWithLargeIndex)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_TaskList10000)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
