/*
 * Builds Office Open XML packages as ZIP archives with libzip and writes them to disk. It also
 * checks that a written package holds the parts its type needs, and replaces an old blank
 * presentation with a fresh one. PackageWriter assembles the archive wholly in memory, and finish
 * returns its bytes; write_package_file writes them through a descriptor opened without following
 * links, then syncs. repair_legacy_pptx chains these steps: it matches the legacy blank file byte
 * for byte, writes and verifies a replacement beside it, and swaps it in through a backup. The
 * backup is deleted only after the swapped-in file verifies.
 */
#include "office/office_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <set>

namespace qv::office {

namespace fs = std::filesystem;

namespace {

// Messages for the blank-package path. kPartWriteFailed is used by every write_package_file call,
// whatever messages it receives.
constexpr std::string_view kPackageCreateFailed = "无法创建 Office 临时文件，未生成正式文件。";
constexpr std::string_view kPackageSyncFailed = "Office 临时文件未能安全写入磁盘。";
constexpr std::string_view kPartWriteFailed = "写入 Office 文件包失败。";

// Every entry is stamped 1980-01-01 00:00:00 (DOS date 0x0021, time 0).
constexpr zip_uint16_t kDosTime = 0x0000;
constexpr zip_uint16_t kDosDate = 0x0021;
// zlib's default level.
constexpr zip_uint32_t kDeflateLevel = 6;
// A regular file, rw-r--r--, in the high half of the external attributes.
constexpr zip_uint32_t kUnixFileAttributes = 0100644u << 16;

// Turns a libzip error code into text through a temporary zip_error_t, released before returning.
std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

std::string archive_error_text(zip_t* archive) { return zip_strerror(archive); }

// Syncing the folder makes a rename or unlink in it durable. A folder that cannot be opened is
// skipped, and the fsync result is not checked.
void sync_parent_folder(const fs::path& path) {
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Returns 0 or the errno. Partial writes loop and EINTR retries, and a write that returns 0 is
// reported as EIO so the loop cannot spin.
int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// `lower` must already be lower case; only `text` is folded.
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// An archive opened for reading on a descriptor; closed (with the descriptor) on scope exit.
struct ReadArchive {
  // zip_discard closes without writing anything back, and it also closes the descriptor the
  // archive was opened on.
  zip_t* archive = nullptr;
  ~ReadArchive() {
    if (archive) zip_discard(archive);
  }
};

// Opens `fd` as a ZIP archive; the archive owns the descriptor from then on.
Result<zip_t*> open_archive_on(int fd) {
  // On failure the descriptor is closed here, so the caller never closes fd itself either way.
  int code = 0;
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!archive) {
    ::close(fd);
    return fail(temp_write_error(zip_error_text(code)));
  }
  return archive;
}

// The entry's bytes when they can be read whole and are at most `limit` long.
std::optional<std::string> read_entry(zip_t* archive, zip_uint64_t index, std::size_t limit) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > limit) {
    return std::nullopt;
  }
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (!file) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  std::size_t got = 0;
  bool ok = true;
  while (got < bytes.size()) {
    const zip_int64_t n = zip_fread(file, bytes.data() + got, bytes.size() - got);
    if (n <= 0) {
      ok = false;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // Reading to the end is what makes the library check the entry's CRC.
  char extra = 0;
  // One more read must return 0, meaning the end of the entry. A positive count means more data
  // than stated, and a negative one means a failed read or check.
  if (ok && zip_fread(file, &extra, 1) != 0) ok = false;
  zip_fclose(file);
  if (!ok) return std::nullopt;
  return bytes;
}

// True when the archive holds exactly the legacy blank presentation: its five names,
// each once, and each entry's bytes equal to the legacy text.
bool is_legacy_blank_presentation(zip_t* archive) {
  const auto legacy = legacy_presentation_parts();
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  // The count comparison rejects any extra or missing entry before anything is read.
  if (count != static_cast<zip_int64_t>(legacy.size())) return false;
  std::set<std::string_view> seen;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    // Raw names are compared byte for byte with the legacy part names.
    const char* raw = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    if (!raw) return false;
    const std::string_view name(raw);
    const PackagePart* part = nullptr;
    for (const auto& p : legacy) {
      if (p.name == name) part = &p;
    }
    // A name outside the legacy set, or one seen twice, fails.
    if (!part || !seen.insert(part->name).second) return false;
    // The limit equals the expected size, so a larger entry is rejected before it is read.
    const auto bytes = read_entry(archive, i, part->bytes.size());
    if (!bytes || *bytes != part->bytes) return false;
  }
  return true;
}

}  // namespace

