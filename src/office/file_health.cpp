/*
 * Classifies a file by its lower-cased extension and then checks its content without changing it.
 * Legacy types are only labelled, a PDF must start with its header, and an OOXML file must be a
 * ZIP archive holding three required parts. Every outcome becomes an assessment with a state, a
 * label and a message, never an error, and that includes unreadable and damaged files.
 * assess_office_file adds the lock-file signal last, so it can join any state.
 * assess_listed_records applies this check to listed records, and the write functions turn the
 * results into JSON objects.
 */
#include "office/file_health.hpp"

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include <zip.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "office/lock_file_signal.hpp"

namespace qv::office {

namespace fs = std::filesystem;

namespace {

// Appended to the message of an assessment in any state, including unsupported, whenever a lock
// file lies beside the file.
constexpr std::string_view kLockSentence =
    " 检测到同目录 Office 锁文件信号；这不等同于系统强制占用，实际操作仍以当前系统返回结果为准。";

OfficeFileAssessment pdf_healthy() {
  return make_office_assessment("healthy", "PDF 文件", "平台不预览正文，可交给系统默认程序或其他可用程序打开。", true);
}
OfficeFileAssessment pdf_mismatch() {
  return make_office_assessment("content_mismatch", "扩展名与内容不一致",
                                "未检测到 PDF 文件头；平台不修复，原文件保持不变。", true);
}
OfficeFileAssessment ooxml_healthy() {
  return make_office_assessment("healthy", "结构正常", "必要 OOXML 包结构存在，可交给外部 Office/WPS 打开。", true);
}
OfficeFileAssessment ooxml_mismatch() {
  return make_office_assessment("content_mismatch", "扩展名与内容不一致",
                                "文件不是可识别的 OOXML ZIP 包；平台不改名、不修复，仍可尝试外部打开。", true);
}

// The text after the last dot of the last component, lower-cased; empty when there
// is none or it is not UTF-8. A name that only begins with a dot has none.
std::string extension_of(const fs::path& path) {
  // Examples: "Report.DOCX" gives "docx" and "a.tar.gz" gives "gz". ".bashrc" (dot at index 0) and
  // "README" give nothing. An extension that is not UTF-8 also gives nothing, so that file is
  // reported as unsupported.
  const std::string name = path.filename().native();
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return {};
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// Every extension other than docx and pptx maps to the workbook part; assess_office_file calls
// assess_ooxml only with docx, pptx or xlsx.
std::string_view main_part_of(std::string_view ext) {
  if (ext == "docx") return "word/document.xml";
  if (ext == "pptx") return "ppt/presentation.xml";
  return "xl/workbook.xml";
}

OfficeFileAssessment assess_ooxml(const fs::path& path, std::string_view ext) {
  const auto head = read_file_head(path);
  if (!head) return ooxml_mismatch();
  // A head beginning with these eight bytes is reported as encrypted before the ZIP signature is
  // tested; a head shorter than eight bytes skips this check.
  static constexpr unsigned char kCompound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (head->size() >= 8 && std::equal(kCompound, kCompound + 8, reinterpret_cast<const unsigned char*>(head->data()))) {
    return make_office_assessment("encrypted", "可能已加密",
                                  "检测到 Office 加密容器特征；平台不解密，原文件保持不变，可交给外部程序输入密码。",
                                  true);
  }
  // A head of fewer than two bytes, or one not starting with "PK", counts as a content mismatch
  // rather than damage.
  if (head->size() < 2 || !head->starts_with("PK")) return ooxml_mismatch();

  // The file is opened a second time for libzip, since read_file_head has already closed its own
  // descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return make_office_assessment("unreadable", "当前无法读取",
                                  "平台无法读取基础包结构，但不会修改文件；可尝试外部打开。", true);
  }
  int code = 0;
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  // If zip_fdopen fails, the descriptor still belongs to this code, so it is closed here. If it
  // succeeds, the archive owns the descriptor and zip_discard releases it.
  if (!archive) {
    ::close(fd);
    return make_office_assessment("damaged", "文件可能损坏", "OOXML ZIP 结构无法打开；平台不修复，原文件保持不变。",
                                  true);
  }
  OfficeFileAssessment result = ooxml_healthy();
  // Each required part must be found by its exact name and must also open; a part that is present
  // but cannot be opened counts as missing. The first failure ends the loop with a damaged state.
  for (std::string_view part : {std::string_view("[Content_Types].xml"), std::string_view("_rels/.rels"),
                                main_part_of(ext)}) {
    const std::string name(part);
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
    zip_file_t* file = index < 0 ? nullptr : zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) {
      result = make_office_assessment("damaged", "文件结构不完整", "OOXML 必要部件缺失；平台不修复，原文件保持不变。",
                                      true);
      break;
    }
    zip_fclose(file);
  }
  // The archive is only read, so it is discarded and nothing is written back.
  zip_discard(archive);
  return result;
}

}  // namespace

