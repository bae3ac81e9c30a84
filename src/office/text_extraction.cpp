/*
 * Turns one chosen file into normalised text with its character count, token estimate, size and
 * hash, or into an error the interface can show. extract_selected_file_text checks the file with
 * stat, enforces the source size limit, reads the whole file, then dispatches on the lower-cased
 * extension: Word and PPT packages through the zip and XML helpers, spreadsheets through
 * open_workbook, PDF through Poppler, text files through lossy UTF-8 decoding. Each reader gives
 * up once its raw text passes kMaxRawTextBytes; the result is then normalised, refused when empty
 * or over the character limit, and hashed from the bytes read.
 */
#include "office/text_extraction.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>

#include "core/json.hpp"
#include "core/text.hpp"
#include "office/text_extraction_sheet.hpp"
#include "office/text_extraction_xml.hpp"

namespace qv::office {

using namespace qv::text;

namespace {

// A reader stops once its raw text passes this many bytes; far above any character
// limit a caller passes, it only keeps a small package that expands enormously from
// exhausting memory.
constexpr std::size_t kMaxRawTextBytes = 64u * 1024 * 1024;

std::string raw_text_limit_error() {
  return "extracted text exceeds the read limit of " + std::to_string(kMaxRawTextBytes) + " bytes";
}

// A .docx, .pptx or .xlsx starting with these eight bytes is answered as encrypted without being
// opened as a package.
constexpr unsigned char kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

AppError encrypted_error() { return app_error("FILE_ENCRYPTED", "文件已加密，Quorvane 不会尝试解密，内容未上传。", false); }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Lowercase hexadecimal, two characters per digest byte, so 64 characters for SHA-256.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

// The whole file; the errno of the failing step otherwise.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  // Reads in 64 KiB chunks to end of file, retrying reads interrupted by a signal and closing the
  // descriptor on every return.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Plain text is never refused for its encoding: the bytes go through lossy_utf8.
Result<std::string> extract_plain_text(std::string_view bytes) { return lossy_utf8(bytes); }

// The extractor's own messages, collected while one document is read. Poppler's
// message hook is process-wide, so PDF reading is serialised.
std::mutex& pdf_mutex() {
  static std::mutex m;
  return m;
}

// Keeps only the latest message; with a null closure, as set after each document, messages are
// dropped.
void collect_pdf_message(const std::string& message, void* closure) {
  if (auto* last = static_cast<std::string*>(closure)) *last = message;
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

}  // namespace

// Writes one JSON object with camel-case keys; preparedPath comes from the optional prepared_path,
// which ai_extract_file fills in.
void write_extracted_file_text(std::string& out, const ExtractedFileText& v) {
  json::ObjectWriter w(out);
  w.str("fileName", v.file_name)
      .str("extension", v.extension)
      .str("text", v.text)
      .u64("characterCount", v.character_count)
      .u64("estimatedTokens", v.estimated_tokens)
      .u64("sourceSizeBytes", v.source_size_bytes)
      .str("sourceSha256", v.source_sha256)
      .opt_str("preparedPath", v.prepared_path);
  w.end();
}

// The user message names the format; the reader's own error text goes into details.extractError.
AppError file_damaged_error(std::string_view format_name, std::string_view extract_error) {
  AppError e = app_error_with_message("FILE_DAMAGED", std::string(format_name) + " 文件损坏或结构无法读取，内容未上传。", false);
  e.details = Json{{"extractError", std::string(extract_error)}};
  return e;
}

// Splits on line feeds, trims each line's end, rejoins and trims the whole. For "a  \n\n b \n" the
// lines a, empty, " b" and empty give "a\n\n b": inner blank lines and leading spaces stay.
// Running to i == size lets a trailing line feed yield its empty last line; empty input gives an
// empty string.
std::string normalize_extracted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  bool first = true;
  while (i <= text.size()) {
    auto lf = text.find('\n', i);
    if (lf == std::string_view::npos) lf = text.size();
    if (!first) out += '\n';
    first = false;
    out.append(trim_end(text.substr(i, lf - i)));
    if (lf == text.size()) break;
    i = lf + 1;
  }
  return std::string(trim(out));
}

// Text events are appended after trim_xml_space; closing a listed element adds a line feed and an
// empty element of a listed name adds a space, both matched on the name after its last colon.
// Malformed XML or references fail as a damaged Office file, and the raw limit is checked after
// each event.
Result<std::string> collect_xml_text(std::string_view xml, const std::vector<std::string_view>& line_end_names,
                                     const std::vector<std::string_view>& space_names) {
  auto listed = [](const std::vector<std::string_view>& names, std::string_view n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  std::string out;
  XmlPullParser parser(xml, XmlReferences::strict);
  for (;;) {
    auto ev = parser.next();
    switch (ev.kind) {
      case XmlEventKind::eof: return out;
      case XmlEventKind::error: return fail(file_damaged_error("Office", "XML 结构无效: " + ev.text));
      case XmlEventKind::entity_error: return fail(file_damaged_error("Office", "XML 实体无效: " + ev.text));
      case XmlEventKind::text: out.append(trim_xml_space(ev.text)); break;
      case XmlEventKind::end:
        if (listed(line_end_names, xml_local_name_after_last_colon(ev.name))) out += '\n';
        break;
      case XmlEventKind::empty:
        if (listed(space_names, xml_local_name_after_last_colon(ev.name))) out += ' ';
        break;
      default: break;
    }
    if (out.size() > kMaxRawTextBytes) return fail(file_damaged_error("Office", raw_text_limit_error()));
  }
}

// An I/O failure opening the zip becomes a read-permission error carrying that I/O error; any
// other failure means the package is damaged.
Result<ZipPackage> open_office_package(const std::filesystem::path& path, std::string_view format_name) {
  auto package = ZipPackage::open(path);
  if (package) return std::move(*package);
  if (package.error().io) return fail(app_error_from_io("PERMISSION_DENIED", "无法读取所选文件。", package.error().io_error, true));
  return fail(file_damaged_error(format_name, package.error().text));
}

// A part that cannot be read or is not valid UTF-8 both count as a damaged file of the given
// format.
Result<std::string> read_package_part_text(ZipPackage& package, std::string_view part_name, std::string_view format_name) {
  auto bytes = package.read(part_name);
  if (!bytes) return fail(file_damaged_error(format_name, bytes.error()));
  if (!is_valid_utf8(*bytes)) return fail(file_damaged_error(format_name, "part is not valid UTF-8: " + std::string(part_name)));
  return std::move(*bytes);
}

// Word text comes from word/document.xml alone: paragraphs and table rows end lines, tabs and
// breaks become spaces.
Result<std::string> extract_docx_text(const std::filesystem::path& path) {
  auto package = open_office_package(path, "Word");
  if (!package) return fail(package.error());
  auto xml = read_package_part_text(*package, "word/document.xml", "Word");
  if (!xml) return fail(xml.error());
  return collect_xml_text(*xml, {"p", "tr"}, {"tab", "br"});
}

// Strips the prefix and suffix, repeatedly, then one leading plus sign; the rest must parse whole
// as a decimal number. slide12.xml gives 12, while slide1a.xml or a name with no digits gives
// UINT64_MAX, which sorts after every readable number.
std::uint64_t slide_number_of_part(std::string_view name) {
  constexpr std::string_view prefix = "ppt/slides/slide";
  constexpr std::string_view suffix = ".xml";
  constexpr std::uint64_t unreadable = UINT64_MAX;
  while (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  while (name.ends_with(suffix)) name.remove_suffix(suffix.size());
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return unreadable;
  std::uint64_t value = 0;
  auto res = std::from_chars(name.data(), name.data() + name.size(), value);
  if (res.ec != std::errc() || res.ptr != name.data() + name.size()) return unreadable;
  return value;
}

// Sorting by number rather than name puts slide2 before slide10; the stable sort keeps unreadable
// names, all tied at UINT64_MAX, in entry order at the end.
std::vector<std::string> ordered_slide_parts(const std::vector<std::string>& entry_names) {
  std::vector<std::string> slides;
  for (const auto& n : entry_names)
    if (n.starts_with("ppt/slides/slide") && n.ends_with(".xml")) slides.push_back(n);
  std::stable_sort(slides.begin(), slides.end(), [](const std::string& a, const std::string& b) {
    return slide_number_of_part(a) < slide_number_of_part(b);
  });
  return slides;
}

// Each slide is headed with its position in the sorted list from 1, not the number in its part
// name, so gaps in the numbering do not show.
Result<std::string> extract_pptx_text(const std::filesystem::path& path) {
  auto package = open_office_package(path, "PPT");
  if (!package) return fail(package.error());
  auto names = package->entry_names();
  if (!names) return fail(file_damaged_error("PPT", names.error()));
  const auto slides = ordered_slide_parts(*names);
  if (slides.empty()) return fail(file_damaged_error("PPT", "未找到幻灯片"));
  std::string out;
  std::size_t n = 0;
  for (const auto& part : slides) {
    auto xml = read_package_part_text(*package, part, "PPT");
    if (!xml) return fail(xml.error());
    auto text = collect_xml_text(*xml, {"p"}, {"br"});
    if (!text) return fail(text.error());
    out += "第 " + std::to_string(++n) + " 页\n" + *text + "\n";
    if (out.size() > kMaxRawTextBytes) return fail(file_damaged_error("PPT", raw_text_limit_error()));
  }
  return out;
}

// An open error mentioning password or encrypted, in any letter case, counts as encryption; any
// other as damage.
Result<std::string> extract_spreadsheet_text(const std::filesystem::path& path) {
  auto book = open_workbook(path);
  if (!book) {
    const std::string lowered = lower_ascii(book.error());
    if (contains(lowered, "password") || contains(lowered, "encrypted")) return fail(encrypted_error());
    return fail(file_damaged_error("Excel", book.error()));
  }
  std::string out;
  for (const auto& name : (*book)->sheet_names()) {
    auto range = (*book)->read_sheet(name);
    if (!range) return fail(file_damaged_error("Excel", "工作表 " + name + ": " + range.error()));
    out += "工作表：" + name + "\n";
    // Every row ends with a line feed, empty rows included, and every sheet with a blank line.
    // Before each cell come as many tabs as its column lies past the previous cell's: cells at
    // columns 0 and 2 give a, two tabs, b.
    for (std::uint32_t r = 0; r < range->rows; ++r) {
      // Trailing empty cells would only add tabs that normalisation removes again;
      // leaving them out keeps a sparse sheet from building megabytes of tabs.
      auto row = range->cells.find(r);
      if (row != range->cells.end()) {
        std::uint32_t col = 0;
        for (const auto& [c, text] : row->second) {
          out.append(c - col, '\t');
          out += text;
          col = c;
        }
      }
      out += '\n';
      if (out.size() > kMaxRawTextBytes) return fail(file_damaged_error("Excel", raw_text_limit_error()));
    }
    out += '\n';
  }
  return out;
}

// A /Encrypt anywhere in the bytes counts as encryption before Poppler is asked; a document still
// locked after loading counts the same.
Result<std::string> extract_pdf_text(const std::filesystem::path& path, std::string_view bytes) {
  if (contains(bytes, "/Encrypt")) return fail(encrypted_error());
  // The lock spans loading and every page, and Restore clears the hook's closure on each return so
  // nothing writes into last_message once it is gone.
  std::lock_guard lock(pdf_mutex());
  std::string last_message;
  poppler::set_debug_error_function(collect_pdf_message, &last_message);
  struct Restore {
    ~Restore() { poppler::set_debug_error_function(collect_pdf_message, nullptr); }
  } restore;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
  if (!doc) return fail(file_damaged_error("PDF", last_message.empty() ? "the PDF document cannot be loaded" : last_message));
  if (doc->is_locked()) return fail(encrypted_error());
  std::string out;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) return fail(file_damaged_error("PDF", "page " + std::to_string(i + 1) + " cannot be read"));
    const poppler::byte_array utf8 = page->text().to_utf8();
    // Pages are joined with one line feed, and the whole passes through lossy_utf8.
    if (i > 0) out += '\n';
    out.append(utf8.data(), utf8.size());
    if (out.size() > kMaxRawTextBytes) return fail(file_damaged_error("PDF", raw_text_limit_error()));
  }
  return lossy_utf8(out);
}

Result<ExtractedFileText> extract_selected_file_text(const std::filesystem::path& path, std::uint64_t max_source_bytes,
                                                     std::uint64_t max_characters) {
  // The size limit is checked from stat before anything is read, so an oversized file is never
  // read; the character limit needs the normalised text.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return fail(app_error_from_errno("FILE_NOT_FOUND", "选择的文件不存在或无法读取。", errno, false));
  if (!S_ISREG(st.st_mode))
    return fail(app_error("AI_FILE_UNSUPPORTED", "AI 一次只能读取教师主动选择的一个文件，不能选择目录。", false));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_source_bytes) {
    AppError e = app_error("AI_FILE_TOO_LARGE", "文件体积超过本次 AI 上传上限，内容未提取、未上传，也不会扣除额度。", false);
    e.details = Json{{"sourceSizeBytes", size}, {"maxSourceBytes", max_source_bytes}};
    return fail(std::move(e));
  }
  const std::string ext_raw = path.extension().string();
  // A bare trailing dot or an extension that is not valid UTF-8 leaves the extension empty, which
  // lands in the unsupported branch.
  const std::string extension = ext_raw.size() > 1 && is_valid_utf8(ext_raw) ? lower_ascii(ext_raw.substr(1)) : std::string();

