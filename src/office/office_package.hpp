#pragma once
// Blank Word, Excel and PowerPoint packages written from fixed part texts, the check
// that re-opens a written package, and the upgrade of a blank presentation written
// in the older five-part form.
//
// These functions write to the path they are given and never commit anything: the
// file engine hands them a temporary name in the target folder, then verifies,
// renames and records the result itself.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace qv::office {

enum class OfficeKind { presentation, document, spreadsheet };

// "presentation", "document", "spreadsheet".
std::string_view office_kind_name(OfficeKind kind);
std::optional<OfficeKind> parse_office_kind(std::string_view name);
// "新建课件.pptx", "新建文档.docx", "新建表格.xlsx".
std::string_view office_default_file_name(OfficeKind kind);
// The tag `verify_office_package` takes: "pptx", "docx", "xlsx".
std::string_view office_extension_tag(OfficeKind kind);

// One entry of a package: its name inside the archive and its bytes.
struct PackagePart {
  std::string_view name;
  std::string_view bytes;
};

// The parts of a kind's blank package, in the order they are written.
std::span<const PackagePart> blank_package_parts(OfficeKind kind);
// The five parts of the blank presentation as the older writer made it; the repair
// upgrades only a file whose parts equal these byte for byte.
std::span<const PackagePart> legacy_presentation_parts();

// Collects the entries of one package in memory: Deflate at zlib's default level,
// last-modified 1980-01-01 00:00:00, regular-file attributes, no comment, no folder
// entries. The finished archive goes to the file in one write.
class PackageWriter {
 public:
  PackageWriter();
  ~PackageWriter();
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  // Adds one entry (the bytes are copied). Errors: `temp_write_error`.
  Status add(std::string_view name, std::string_view bytes);
  // Central directory and end record; the archive's bytes. Errors: `temp_write_error`.
  Result<std::string> finish();

 private:
  struct Impl;
  Impl* impl_;
};

Status write_package_part(PackageWriter& writer, std::string_view name, std::string_view bytes);

// Messages of the file steps, which differ between the blank packages and the Word
// document of an AI answer.
struct PackageFileMessages {
  std::string_view create_failed;
  std::string_view sync_failed;
};
// Creates (truncating, never through a symbolic link) `path`, writes the archive,
// flushes it to the disk and closes it. A partly written file stays for the caller.
Status write_package_file(const std::filesystem::path& path, std::span<const PackagePart> parts,
                          const PackageFileMessages& messages);

// Writes the blank package of `kind` into `path`.
Status write_blank_office_package(const std::filesystem::path& path, OfficeKind kind);

// Re-opens a written package and looks up "[Content_Types].xml", "_rels/.rels" and
// the main part of the extension tag ("docx", "xlsx" or "pptx").
Status verify_office_package(const std::filesystem::path& path, std::string_view extension_tag);

// Replaces a legacy blank presentation by the current blank one before it is handed
// to another program. True when the file was repaired, false when there was nothing
// to do (not a .pptx, or not the legacy blank: a five-part presentation with content
// of its own is left alone). The old file is kept as "NAME.legacy.bak" until the new
// one is in place and re-opens as a package; only then is the backup removed.
Result<bool> repair_legacy_pptx(const std::filesystem::path& path);

}  // namespace qv::office