// Empty text for a value outside the enum; office_default_file_name and office_extension_tag do
// the same.
std::string_view office_kind_name(OfficeKind kind) {
  switch (kind) {
    case OfficeKind::presentation: return "presentation";
    case OfficeKind::document: return "document";
    case OfficeKind::spreadsheet: return "spreadsheet";
  }
  return "";
}

// Names must match exactly and case-sensitively; anything else gives none.
std::optional<OfficeKind> parse_office_kind(std::string_view name) {
  if (name == "presentation") return OfficeKind::presentation;
  if (name == "document") return OfficeKind::document;
  if (name == "spreadsheet") return OfficeKind::spreadsheet;
  return std::nullopt;
}

std::string_view office_default_file_name(OfficeKind kind) {
  switch (kind) {
    case OfficeKind::presentation: return "新建课件.pptx";
    case OfficeKind::document: return "新建文档.docx";
    case OfficeKind::spreadsheet: return "新建表格.xlsx";
  }
  return "";
}

// The tag has no dot and matches the values verify_office_package checks.
std::string_view office_extension_tag(OfficeKind kind) {
  switch (kind) {
    case OfficeKind::presentation: return "pptx";
    case OfficeKind::document: return "docx";
    case OfficeKind::spreadsheet: return "xlsx";
  }
  return "";
}

// ---- the in-memory package writer ----

struct PackageWriter::Impl {
  // buffer receives the archive bytes that archive writes. If construction failed, both are null
  // and open_error says why.
  zip_source_t* buffer = nullptr;
  zip_t* archive = nullptr;
  std::string open_error;
  // The library reads the entries' bytes only when the archive is closed.
  std::deque<std::string> contents;

  // A construction failure is not thrown. It stays in open_error, and every later add and finish
  // returns it.
  Impl() {
    zip_error_t error;
    zip_error_init(&error);
    buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
      open_error = zip_error_text(&error);
      zip_error_fini(&error);
      return;
    }
    archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
      open_error = zip_error_text(&error);
      zip_error_fini(&error);
      // The archive never took over the buffer, so it is freed here.
      zip_source_free(buffer);
      buffer = nullptr;
      return;
    }
    zip_error_fini(&error);
    // Keep the buffer alive past zip_close, which would otherwise free it.
    zip_source_keep(buffer);
  }

  // After a successful finish, archive is null and only the kept buffer is freed.
  ~Impl() {
    if (archive) zip_discard(archive);
    if (buffer) zip_source_free(buffer);
  }
};

// The constructor creates Impl and the destructor deletes it.
PackageWriter::PackageWriter() : impl_(new Impl) {}
PackageWriter::~PackageWriter() { delete impl_; }

