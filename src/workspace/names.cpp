/*
 * Derives names from path text and applies the engine's naming rules: the final component as UTF-8
 * text, transient-name detection, the stem/extension split at the last dot, auto-rename
 * candidates, and the sanitising of outside names. Case folding is ASCII-only, so non-ASCII
 * letters keep their case. Sanitising walks Unicode scalars rather than bytes, so only whole
 * characters are replaced.
 */
#include "workspace/names.hpp"

#include "core/text.hpp"

namespace qv::workspace {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

// substr clamps at the end of s, so a string shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Position of the extension dot, or npos when the name has no extension.
std::size_t extension_dot(std::string_view name) {
  const auto dot = name.rfind('.');
  // A dot at position 0 means a hidden name such as ".gitignore" has no extension; "notes." gives
  // the dot at 5 and an empty extension.
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return dot;
}

std::string sanitize(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const char32_t c = text::next_scalar(name, i);
    switch (c) {
      case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*':
        out.push_back('_');
        continue;
      default:
        break;
    }
    // The C0 controls, DEL and the C1 range are compared as scalar values, so U+0085 becomes '_'
    // while the UTF-8 bytes of ordinary characters pass untouched.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      out.push_back('_');
      continue;
    }
    text::append_scalar(out, c);
  }
  return out;
}

}  // namespace

std::string final_name_text(const std::filesystem::path& path) {
  std::string_view s = path.native();
  // Each pass strips trailing slashes and drops one "." component, e.g. "a/b/./" becomes "a/b/.",
  // then "a/b", and returns "b"; "/" empties and returns empty.
  for (;;) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    if (s.empty()) return {};
    const auto slash = s.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (last == ".") {
      // A "." that is the whole remaining path leaves s empty, so the next pass returns empty.
      s = slash == std::string_view::npos ? std::string_view{} : s.substr(0, slash);
      continue;
    }
    if (last == ".." || !text::is_valid_utf8(last)) return {};
    return std::string(last);
  }
}

bool is_transient_file_name(const std::filesystem::path& path) {
  // Lowered after extraction so "~$Doc.DOCX" matches; an unreadable name yields empty text and is
  // not transient.
  const std::string name = ascii_lower(final_name_text(path));
  if (name.empty()) return false;
  if (starts_with(name, ".qv-tmp-") || starts_with(name, "~$") || starts_with(name, "~wrd") ||
      starts_with(name, "~wrl")) {
    return true;
  }
  const auto dot = extension_dot(name);
  if (dot == std::string::npos) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  // Only the last extension counts: "a.tmp.docx" is not transient.
  return ext == "tmp" || ext == "asd";
}

std::optional<std::string> record_extension(std::string_view name) {
  const auto dot = extension_dot(name);
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return std::nullopt;
  return ascii_lower(ext);
}

NameParts split_name(std::string_view name) {
  const auto dot = extension_dot(name);
  if (dot == std::string_view::npos) return NameParts{std::string(name), std::nullopt};
  return NameParts{std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

// "report.docx" gives "report - 副本.docx" for n = 1 and "report - 副本 3.docx" for n = 3; n = 0 reads
// like 1.
std::string conflict_name(std::string_view name, unsigned long long n) {
  const NameParts parts = split_name(name);
  std::string out = parts.stem;
  out += " - 副本";
  if (n >= 2) {
    out.push_back(' ');
    out += std::to_string(n);
  }
  if (parts.extension) {
    out.push_back('.');
    out += *parts.extension;
  }
  return out;
}

// Uploads and attachments share one rule.
std::string sanitize_upload_file_name(std::string_view name) { return sanitize(name); }
std::string sanitize_attachment_file_name(std::string_view name) { return sanitize(name); }

}  // namespace qv::workspace