  // These bytes serve the signature check, the PDF encryption check, plain text and the hash; the
  // package and spreadsheet readers open the path again themselves.
  auto bytes = read_whole_file(path);
  if (!bytes) return fail(app_error_from_errno("PERMISSION_DENIED", "无法读取教师选择的文件。", bytes.error(), true));

  Result<std::string> raw = std::string();
  if (extension == "docx" || extension == "pptx" || extension == "xlsx") {
    if (bytes->size() >= 8 && std::equal(kCompoundSignature, kCompoundSignature + 8,
                                          reinterpret_cast<const unsigned char*>(bytes->data())))
      return fail(encrypted_error());
    raw = extension == "docx" ? extract_docx_text(path) : extension == "pptx" ? extract_pptx_text(path)
                                                                              : extract_spreadsheet_text(path);
  } else if (extension == "xls") {
    raw = extract_spreadsheet_text(path);
  } else if (extension == "pdf") {
    raw = extract_pdf_text(path, *bytes);
  } else if (extension == "txt" || extension == "log" || extension == "csv" || extension == "md" || extension == "json") {
    raw = extract_plain_text(*bytes);
  } else if (extension == "doc" || extension == "ppt") {
    return fail(app_error("AI_TEXT_NOT_EXTRACTABLE", "旧版 DOC/PPT 可继续用 Office/WPS 打开，但第一版 AI 不转换或读取该二进制格式。", false));
  } else {
    return fail(app_error("AI_FILE_UNSUPPORTED", "当前 AI 只接受 Word、PPT、Excel、文本型 PDF 和 TXT/MD。", false));
  }
  if (!raw) return fail(raw.error());