// lock_file_signal always starts false; only assess_office_file sets it.
OfficeFileAssessment make_office_assessment(std::string state, std::string label, std::string message,
                                            bool can_attempt_external_open) {
  return OfficeFileAssessment{std::move(state), std::move(label), std::move(message), can_attempt_external_open,
                              false};
}

// Makes a single read. A short read returns fewer bytes, an empty file gives an empty string
// rather than none, and a read interrupted by EINTR is retried.
std::optional<std::string> read_file_head(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[16];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

OfficeFileAssessment assess_office_file(const fs::path& path) {
  const std::string ext = extension_of(path);
  OfficeFileAssessment a;
  // The extension alone picks the check, and the content never moves a file to another branch; a
  // ZIP archive named .pdf is reported as a PDF mismatch.
  if (ext == "doc" || ext == "ppt" || ext == "xls") {
    a = make_office_assessment("legacy", "旧版 Office 格式", "平台不转换旧格式，可尝试交给外部 Office/WPS 打开。", true);
  } else if (ext == "pdf") {
    const auto head = read_file_head(path);
    // An empty or unreadable file falls to the mismatch result, just like one with a wrong header.
    a = head && head->size() >= 5 && head->starts_with("%PDF-") ? pdf_healthy() : pdf_mismatch();
  } else if (ext == "docx" || ext == "pptx" || ext == "xlsx") {
    a = assess_ooxml(path, ext);
  } else {
    a = make_office_assessment("unsupported", "非 P0-2 Office 文件", "文件继续保留和显示；本原型不解析或转换。", false);
  }
  if (office_lock_file_signal(path)) {
    a.lock_file_signal = true;
    a.message += kLockSentence;
  }
  return a;
}

std::vector<OfficeFileListItem> assess_listed_records(const std::vector<storage::FileRecord>& records) {
  std::vector<OfficeFileListItem> out;
  out.reserve(records.size());
  for (const auto& record : records) {
    OfficeFileAssessment a;
    // Such records are described from their status alone. The state is the status unchanged, the
    // file is never opened, and can_attempt_external_open is false.
    if (record.is_directory || record.status != "active") {
      std::string message;
      if (record.status == "missing") message = "原文件已移动、重命名或删除；平台未自动搜索新位置。";
      else if (record.status == "offline") message = "存储设备当前不可用。";
      else message = "文件夹不参与 Office 格式检查。";
      a = make_office_assessment(record.status, record.is_directory ? "文件夹" : "当前不可用", std::move(message),
                                 false);
    } else {
      a = assess_office_file(fs::path(record.absolute_path));
    }
    out.push_back(OfficeFileListItem{record, std::move(a)});
  }
  return out;
}

void write_office_file_assessment(std::string& out, const OfficeFileAssessment& a) {
  json::ObjectWriter w(out);
  w.str("state", a.state)
      .str("label", a.label)
      .str("message", a.message)
      .boolean("canAttemptExternalOpen", a.can_attempt_external_open)
      .boolean("lockFileSignal", a.lock_file_signal);
  w.end();
}

// The record is nested under "file" and its assessment under "assessment".
void write_office_file_list_item(std::string& out, const OfficeFileListItem& item) {
  json::ObjectWriter w(out);
  storage::write_file_record(w.value("file"), item.file);
  write_office_file_assessment(w.value("assessment"), item.assessment);
  w.end();
}

}  // namespace qv::office
