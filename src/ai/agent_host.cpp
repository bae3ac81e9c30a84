/*
 * Finds the agent host script and the Python interpreter from the running program's folder and
 * reports whether the pair can be used. executable_directory reads the test override under a
 * mutex, or else the /proc/self/exe link, and feeds both locate functions. Each of those first
 * calls relocate_agent_folders, so staged folders are in place before any lookup.
 * agent_host_status combines the module check, both lookups and a child process that tries the
 * import.
 */
#include "ai/agent_host.hpp"

#include <cstdlib>
#include <mutex>

#include "ai/agent_host_process.hpp"
#include "ai/ai_module_state.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace qv::ai {

namespace fs = std::filesystem;

namespace {

// Guarded by override_mutex. override_set is true exactly when directory_override holds a folder,
// so passing nullopt returns to reading /proc/self/exe.
std::mutex override_mutex;
std::optional<fs::path> directory_override;
bool override_set = false;

// Unset gives nullopt, while a variable set to an empty value gives an empty string, which callers
// still treat as set.
std::optional<std::string> environment_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// The error_code overload makes an unreadable path count as "not a file" instead of throwing; the
// same holds for is_folder below.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The three places the runtime module's folders may lie in.
std::vector<fs::path> bases_of(const fs::path& root) { return {root, root / "resources", root / "_up_"}; }

std::string path_text(const fs::path& p) { return text::lossy_utf8(p.native()); }

}  // namespace

std::optional<fs::path> executable_directory() {
  {
    // The lock is held only while the override is read, not during the link lookup.
    std::lock_guard lock(override_mutex);
    if (override_set) return directory_override;
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

void set_executable_directory_override(std::optional<fs::path> dir) {
  std::lock_guard lock(override_mutex);
  override_set = dir.has_value();
  directory_override = std::move(dir);
}

// Folders that are not links are copied by recursion. Every other entry goes through copy_file
// with overwrite_existing, so a file already at the target is replaced.
std::expected<void, std::error_code> copy_directory_tree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(ec);
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    const bool folder = it->is_directory(ec) && !it->is_symlink(ec);
    if (ec) return std::unexpected(ec);
    if (folder) {
      if (auto r = copy_directory_tree(from, to); !r) return r;
      continue;
    }
    fs::create_directories(to.parent_path(), ec);
    if (ec) return std::unexpected(ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ec);
  }
  // Catches an error from the increment that also ended the loop, which the check at the top of
  // the loop never sees.
  if (ec) return std::unexpected(ec);
  return {};
}

void relocate_agent_folders() {
  const auto exe_dir = executable_directory();
  if (!exe_dir) return;
  const fs::path staging = *exe_dir / "_up_";
  if (!is_folder(staging)) return;
  for (const char* name : {"agent-host", "agent-runtime"}) {
    const fs::path source = staging / name;
    const fs::path target = *exe_dir / name;
    if (!is_folder(source)) continue;
    std::error_code ec;
    const auto target_status = fs::symlink_status(target, ec);
    // A target that is missing, or whose status cannot be read, receives the staged folder by
    // rename. If the rename fails, the folder is copied and the staged original stays in "_up_",
    // which then keeps "_up_" from being removed.
    if (ec || target_status.type() == fs::file_type::not_found) {
      std::error_code rename_ec;
      fs::rename(source, target, rename_ec);
      if (rename_ec) (void)copy_directory_tree(source, target);
    } else {
      std::error_code remove_ec;
      fs::remove_all(source, remove_ec);
    }
  }
  std::error_code ec;
  fs::directory_iterator it(staging, ec);
  // "_up_" is removed only when nothing is left in it.
  if (!ec && it == fs::directory_iterator()) fs::remove(staging, ec);
}

std::optional<fs::path> find_runtime_python(const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    const fs::path candidate = folder / "python.exe";
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<fs::path> locate_agent_host_script() {
  relocate_agent_folders();
  if (auto v = environment_value("QUORVANE_AGENT_HOST")) return fs::path(*v);
  const auto exe_dir = executable_directory();
  if (!exe_dir) return fail(app_error("AI_AGENT_SETUP_REQUIRED", "无法定位应用程序目录。", false));
  const auto bases = bases_of(*exe_dir);
  for (const auto& base : bases) {
    const fs::path candidate = base / "agent-host" / "agent_host.py";
    if (is_file(candidate)) return candidate;
  }
  // With no script found, the first place's path is still returned so callers have a path to
  // report; agent_host_status tests it with is_file.
  return bases.front() / "agent-host" / "agent_host.py";
}

fs::path locate_agent_python() {
  relocate_agent_folders();
  if (auto v = environment_value("QUORVANE_AGENT_PYTHON")) return fs::path(*v);
  if (const auto exe_dir = executable_directory()) {
    std::vector<fs::path> runtimes;
    for (const auto& base : bases_of(*exe_dir)) runtimes.push_back(base / "agent-runtime");
    if (auto found = find_runtime_python(runtimes)) return *found;
  }
  // The bare name is resolved when it is started, through the program search path used by
  // posix_spawnp in run_child_process.
  return fs::path("python");
}

AiAgentStatus agent_host_status() {
  AiAgentStatus status;
  // Without the runtime module, every other field stays at its default: both flags false and an
  // empty pythonCommand.
  if (!ai_module_files_present()) {
    status.message = "未安装 AI 运行库。";
    return status;
  }
  relocate_agent_folders();
  if (auto script = locate_agent_host_script()) status.script_available = is_file(*script);
  const fs::path python = locate_agent_python();
  // Runs the interpreter with "-c import qwen_agent", no extra environment and empty input; only a
  // started child that exits with 0 counts as available.
  auto probe = run_child_process(python.native(), {"-c", "import qwen_agent"}, {}, "");
  status.qwen_agent_available = probe && probe->exit_code == 0;
  // A missing script decides the message whatever the import probe found.
  if (!status.script_available) {
    status.message = "未找到 Agent Host 脚本。";
  } else if (status.qwen_agent_available) {
    status.message = "Qwen-Agent 本地执行层已就绪。";
  } else {
    status.message = "已找到 Agent Host，但当前 Python 环境尚未安装 qwen-agent。";
  }
  status.python_command = path_text(python);
  return status;
}

void write_agent_status(std::string& out, const AiAgentStatus& s) {
  json::ObjectWriter w(out);
  w.boolean("scriptAvailable", s.script_available)
      .str("pythonCommand", s.python_command)
      .boolean("qwenAgentAvailable", s.qwen_agent_available)
      .str("message", s.message);
  w.end();
}

}  // namespace qv::ai