// Every entry gets a UTF-8 name flag, deflate at level 6, the fixed DOS time and Unix file
// attributes.
Status PackageWriter::add(std::string_view name, std::string_view bytes) {
  if (!impl_->archive) return fail(temp_write_error(impl_->open_error));
  // Copies the bytes into the deque. emplace_back on a deque never moves existing elements, so the
  // pointers given to libzip stay valid until zip_close reads them.
  const std::string& kept = impl_->contents.emplace_back(bytes);
  zip_source_t* source = zip_source_buffer(impl_->archive, kept.data(), kept.size(), 0);
  if (!source) return fail(temp_write_error(archive_error_text(impl_->archive)));
  const std::string entry_name(name);
  const zip_int64_t index = zip_file_add(impl_->archive, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // Freed only because zip_file_add failed; on success the archive owns the source.
    zip_source_free(source);
    return fail(temp_write_error(archive_error_text(impl_->archive)));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(impl_->archive, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_dostime(impl_->archive, i, kDosTime, kDosDate, 0) != 0 ||
      zip_file_set_external_attributes(impl_->archive, i, 0, ZIP_OPSYS_UNIX, kUnixFileAttributes) != 0) {
    // When a later setting fails, the entry stays in the archive.
    return fail(temp_write_error(archive_error_text(impl_->archive)));
  }
  return {};
}

// After a successful finish, archive is null, so a later add or finish fails as if opening had
// failed.
Result<std::string> PackageWriter::finish() {
  if (!impl_->archive) return fail(temp_write_error(impl_->open_error));
  // zip_close writes everything into the kept buffer. On failure archive stays set, and the
  // destructor discards it.
  if (zip_close(impl_->archive) != 0) {
    return fail(temp_write_error(archive_error_text(impl_->archive)));
  }
  impl_->archive = nullptr;
  zip_source_t* buffer = impl_->buffer;
  auto source_failed = [&] {
    std::string text = zip_error_text(zip_source_error(buffer));
    return fail(temp_write_error(std::move(text)));
  };
  // The buffer is reopened as a read source to copy out the archive it now holds.
  if (zip_source_open(buffer) != 0) return source_failed();
  std::string bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    zip_source_close(buffer);
    return source_failed();
  }
  bytes.resize(static_cast<std::size_t>(st.size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const zip_int64_t n = zip_source_read(buffer, bytes.data() + got, bytes.size() - got);
    if (n <= 0) {
      zip_source_close(buffer);
      return source_failed();
    }
    got += static_cast<std::size_t>(n);
  }
  zip_source_close(buffer);
  return bytes;
}

Status write_package_part(PackageWriter& writer, std::string_view name, std::string_view bytes) {
  return writer.add(name, bytes);
}

// Closer closes the descriptor on every early return. On the success path it is disarmed so that
// close's own error can be reported.
Status write_package_file(const fs::path& path, std::span<const PackagePart> parts,
                          const PackageFileMessages& messages) {
  // Never through a link planted under the name: the write would land elsewhere.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  // Reported with messages.create_failed, for example when the name is an existing link, which
  // O_NOFOLLOW refuses.
  if (fd < 0) return fail(app_error_from_errno("TEMP_WRITE_FAILED", messages.create_failed, errno, true));
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};

  PackageWriter writer;
  for (const auto& part : parts) {
    // The first part that fails stops the build, leaving the created file empty.
    if (auto s = write_package_part(writer, part.name, part.bytes); !s) return s;
  }
  auto archive = writer.finish();
  if (!archive) return fail(archive.error());
  // The archive is written only once it is complete in memory, so a failed build never writes
  // partial ZIP bytes.
  if (const int err = write_all(fd, *archive); err) {
    return fail(app_error_from_errno("TEMP_WRITE_FAILED", kPartWriteFailed, err, true));
  }
  if (::fsync(fd) != 0) {
    return fail(app_error_from_errno("TEMP_WRITE_FAILED", messages.sync_failed, errno, true));
  }
  closer.fd = -1;
  // On Linux, close releases the descriptor even when interrupted, so EINTR is not counted as a
  // failure.
  if (::close(fd) != 0 && errno != EINTR) {
    return fail(app_error_from_errno("TEMP_WRITE_FAILED", messages.sync_failed, errno, true));
  }
  return {};
}

Status write_blank_office_package(const fs::path& path, OfficeKind kind) {
  // The parts come from blank_package_parts for the kind, with the blank-package messages.
  return write_package_file(path, blank_package_parts(kind), {kPackageCreateFailed, kPackageSyncFailed});
}

