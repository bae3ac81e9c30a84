#pragma once
// Name rules shared by the engine: transient names, the extension of a name, the
// stem/extension split of conflict names, and the sanitising of names from outside.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::workspace {

// The final ordinary component of a path as text (trailing "/" and "." components
// ignored); empty for a root, a path ending in "..", or a name that is not UTF-8.
std::string final_name_text(const std::filesystem::path& path);

// True for the program's own temporary items and the scratch and owner files of
// office programs: ".qv-tmp-", "~$", "~wrd", "~wrl" prefixes; "tmp" and "asd" extensions
// (ASCII letters compared without case). Only the final component counts.
bool is_transient_file_name(const std::filesystem::path& path);

// The extension of a record's name: after the last ".", A-Z lowered; none without a dot,
// when the only dot is the first character, or when that part is not UTF-8; empty for "notes.".
std::optional<std::string> record_extension(std::string_view name);

struct NameParts {
  std::string stem;
  std::optional<std::string> extension;  // present (maybe empty) when the name has one
};
// "a.tar.gz" -> {"a.tar","gz"}; ".gitignore" -> {".gitignore"}; "notes." -> {"notes",""}.
NameParts split_name(std::string_view name);

// The n-th free-name candidate of the auto-rename rule: " - 副本" (n = 1), " - 副本 n" (n >= 2)
// after the stem, then the extension.
std::string conflict_name(std::string_view name, unsigned long long n);

// Names from outside (phones, attachments): < > : " / \ | ? * and the control
// characters U+0000-U+001F, U+007F-U+009F become '_'; nothing else changes.
std::string sanitize_upload_file_name(std::string_view name);
std::string sanitize_attachment_file_name(std::string_view name);

}  // namespace qv::workspace
