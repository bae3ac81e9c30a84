/*
 * Each entry point turns its path into UTF-8 text with `path_text`, hands it to the launcher from
 * `program_launcher()` either through `shell_execute` or directly, and maps the launcher's
 * `ShellOutcome` to a `Status` through `outcome_status`. On success it returns an
 * `ExternalLaunchResult` with `process_started` set to true; on failure it returns the mapped
 * error. The launcher is fetched again on every call, and the file holds no state of its own.
 * Links pass through `check_external_url` before they reach the launcher.
 */
#include "office/open_with.hpp"

#include <sys/stat.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "office/platform_launcher.hpp"

namespace qv::office {

namespace fs = std::filesystem;

namespace {

// A native path that is not valid UTF-8 is still shown, in lossy form, rather than rejected.
std::string path_text(const fs::path& p) { return text::lossy_utf8(p.native()); }

// True whenever `stat` succeeds, whatever the entry's type; a missing entry or a failing parent
// folder gives false.
bool can_examine(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_folder(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A successful outcome yields an empty `Status`. Otherwise the caller's code is used unless the
// shell code is one of the mapped ones. For example, code 5 becomes PERMISSION_DENIED and code 0
// keeps `failure_code`. The raw shell code always goes into the details.
Status outcome_status(const ShellOutcome& outcome, std::string_view failure_code, std::string_view message) {
  if (outcome.ok) return {};
  std::string_view code = failure_code;
  if (outcome.code == 2 || outcome.code == 3) code = "FILE_NOT_FOUND";
  else if (outcome.code == 5) code = "PERMISSION_DENIED";
  else if (outcome.code == 31) code = "NO_DEFAULT_HANDLER";
  AppError e = app_error(code, message, true);
  e.details = Json{{"shellExecuteCode", outcome.code}};
  return fail(std::move(e));
}

}  // namespace

// Writes one JSON object with exactly these four keys, in this order, into `out`.
void write_external_launch_result(std::string& out, const ExternalLaunchResult& r) {
  json::ObjectWriter w(out);
  w.str("mode", r.mode)
      .str("applicationName", r.application_name)
      .str("filePath", r.file_path)
      .boolean("processStarted", r.process_started);
  w.end();
}

Status shell_execute(std::string_view verb, const std::string& file, std::string_view parameters,
                     std::string_view failure_code, std::string_view message) {
  auto launcher = program_launcher();
  ShellOutcome outcome;
  // "openas" ignores `parameters`. Any other verb is treated as "open" here, so the verb's text is
  // not checked further.
  if (verb == "openas") {
    outcome = launcher->open_with_chooser(file);
  } else if (parameters.empty()) {
    outcome = launcher->open_default(file);
  } else {
    // Code 0 matches none of the mapped codes, so the result is the caller's `failure_code` and
    // message.
    outcome = ShellOutcome::failure(0);  // no caller hands parameters to the shell on this system
  }
  return outcome_status(outcome, failure_code, message);
}

Result<ExternalLaunchResult> open_with_default_program(const fs::path& path) {
  const std::string file = path_text(path);
  if (auto s = shell_execute("open", file, "", "NO_DEFAULT_HANDLER", "Windows 没有为该文件找到可用的默认程序。"); !s) {
    return fail(s.error());
  }
  return ExternalLaunchResult{"system_default", "Windows 系统默认程序", file, true};
}

// The parent-equals-path guard skips a path that is its own parent, such as a filesystem root. A
// path with neither the path nor its folder present comes back unchanged.
fs::path open_target_of(const fs::path& path) {
  if (can_examine(path)) return path;
  const fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path && can_examine(parent)) return parent;
  return path;
}

Result<ExternalLaunchResult> reveal_in_explorer(const fs::path& path) {
  const fs::path target = open_target_of(path);
  std::error_code ec;
  // `canonical` fails for a target that cannot be resolved; the unresolved target is then used as
  // it stands.
  fs::path canonical = fs::canonical(target, ec);
  if (ec) canonical = target;
  const std::string shown = path_text(canonical);
  // A folder is opened itself, while a file, or a path that could not be examined, goes to
  // `reveal_file` so it is shown within its folder.
  if (is_folder(canonical)) {
    if (auto s = shell_execute("open", shown, "", "APPLICATION_LAUNCH_FAILED", "无法打开文件夹。"); !s) {
      return fail(s.error());
    }
  } else {
    auto s = outcome_status(program_launcher()->reveal_file(shown), "APPLICATION_LAUNCH_FAILED",
                            "无法在资源管理器中定位文件。");
    if (!s) return fail(s.error());
  }
  // The reported path is the uncanonicalised target, which may be the parent folder when `path`
  // itself could not be examined.
  return ExternalLaunchResult{"reveal", "Windows 文件资源管理器", path_text(target), true};
}

Result<ExternalLaunchResult> open_with_program_chooser(const fs::path& path) {
  const std::string file = path_text(path);
  if (auto s = shell_execute("openas", file, "", "NO_DEFAULT_HANDLER", "Windows 无法显示“打开方式”选择器。"); !s) {
    return fail(s.error());
  }
  return ExternalLaunchResult{"windows_open_with", "Windows 打开方式选择器", file, true};
}

Result<ExternalLaunchResult> launch_selected_application(const OfficeApplication& app, const fs::path& path,
                                                         bool simulate_failure) {
  // Checked first, so a simulated failure neither examines the program's path nor starts anything.
  if (simulate_failure) {
    AppError e = app_error("APPLICATION_LAUNCH_FAILED", "已模拟外部程序启动失败；文件未被修改。", true);
    e.details = Json{{"simulated", true}};
    return fail(std::move(e));
  }
  if (!is_existing_regular_file(app.executable_path)) {
    AppError e = app_error("PREFERRED_APP_UNAVAILABLE", "此前选择的打开程序已不存在，请重新选择或使用系统默认程序。", true);
    e.details = Json{{"appId", app.id}, {"fallbackAvailable", true}};
    return fail(std::move(e));
  }
  // The file is passed as its native path, not the lossy UTF-8 text.
  if (!program_launcher()->start_program(app.executable_path, path.native())) {
    AppError e = app_error("APPLICATION_LAUNCH_FAILED", "外部 Office/WPS 程序启动失败，原文件保持不变。", true);
    e.details = Json{{"fallbackAvailable", true}};
    return fail(std::move(e));
  }
  return ExternalLaunchResult{"selected_application", app.display_name, path_text(path), true};
}

AppError preferred_app_unavailable_error() {
  AppError e = app_error("PREFERRED_APP_UNAVAILABLE", "所选程序已不可用，请重新选择或使用系统默认程序。", true);
  e.details = Json{{"fallbackAvailable", true}};
  return e;
}

Result<std::string> check_external_url(std::string_view url) {
  const auto invalid = [] { return fail(app_error("INVALID_URL", "只能打开 http/https 链接。", false)); };
  const std::string_view link = text::trim(url);
  std::size_t scheme = 0;
  if (link.starts_with("http://")) scheme = 7;
  else if (link.starts_with("https://")) scheme = 8;
  else return invalid();
  const auto authority_end = link.find_first_of("/?#", scheme);
  const std::size_t authority_length =
      (authority_end == std::string_view::npos ? link.size() : authority_end) - scheme;
  if (authority_length == 0) return invalid();
  // Validity is checked before the scalar walk so that `next_scalar` only ever sees well-formed
  // UTF-8.
  if (!text::is_valid_utf8(link)) return invalid();
  std::size_t i = 0;
  while (i < link.size()) {
    const char32_t c = text::next_scalar(link, i);
    // Rejects C0 and C1 control characters, DEL, any white space (including inner spaces, since
    // only the ends were trimmed) and the backslash.
    if (c <= 0x1f || (c >= 0x7f && c <= 0x9f) || text::is_white_space(c) || c == U'\\') return invalid();
  }
  // The limit counts bytes of the trimmed link, not characters. The returned string is that
  // trimmed copy.
  if (link.size() > 2047) return invalid();
  return std::string(link);
}

Status open_external_url(std::string_view url) {
  auto link = check_external_url(url);
  if (!link) return fail(link.error());
  return shell_execute("open", *link, "", "OPEN_URL_FAILED", "无法用系统浏览器打开链接。");
}

AppError simulated_office_failure(std::string_view failure_type) {
  AppError e;
  if (failure_type == "program_missing") {
    e = app_error("OFFICE_NOT_INSTALLED",
                  "未找到可用于该文件类型的 Office/WPS 程序；文件仍可管理，也可以打开所在位置。", true);
  } else if (failure_type == "launch_failure") {
    e = app_error("APPLICATION_LAUNCH_FAILED", "外部程序启动失败；原文件保持不变，可重新选择程序或使用系统默认程序。",
                  true);
  } else {
    // Any other failure type, including an empty one, gives INVALID_ARGUMENT. The details still
    // carry `simulated: true` in every branch.
    e = app_error("INVALID_ARGUMENT", "未知的 Office 异常模拟类型。", false);
  }
  e.details = Json{{"simulated", true}};
  return e;
}

}  // namespace qv::office
