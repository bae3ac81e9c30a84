/*
 * Keeps the AI module's state entirely on disk: each call rereads the preference from the given
 * folder and probes the install root for runtime files, so nothing carries over between calls. The
 * enable, install-choice and uninstall operations all start from prepared, which reloads the
 * stored preference, marks it decided and stamps a fresh time. They finish in save_and_report,
 * which writes both files and recomputes the status from disk. Each file is replaced through a
 * temporary sibling and a rename. Start-up housekeeping and uninstall delete runtime folders found
 * under the three base folders.
 */
#include "ai/ai_module_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>

#include "ai/agent_host.hpp"
#include "commands/app_handle.hpp"
#include "core/fd_io.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace qv::ai {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPreferenceFile = "ai-module.json";
constexpr const char* kChoiceFile = "ai-install-choice.txt";
// Searched in this order; the empty entry stands for the install root itself, as handled by
// base_folder.
constexpr std::array<const char*, 3> kBaseFolders = {"", "resources", "_up_"};

constexpr const char* kMsgEnabled = "AI 模块已安装并启用。";
constexpr const char* kMsgNotInstalled = "本机未安装 AI 运行库。点击「安装并启动 AI 助手」可立即下载安装。";
constexpr const char* kMsgIncomplete = "AI 运行库尚未安装完成，请点击「安装并启动 AI 助手」重新安装。";
constexpr const char* kMsgSwitchedOff = "AI 入口已关闭。运行库仍在本机，可随时重新打开。";

// An empty base returns the root unchanged, because appending an empty path with / would add a
// trailing separator.
fs::path base_folder(const fs::path& root, const char* base) { return *base ? root / base : root; }

// The error_code overload never throws; an inaccessible path reads as not a file. Links are
// followed.
bool is_plain_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// symlink_status does not follow links, so a dangling link still counts as present and is handed
// to removal.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// The fields the preference knows must be of their type; a key sent twice makes the
// whole file unreadable, like any other malformed content.
std::optional<AiModulePreference> parse_preference(const std::string& text) {
  // Only top-level keys are tracked (depth 1), and only the five known names; unknown keys and
  // nested keys of the same names may repeat freely.
  std::set<std::string> seen;
  bool duplicate = false;
  const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (key == "schemaVersion" || key == "enabled" || key == "decided" || key == "removeFiles" ||
          key == "updatedAt") {
        if (!seen.insert(key).second) duplicate = true;
      }
    }
    return true;
  };
  // With exceptions off, malformed text yields a discarded value instead of throwing; the callback
  // always returns true, so nothing is dropped.
  Json doc = Json::parse(text, watch, /*allow_exceptions=*/false);
  if (doc.is_discarded() || duplicate || !doc.is_object()) return std::nullopt;
  AiModulePreference p;
  const auto version = doc.find("schemaVersion");
  const auto enabled = doc.find("enabled");
  const auto decided = doc.find("decided");
  // The three required fields must exist with exact types; a float such as 1.0 for schemaVersion
  // rejects the file. The version's value itself is not checked.
  if (version == doc.end() || !version->is_number_integer()) return std::nullopt;
  if (enabled == doc.end() || !enabled->is_boolean()) return std::nullopt;
  if (decided == doc.end() || !decided->is_boolean()) return std::nullopt;
  // nlohmann stores positive integers as unsigned, so both storage forms are read through their
  // own type before landing in int64.
  p.schema_version = version->is_number_unsigned() ? static_cast<std::int64_t>(version->get<std::uint64_t>())
                                                   : version->get<std::int64_t>();
  p.enabled = enabled->get<bool>();
  p.decided = decided->get<bool>();
  // Optional fields keep their defaults when absent, but a present field of the wrong type rejects
  // the whole file.
  if (const auto remove = doc.find("removeFiles"); remove != doc.end()) {
    if (!remove->is_boolean()) return std::nullopt;
    p.remove_files = remove->get<bool>();
  }
  if (const auto at = doc.find("updatedAt"); at != doc.end()) {
    if (!at->is_string()) return std::nullopt;
    p.updated_at = at->get<std::string>();
  }
  return p;
}

// Replaces `target` through a sibling temporary file, so a failed write never leaves
// a truncated choice behind. Returns the errno of the failed step.
int replace_file(const fs::path& target, std::string_view content) {
  fs::path tmp = target;
  tmp += ".tmp";
  // O_TRUNC discards a temporary left by an earlier failed run; O_NOFOLLOW refuses to open through
  // a link at the temporary path.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  int err = write_all(fd, content);
  // fsync runs before the rename, so the new name only ever points at content already flushed.
  if (!err && ::fsync(fd) != 0) err = errno;
  // close is always attempted, but its errno is kept only when no earlier step failed, so the
  // first failure is what is returned.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && std::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  // The rename is the last step, so on any failure the target is untouched and only the temporary
  // is removed.
  if (err) ::unlink(tmp.c_str());
  return err;
}