// Checks only that [Content_Types].xml, _rels/.rels and the type's main part are present by name;
// their contents are not read. An unknown tag fails with FILE_UNSUPPORTED only after the two
// common checks pass.
Status verify_office_package(const fs::path& path, std::string_view extension_tag) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(app_error_from_errno("VERIFY_FAILED", "无法重新读取 Office 文件进行校验。", errno, true));
  }
  auto opened = open_archive_on(fd);
  if (!opened) return fail(opened.error());
  // From here the archive owns fd, and ReadArchive discards both on every return.
  ReadArchive archive{*opened};
  auto require = [&](const char* name) -> Status {
    if (zip_name_locate(archive.archive, name, 0) < 0) {
      return fail(temp_write_error(std::string(name) + ": " + archive_error_text(archive.archive)));
    }
    return {};
  };
  if (auto s = require("[Content_Types].xml"); !s) return s;
  if (auto s = require("_rels/.rels"); !s) return s;
  const char* main_part = nullptr;
  if (extension_tag == "docx") {
    main_part = "word/document.xml";
  } else if (extension_tag == "xlsx") {
    main_part = "xl/workbook.xml";
  } else if (extension_tag == "pptx") {
    main_part = "ppt/presentation.xml";
  } else {
    return fail(app_error("FILE_UNSUPPORTED", "不支持的 Office 文件类型。", false));
  }
  return require(main_part);
}

Result<bool> repair_legacy_pptx(const fs::path& path) {
  // The extension check ignores case, and a path not ending in .pptx returns false untouched.
  if (!equals_ascii_lower(path.extension().string(), ".pptx")) return false;

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(app_error_from_errno("FILE_NOT_FOUND", "无法读取 PPT 文件。", errno, false));
  {
    // The scope closes the archive and its descriptor before any file is renamed.
    auto opened = open_archive_on(fd);
    if (!opened) return fail(opened.error());
    ReadArchive archive{*opened};
    // Only the old writer's blank file is replaced: a five-part presentation that
    // holds anything else would lose its content.
    if (!is_legacy_blank_presentation(archive.archive)) return false;
  }

  // Example: "/d/a.pptx" gives the repair file "/d/a.pptx.qv-repair" and the backup
  // "/d/a.pptx.legacy.bak".
  fs::path repair_file = path;
  repair_file.replace_extension("pptx.qv-repair");
  fs::path backup = path;
  backup.replace_extension("pptx.legacy.bak");

  // The replacement is written and verified before the original is moved.
  if (auto s = write_blank_office_package(repair_file, OfficeKind::presentation); !s) return fail(s.error());
  if (auto s = verify_office_package(repair_file, "pptx"); !s) return fail(s.error());

  ::unlink(backup.c_str());
  if (::rename(path.c_str(), backup.c_str()) != 0) {
    return fail(app_error_from_errno("PERMISSION_DENIED", "无法暂存旧版 PPT 文件。", errno, true));
  }
  if (::rename(repair_file.c_str(), path.c_str()) != 0) {
    // errno is saved first because the rollback calls below may change it.
    const int err = errno;
    ::rename(backup.c_str(), path.c_str());
    ::unlink(repair_file.c_str());
    sync_parent_folder(path);
    return fail(app_error_from_errno("TEMP_WRITE_FAILED", "修复 PPT 文件时无法提交新文件。", err, true));
  }
  // Makes both renames durable before the final check.
  sync_parent_folder(path);
  // The backup goes only once the new file in place re-opens as a presentation.
  if (auto s = verify_office_package(path, "pptx"); !s) {
    ::rename(backup.c_str(), path.c_str());
    sync_parent_folder(path);
    return fail(s.error());
  }
  ::unlink(backup.c_str());
  // true means the file was replaced; false means it was not a .pptx or not the legacy blank file.
  return true;
}

}  // namespace qv::office
