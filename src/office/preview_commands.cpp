/*
 * Serves the two workspace file commands on the workspace open in the application state.
 * file_preview reads an authorised path in place and answers a JSON reply whose kind tells the
 * interface how to show it, choosing by lower-cased extension between an HTML fragment, a text
 * excerpt, PDF text or a bare kind. ai_extract_file first runs ensure_ai_source_managed, so the AI
 * reads either a file under an authorised root or a fresh copy in the teaching folder.
 */
#include "office/preview_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "commands/command_table.hpp"
#include "core/text.hpp"
#include "office/html_preview.hpp"
#include "office/text_extraction.hpp"
#include "state/app_state.hpp"
#include "workspace/copy_ops.hpp"
#include "workspace/file_records.hpp"
#include "workspace/path_policy.hpp"

namespace qv::office {

namespace {

namespace fs = std::filesystem;
using commands::CommandCall;

constexpr std::size_t kTextExcerptBytes = 12000;

// Lower-cases ASCII letters only; every other byte, UTF-8 sequences included, passes through
// unchanged.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool one_of(std::string_view ext, std::initializer_list<std::string_view> list) {
  for (auto e : list)
    if (e == ext) return true;
  return false;
}

// Every preview answer goes through here: kind and truncated are always written, text and html
// only as optional fields.
JsonText preview_reply(std::string_view kind, const std::optional<std::string>& text,
                       const std::optional<std::string>& html, bool truncated) {
  JsonText out;
  json::ObjectWriter w(out.text);
  w.str("kind", kind).opt_str("text", text).opt_str("html", html).boolean("truncated", truncated);
  w.end();
  return out;
}

// The first bytes of a text file and whether there are more.
Result<JsonText> text_preview(const fs::path& path) {
  // Reads at most kTextExcerptBytes + 1 bytes, retrying reads a signal interrupts. A 12,000-byte
  // file gives got = 12,000 and is not truncated; a larger one stops at got = 12,001, is flagged
  // truncated and keeps its first 12,000 bytes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto read_error = [](int err) {
    return fail(app_error_from_errno("PERMISSION_DENIED", "无法读取文件预览。", err, true));
  };
  if (fd < 0) return read_error(errno);
  std::string bytes;
  bytes.resize(kTextExcerptBytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return read_error(err);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const bool truncated = got > kTextExcerptBytes;
  bytes.resize(std::min(got, kTextExcerptBytes));
  return preview_reply("text", text::lossy_utf8(bytes), std::nullopt, truncated);
}

// Fails with the application's error when no workspace is open.
Result<JsonText> run_file_preview(CommandCall& call) {
  auto workspace = app::current_workspace(call.state());
  if (!workspace) return fail(workspace.error());
  return file_preview(**workspace, call.text("filePath"));
}

Result<JsonText> run_ai_extract_file(CommandCall& call) {
  auto workspace = app::current_workspace(call.state());
  if (!workspace) return fail(workspace.error());
  return ai_extract_file(**workspace, call.text("filePath"));
}

}  // namespace

// An authorised path under one of the authorised roots is answered as it is; an authorised path
// outside them, or one refused with PATH_NOT_AUTHORIZED, falls through to the copy; any other
// error is returned.
Result<fs::path> ensure_ai_source_managed(const storage::OpenWorkspace& workspace, const fs::path& path) {
  auto authorized = workspace::authorize_existing_path(workspace, path);
  if (authorized) {
    // A path the teacher granted from outside passes authorisation too, but only
    // files inside the workspace or a bound folder are read in place.
    auto roots = workspace::load_authorized_roots(workspace);
    if (!roots) return fail(roots.error());
    for (const auto& root : *roots)
      if (workspace::is_same_or_descendant(*authorized, root)) return *authorized;
  } else if (authorized.error().code != "PATH_NOT_AUTHORIZED") {
    return fail(authorized.error());
  }
  // The copy is made from the path as given, not its authorised form, with auto-renaming when the
  // name is taken.
  const fs::path target = fs::path(storage::clone_workspace_record(workspace).root_path) / "教学";
  auto outcome = workspace::copy_path_without_skips(workspace, path, target, workspace::ConflictPolicy::AutoRename,
                                                    "teaching", std::nullopt);
  if (!outcome) return fail(outcome.error());
  // Without a record id and absolute path there is no managed path to answer, so the copy counts
  // as a failed database write.
  if (outcome->record.id.empty() || outcome->record.absolute_path.empty())
    return fail(app_error("DATABASE_WRITE_FAILED", "文件已复制到工作区，但平台没有建立文件记录。", true));
  return fs::path(outcome->record.absolute_path);
}