AppError save_failed(std::string_view message, int err) {
  return app_error_from_io("AI_MODULE_SAVE_FAILED", message, IoError::from_errno(err), true);
}

// Starts from the stored preference (or the default when unreadable), so fields the caller does
// not set, such as remove_files when disabling, keep their saved values.
AiModulePreference prepared(const fs::path& folder) {
  AiModulePreference p = load_ai_module_preference(folder);
  p.schema_version = 1;
  p.decided = true;
  p.updated_at = module_timestamp_now();
  return p;
}

// The returned status is recomputed from disk after saving, not derived from p.
Result<AiModuleStatus> save_and_report(const fs::path& folder, const AiModulePreference& p) {
  if (auto saved = save_ai_module_preference(folder, p); !saved) return fail(saved.error());
  return compute_ai_module_status(folder);
}

}  // namespace

// The variable must be non-empty and valid UTF-8; otherwise the executable's folder is used, which
// may itself be absent.
std::optional<fs::path> ai_install_root() {
  if (const char* value = std::getenv("QUORVANE_INSTALL_ROOT"); value && *value && text::is_valid_utf8(value))
    return fs::path(value);
  return executable_directory();
}

std::optional<fs::path> find_runtime_python() {
  const auto root = ai_install_root();
  if (!root) return std::nullopt;
  for (const char* base : kBaseFolders) {
    fs::path candidate = base_folder(*root, base) / "agent-runtime" / "python.exe";
    if (is_plain_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// The interpreter and the host script are searched independently, so they may be found under
// different base folders.
bool ai_module_files_present() {
  const auto root = ai_install_root();
  if (!root || !find_runtime_python()) return false;
  for (const char* base : kBaseFolders) {
    if (is_plain_file(base_folder(*root, base) / "agent-host" / "agent_host.py")) return true;
  }
  return false;
}

Result<fs::path> ai_module_directory(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) {
    return fail(set_error_details(app_error("AI_MODULE_PATH", "无法定位应用配置目录。", false),
                                  Json{{"cause", dir.error().message}}));
  }
  return *dir;
}

// A missing file, a read error and unparsable content all give the default: undecided and
// disabled.
AiModulePreference load_ai_module_preference(const fs::path& folder) {
  std::ifstream in(folder / kPreferenceFile, std::ios::binary);
  if (!in) return AiModulePreference{};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return AiModulePreference{};
  return parse_preference(text).value_or(AiModulePreference{});
}

// All five fields are always written in fixed order, so reading the text back sees each known key
// once.
std::string ai_module_preference_text(const AiModulePreference& p) {
  std::string out = "{\n  \"schemaVersion\": ";
  json::append_i64(out, p.schema_version);
  out += ",\n  \"enabled\": ";
  json::append_bool(out, p.enabled);
  out += ",\n  \"decided\": ";
  json::append_bool(out, p.decided);
  out += ",\n  \"removeFiles\": ";
  json::append_bool(out, p.remove_files);
  out += ",\n  \"updatedAt\": ";
  json::append_string(out, p.updated_at);
  out += "\n}";
  return out;
}

// Steps run in order: folder, preference, choice. A failed choice write is reported after the
// preference has already been replaced.
Status save_ai_module_preference(const fs::path& folder, const AiModulePreference& p) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return fail(app_error_from_io("AI_MODULE_SAVE_FAILED", "无法保存 AI 模块偏好。", IoError::from_error_code(ec), true));
  }
  if (const int err = replace_file(folder / kPreferenceFile, ai_module_preference_text(p)))
    return fail(save_failed("无法写入 AI 模块偏好。", err));
  if (const int err = replace_file(folder / kChoiceFile, p.remove_files ? "skip" : "install"))
    return fail(save_failed("无法写入 AI 安装选择。", err));
  return {};
}

// Example: undecided, files present gives enabled = true && (true || …) = true and decided = false
// || true = true. Undecided with no files gives both false.
AiModuleStatus compute_ai_module_status(const fs::path& folder) {
  const AiModulePreference p = load_ai_module_preference(folder);
  const bool files = ai_module_files_present();
  AiModuleStatus s;
  s.enabled = files && (!p.decided || p.enabled);
  s.decided = p.decided || files;
  s.files_present = files;
  // Needs only the interpreter, not the host script, and reports the fixed constant rather than a
  // measured size.
  s.runtime_bytes = find_runtime_python() ? kAiRuntimeBytes : 0;
  s.can_enable = true;
  // The first matching case wins: running; files marked for removal; enabled but files missing;
  // switched off by choice; undecided without files.
  if (s.enabled) s.message = kMsgEnabled;
  else if (p.decided && p.remove_files) s.message = kMsgNotInstalled;
  else if (p.enabled) s.message = kMsgIncomplete;
  else if (p.decided) s.message = kMsgSwitchedOff;
  else s.message = kMsgNotInstalled;
  return s;
}