  std::string text = normalize_extracted_text(*raw);
  // Text empty after normalisation, such as a scanned PDF's, is refused rather than answered.
  if (text.empty())
    return fail(app_error("AI_TEXT_NOT_EXTRACTABLE", "文件中没有可提取文字；纯扫描 PDF 不做 OCR，内容未上传。", false));
  const std::uint64_t count = scalar_length(text);
  if (count > max_characters) {
    AppError e = app_error("AI_FILE_TOO_LARGE", "完整可读取内容超过模型上限，已在上传前终止；不会截断、拆分或扣除额度。", false);
    e.details = Json{{"characterCount", count}, {"maxCharacters", max_characters}};
    return fail(std::move(e));
  }

  ExtractedFileText result;
  const std::string name = path.filename().string();
  // A file name that is empty or not valid UTF-8 is reported as selected-file.
  result.file_name = !name.empty() && is_valid_utf8(name) ? name : "selected-file";
  result.extension = extension;
  result.text = std::move(text);
  result.character_count = count;
  // One token per three characters, rounded up: 10 characters give (10 + 2) / 3 = 4.
  result.estimated_tokens = (count + 2) / 3;
  // The size is the one stat reported, while the hash is of the bytes actually read.
  result.source_size_bytes = size;
  result.source_sha256 = sha256_hex(*bytes);
  return result;
}

}  // namespace qv::office