// Only authorisation fails here; every later case answers a reply, even when no content could be
// built, so the file can still be shown by its kind.
Result<JsonText> file_preview(const storage::OpenWorkspace& workspace, std::string_view file_path) {
  auto canonical = workspace::authorize_existing_path(workspace, fs::path(std::string(file_path)));
  if (!canonical) return fail(canonical.error());
  const fs::path& path = *canonical;
  std::error_code ec;
  if (fs::is_directory(path, ec)) return preview_reply("folder", std::nullopt, std::nullopt, false);

  const std::string raw = path.filename().string();
  const auto dot = raw.rfind('.');
  // A name with no dot, one whose only dot comes first such as .bashrc, or an extension that is
  // not valid UTF-8 counts as other.
  if (dot == std::string::npos || dot == 0 || !text::is_valid_utf8(std::string_view(raw).substr(dot + 1)))
    return preview_reply("other", std::nullopt, std::nullopt, false);
  const std::string ext = lower_ascii(raw.substr(dot + 1));

  if (one_of(ext, {"jpg", "jpeg", "png", "gif", "webp", "bmp", "svg", "ico", "tif", "tiff", "heic"}))
    return preview_reply("image", std::nullopt, std::nullopt, false);
  // When the HTML fragment cannot be built, Office files keep kind office with no html, while CSV
  // falls back to the text excerpt.
  if (one_of(ext, {"doc", "docx", "ppt", "pptx", "xls", "xlsx"})) {
    auto fragment = build_office_preview_html(path, ext);
    if (fragment) return preview_reply("office", std::nullopt, std::move(fragment->html), fragment->truncated);
    return preview_reply("office", std::nullopt, std::nullopt, false);
  }
  if (ext == "csv") {
    auto fragment = build_office_preview_html(path, "csv");
    if (fragment) return preview_reply("office", std::nullopt, std::move(fragment->html), fragment->truncated);
    return text_preview(path);
  }
  if (one_of(ext, {"txt", "md", "log", "json", "xml", "html", "htm", "css", "js", "ts"})) return text_preview(path);
  if (ext == "pdf") {
    // A long handout shows its first 8,000 characters with the truncation hint rather
    // than nothing: the text is extracted whole (the source limit still applies) and cut
    // here, where it is only shown and never sent anywhere.
    auto extracted = extract_selected_file_text(path, kPreviewPdfMaxSourceBytes, UINT64_MAX);
    // UINT64_MAX above turns off the character limit, so only the cut below applies; any
    // extraction failure, encryption or size included, leaves kind pdf with no text.
    if (!extracted) return preview_reply("pdf", std::nullopt, std::nullopt, false);
    const bool truncated = extracted->character_count > kPreviewPdfMaxCharacters;
    // The cut counts scalars, the same unit as character_count.
    std::string text = truncated ? std::string(text::take_scalars(extracted->text, kPreviewPdfMaxCharacters))
                                 : std::move(extracted->text);
    return preview_reply("pdf", std::move(text), std::nullopt, truncated);
  }
  return preview_reply("other", std::nullopt, std::nullopt, false);
}

// The limits here are the AI's, not the preview's; the managed path is added to the answer as
// preparedPath.
Result<JsonText> ai_extract_file(const storage::OpenWorkspace& workspace, std::string_view file_path) {
  auto managed = ensure_ai_source_managed(workspace, fs::path(std::string(file_path)));
  if (!managed) return fail(managed.error());
  auto extracted = extract_selected_file_text(*managed, kAiExtractMaxSourceBytes, kAiExtractMaxCharacters);
  if (!extracted) return fail(extracted.error());
  extracted->prepared_path = workspace::normalize_path_text(*managed);
  JsonText out;
  write_extracted_file_text(out.text, *extracted);
  return out;
}

void bind_preview_commands() {
  commands::bind_command("file_preview", run_file_preview);
  commands::bind_command("ai_extract_file", run_ai_extract_file);
}

}  // namespace qv::office