// Only enabling requires the files. It also clears remove_files, so start-up housekeeping will not
// delete the runtime.
Result<AiModuleStatus> set_ai_module_enabled(const fs::path& folder, bool on) {
  if (on && !ai_module_files_present())
    return fail(app_error("AI_MODULE_NOT_INSTALLED", "AI 运行库尚未安装，请先完成安装。", false));
  AiModulePreference p = prepared(folder);
  p.enabled = on;
  if (on) {
    p.remove_files = false;
    relocate_agent_folders();
  }
  return save_and_report(folder, p);
}

// Declining marks files for removal, which prepare_ai_module_at_startup performs. Accepting sets
// enabled even without files, giving kMsgIncomplete until they appear.
Result<AiModuleStatus> set_ai_install_choice(const fs::path& folder, bool install) {
  AiModulePreference p = prepared(folder);
  p.enabled = install;
  p.remove_files = !install;
  return save_and_report(folder, p);
}

// Files go first; if removal fails, the stored preference stays as it was.
Result<AiModuleStatus> uninstall_ai_module(const fs::path& folder) {
  AiModulePreference p = prepared(folder);
  p.enabled = false;
  p.remove_files = true;
  if (auto removed = remove_ai_runtime_files(); !removed) return fail(removed.error());
  return save_and_report(folder, p);
}

// Missing folders are skipped. The loop stops at the first folder that cannot be removed, leaving
// earlier ones already deleted.
Status remove_ai_runtime_files() {
  const auto root = ai_install_root();
  if (!root) return fail(app_error("AI_MODULE_UNINSTALL_FAILED", "无法定位应用程序目录。", false));
  for (const char* base : kBaseFolders) {
    const fs::path runtime = base_folder(*root, base) / "agent-runtime";
    if (!entry_exists(runtime)) continue;
    std::error_code ec;
    fs::remove_all(runtime, ec);  // a link is removed itself, never followed
    if (ec) {
      return fail(app_error_from_io("AI_MODULE_UNINSTALL_FAILED", "无法删除 AI 运行库，请关闭软件后重试。",
                                    IoError::from_error_code(ec), true));
    }
  }
  return {};
}

// Undecided or enabled: only relocate. Decided and disabled: always drop the "_up_" runtime,
// ignoring errors, and remove all runtime folders only when remove_files is set.
void prepare_ai_module_at_startup(const fs::path& folder) {
  const AiModulePreference p = load_ai_module_preference(folder);
  if (!p.decided || p.enabled) {
    relocate_agent_folders();
    return;
  }
  if (const auto root = ai_install_root()) {
    std::error_code ec;
    fs::remove_all(*root / "_up_" / "agent-runtime", ec);
  }
  if (p.remove_files) (void)remove_ai_runtime_files();
}

// The fraction uses the fewest of 3, 6 or 9 digits that is exact. Example: 123456000 ns is not a
// whole millisecond but is whole microseconds, giving ".123456". Zero nanoseconds gives no
// fraction.
std::string module_timestamp_now() {
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char head[80];
  std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = head;
  if (nanos != 0) {
    char frac[32];
    if (nanos % 1'000'000 == 0) std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    else if (nanos % 1'000 == 0) std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1'000));
    else std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    out += frac;
  }
  out += "+00:00";
  return out;
}

// The cause text goes into the error details under "cause".
AppError ai_module_download_error(std::string_view message, std::string_view cause) {
  return set_error_details(app_error("AI_MODULE_DOWNLOAD_FAILED", message, true), Json{{"cause", cause}});
}

AiModuleInstallProgress new_install_progress(std::string phase, std::uint8_t percent, std::uint64_t downloaded,
                                             std::optional<std::uint64_t> total, std::string message) {
  return AiModuleInstallProgress{std::move(phase), percent, downloaded, total, std::move(message)};
}

void write_ai_module_status(std::string& out, const AiModuleStatus& s) {
  json::ObjectWriter w(out);
  w.boolean("enabled", s.enabled)
      .boolean("decided", s.decided)
      .boolean("filesPresent", s.files_present)
      .u64("runtimeBytes", s.runtime_bytes)
      .boolean("canEnable", s.can_enable)
      .str("message", s.message);
  w.end();
}

void write_install_progress(std::string& out, const AiModuleInstallProgress& p) {
  json::ObjectWriter w(out);
  w.str("phase", p.phase)
      .u64("percent", p.percent)
      .u64("downloadedBytes", p.downloaded_bytes)
      .opt_u64("totalBytes", p.total_bytes)
      .str("message", p.message);
  w.end();
}

}  // namespace qv::ai
