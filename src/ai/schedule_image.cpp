/*
 * Turns a timetable photo into rows of text cells by sending it to DeepSeek's vision model.
 * parse_schedule_image checks the path with stat, its extension and an optional authorizer.
 * recognize_schedule_image then reads at most one byte past the limit and builds a JSON body with
 * the image inline as a Base64 data URL plus the recognition prompt. It posts that body and takes
 * the first choice's text. parse_schedule_rows finds the JSON object in that text, keeps rows that
 * have content, renames header aliases, and warns when no section column is found. Size and
 * extension are checked both before and after reading, since the file can change in between.
 */
#include "ai/schedule_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ai/deepseek_chat.hpp"
#include "ai/http_client.hpp"
#include "core/text.hpp"

namespace qv::ai {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecognitionPrompt =
    "这是一张中小学课程表照片。请识别整张表，只输出一个 JSON 对象，不要 markdown、不要解释。\n"
    "格式：\n"
    "{\"rows\":[[\"节次\",\"开始\",\"结束\",\"周一\",\"周二\",\"周三\",\"周四\",\"周五\"],[\"上1\",\"07:40\",\"08:20\",\"信息应用 初一-80\",\"信息科技 初一-76\",\"\",\"\",\"\"]]}\n"
    "规则：\n"
    "1. 表头必须是「节次、开始、结束」再加周一至周五（若原表是星期一则仍写成周一）。没有周六周日就不要这两列。\n"
    "2. 节次：早读；上午第 N 节写成上N；下午第 N 节写下N；午休；延时第 N 节写成延时N；晚自习写成晚N。\n"
    "3. 时间如 07:40-08:20 拆成开始 07:40、结束 08:20。24 小时、两位分钟。\n"
    "4. 格子里若有多行（例如上面学科、下面班级），用一个空格连成一句，保持原文字，不要只保留学科，也不要改写成「语文」。\n"
    "5. 空格子用空字符串。看不清的格子也用空字符串，不要编造。\n"
    "6. 不要输出早读/午休以外的说明文字行。";
constexpr const char* kNotReadable = "课表图片不存在或无法读取。";
constexpr const char* kTooLarge = "课表图片需小于 8 MB，请压缩后再试。";
constexpr const char* kNoTable = "课表照片没有返回可解析的表格。";
constexpr const char* kNoSectionColumn = "未识别到节次列，请核对导入结果。";

// Every parse failure carries this code with the flag true.
AppError parse_failed(std::string_view message) { return app_error("AI_SCHEDULE_PARSE_FAILED", message, true); }

AppError with_cause(AppError e, std::string_view cause) {
  return set_error_details(std::move(e), Json{{"cause", std::string(cause)}});
}

AppError too_large() { return app_error("FILE_TOO_LARGE", kTooLarge, false); }

// The final name of the path; trailing separators do not hide it.
std::string file_name_of(const fs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Only A–Z are changed, so bytes of multi-byte UTF-8 characters pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// At most one byte past the limit is read, so an oversized file is known without
// holding all of it.
Result<std::string> read_capped(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(app_error_from_errno("FILE_NOT_FOUND", kNotReadable, errno, false));
  std::string bytes;
  // The extra byte lets the caller tell a file of exactly the limit from a larger one: a result of
  // limit+1 bytes is rejected as too large.
  const std::size_t cap = static_cast<std::size_t>(kScheduleImageMaxBytes) + 1;
  struct stat st {};
  // The fstat size only sizes the reservation. The loop below decides the real length, whatever
  // the file did after fstat.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), cap));
  }
  char buffer[65536];
  while (bytes.size() < cap) {
    const std::size_t want = std::min(sizeof buffer, cap - bytes.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      // A read interrupted by a signal is retried instead of being reported as unreadable.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(app_error_from_errno("FILE_NOT_FOUND", kNotReadable, err, false));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// This is standard Base64 with '=' padding. One leftover byte gives two characters and "=="; two
// leftover bytes give three characters and "=". A 4-byte input therefore gives 8 characters.
void append_base64(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (const std::size_t rest = n - i; rest > 0) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    if (rest == 2) v |= std::uint32_t{p[i + 1]} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
}

// The request body, written in one pass: the Base64 text of a photo at the limit is
// over 11 MB and is not copied again.
std::string request_body(std::string_view mime, std::string_view image) {
  std::string body;
  // image.size()/3*4+4 covers the Base64 text including a padded last group. For example, 10 bytes
  // need 16 characters and 10/3*4+4 = 16. The prompt length and 512 cover the fixed JSON.
  body.reserve(image.size() / 3 * 4 + 4 + kRecognitionPrompt.size() + 512);
  body += "{\"model\":";
  json::append_string(body, kVisionModel);
  body += ",\"messages\":[{\"role\":\"user\",\"content\":[{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:";
  // The MIME text is inserted unescaped. It only ever comes from schedule_image_mime_type's fixed
  // list.
  body += mime;
  body += ";base64,";
  append_base64(body, image);
  body += "\"}},{\"type\":\"text\",\"text\":";
  json::append_string(body, kRecognitionPrompt);
  body += "}]}]}";
  return body;
}

// The 401 and 429 messages match the chat error. Any other status gets a photo-specific message,
// with the flag true only for 500–599.
AppError status_error(long status) {
  std::string_view message = "DeepSeek 未能识别这张课表照片，请稍后重试。";
  if (status == 401) message = "DeepSeek API Key 无效或已失效，请重新配置。";
  if (status == 429) message = "DeepSeek 请求过于频繁或额度不足，请稍后重试。";
  return set_error_details(app_error("AI_SERVICE_UNAVAILABLE", message, status >= 500 && status <= 599),
                           Json{{"httpStatus", status}});
}

// "choices"[0]."message"."content" when it is a string, else empty.
std::string_view answer_content(const Json& reply) {
  if (!reply.is_object()) return {};
  auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return {};
  const Json& first = (*choices)[0];
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return {};
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return {};
  return content->get_ref<const std::string&>();
}

// Ordinary spaces and U+3000 ideographic spaces are dropped while whole scalars are walked, so "星期
// 一" becomes "星期一". Every other byte is copied as it stands.
std::string without_spaces(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  std::size_t i = 0;
  while (i < cell.size()) {
    const std::size_t start = i;
    const char32_t c = text::next_scalar(cell, i);
    if (c == U' ' || c == U'\u3000') continue;
    out.append(cell.substr(start, i - start));
  }
  return out;
}

// An alias must match the whole space-free cell. Failing that, any cell containing "节" becomes
// "节次". Anything else is returned unchanged, spaces included.
std::string normalise_header_cell(const std::string& cell) {
  struct Alias {
    std::string_view from, to;
  };
  static constexpr Alias kAliases[] = {
      {"开始时间", "开始"}, {"结束时间", "结束"},
      {"星期一", "周一"},   {"礼拜一", "周一"},   {"星期二", "周二"}, {"礼拜二", "周二"},
      {"星期三", "周三"},   {"礼拜三", "周三"},   {"星期四", "周四"}, {"礼拜四", "周四"},
      {"星期五", "周五"},   {"礼拜五", "周五"},   {"星期六", "周六"}, {"礼拜六", "周六"},
      {"星期日", "周日"},   {"星期天", "周日"},   {"礼拜日", "周日"}, {"礼拜天", "周日"},
  };
  const std::string bare = without_spaces(cell);
  for (const auto& a : kAliases) {
    if (bare == a.from) return std::string(a.to);
  }
  if (bare.find("节") != std::string::npos) return "节次";
  return cell;
}

}  // namespace

std::string_view schedule_recognition_prompt() { return kRecognitionPrompt; }

// Writes rows as nested arrays of strings, followed by the warnings list.
JsonText write_schedule_image_table(const ScheduleImageTable& table) {
  JsonText out;
  json::ObjectWriter w(out.text);
  json::append_list(w.value("rows"), table.rows, [](std::string& o, const std::vector<std::string>& row) {
    json::append_list(o, row, [](std::string& oo, const std::string& cell) { json::append_string(oo, cell); });
  });
  w.str_list("warnings", table.warnings);
  w.end();
  return out;
}

// The extension is what follows the last dot, provided that dot is not first. So ".png" has no
// extension and "a.PNG" maps to image/png. An extension that is not valid UTF-8 falls through to
// the unsupported error.
Result<std::string_view> schedule_image_mime_type(const fs::path& path) {
  const std::string name = file_name_of(path);
  const auto dot = name.rfind('.');
  std::string_view extension;
  if (dot != std::string::npos && dot > 0) extension = std::string_view(name).substr(dot + 1);
  if (text::is_valid_utf8(extension)) {
    const std::string lower = ascii_lower(extension);
    if (lower == "png") return std::string_view("image/png");
    if (lower == "jpg" || lower == "jpeg") return std::string_view("image/jpeg");
    if (lower == "webp") return std::string_view("image/webp");
    if (lower == "bmp") return std::string_view("image/bmp");
    if (lower == "gif") return std::string_view("image/gif");
  }
  return fail(app_error("FILE_TYPE_UNSUPPORTED", "课表图片请使用 PNG、JPG、JPEG、WEBP 或 BMP。", false));
}

// The text is parsed from the first '{' to its end. If trailing text breaks that parse, it is cut
// after the last '}' and tried again. So "x{\"rows\":[...]} done" parses on the second try. Only
// the second failure's text becomes the cause.
Result<ScheduleImageTable> parse_schedule_rows(std::string_view answer) {
  const std::string_view trimmed = text::trim(answer);
  const auto open = trimmed.find('{');
  if (open == std::string_view::npos) return fail(parse_failed(kNoTable));
  const std::string_view from_open = trimmed.substr(open);
  auto value = json::parse(from_open);
  if (!value) {
    const auto close = from_open.rfind('}');
    if (close == std::string_view::npos) return fail(parse_failed(kNoTable));
    value = json::parse(from_open.substr(0, close + 1));
    if (!value) {
      return fail(with_cause(parse_failed("课表照片识别结果无法解析，请换一张更清晰的照片。"), value.error()));
    }
  }
  if (!value->is_object()) return fail(parse_failed("课表照片没有识别出表格。"));
  auto rows = value->find("rows");
  if (rows == value->end() || !rows->is_array()) return fail(parse_failed("课表照片没有识别出表格。"));

  ScheduleImageTable table;
  // A non-array row and any non-string cell both become empty cells. Cells are trimmed, and rows
  // with no non-empty cell are dropped. Row lengths are not made equal.
  for (const Json& element : *rows) {
    std::vector<std::string> row;
    bool any = false;
    if (element.is_array()) {
      row.reserve(element.size());
      for (const Json& cell : element) {
        std::string t;
        if (cell.is_string()) t = std::string(text::trim(cell.get_ref<const std::string&>()));
        any = any || !t.empty();
        row.push_back(std::move(t));
      }
    }
    if (any) table.rows.push_back(std::move(row));
  }
  // At least a header and one data row must remain.
  if (table.rows.size() < 2) {
    return fail(parse_failed("课表照片识别结果不完整，请换一张更清晰的照片或改用 Excel。"));
  }
  bool has_section = false;
  // Only the first row is normalised. The section test runs after renaming, so a "节数" header
  // counts. A missing section column only adds a warning.
  for (auto& cell : table.rows.front()) {
    cell = normalise_header_cell(cell);
    has_section = has_section || cell.find("节") != std::string::npos;
  }
  if (!has_section) table.warnings.emplace_back(kNoSectionColumn);
  return table;
}

Result<ScheduleImageTable> recognize_schedule_image(const AiServiceState& ai, const fs::path& path) {
  // A null deepseek pointer means the current adapter has no photo support. This is checked before
  // any file access.
  if (!ai.deepseek) {
    return fail(app_error("AI_SERVICE_UNAVAILABLE", "当前 AI 适配器不支持识别课表照片。", false));
  }
  auto mime = schedule_image_mime_type(path);
  if (!mime) return fail(mime.error());
  auto image = read_capped(path);
  if (!image) return fail(image.error());
  // An empty file is reported with the too-large error. A size over the limit can only be the
  // extra byte read_capped allows.
  if (image->empty() || image->size() > kScheduleImageMaxBytes) return fail(too_large());
  auto key = require_api_key(*ai.deepseek);
  // The key error is replaced with a message specific to photo recognition, and the original error
  // is dropped.
  if (!key) {
    return fail(app_error("AI_API_KEY_MISSING", "识别课表照片需要 DeepSeek API Key，请到设置 → AI 服务填写。", false));
  }

  HttpRequest http;
  http.method = "POST";
  http.url = provider_url(ai.deepseek->base_url(), "/chat/completions");
  http.headers = {{"Authorization", "Bearer " + *key}, {"content-type", "application/json; charset=utf-8"}};
  http.body = request_body(*mime, *image);
  http.timeout_seconds = kScheduleImageTimeoutSeconds;
  // The image bytes are released once the body holds their Base64 copy, so only that copy remains
  // in memory during the request.
  image->clear();
  image->shrink_to_fit();
  auto response = http_send(http);
  if (!response) {
    const auto& f = response.error();
    switch (f.stage) {
      case HttpFailure::Stage::Init:
        return fail(with_cause(app_error("AI_SERVICE_UNAVAILABLE", "无法初始化 DeepSeek 网络请求。", true), f.cause));
      case HttpFailure::Stage::Connect: return fail(deepseek_connect_error(f.cause));
      case HttpFailure::Stage::Read: return fail(deepseek_read_error(f.cause));
    }
  }
  if (response->status < 200 || response->status > 299) return fail(status_error(response->status));
  auto reply = json::parse(response->body);
  // An unparsable reply gets the schedule parse code, unlike the chat path.
  if (!reply) return fail(schedule_invalid_json_error(reply.error()));
  // If the content is missing, this passes empty text, which fails with kNoTable.
  return parse_schedule_rows(text::trim(answer_content(*reply)));
}

Result<ScheduleImageTable> parse_schedule_image(const AiServiceState& ai, const std::string& file_path,
                                                const ScheduleImageAuthorizer& authorize) {
  const fs::path path(file_path);
  struct stat st {};
  // stat follows symbolic links. A path that is not a regular file is reported with the too-large
  // error, not as unreadable.
  if (::stat(path.c_str(), &st) != 0) {
    return fail(app_error_from_errno("FILE_NOT_FOUND", kNotReadable, errno, false));
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kScheduleImageMaxBytes) {
    return fail(too_large());
  }
  if (auto mime = schedule_image_mime_type(path); !mime) return fail(mime.error());
  // The authorizer runs only after the existence, size and extension checks have passed, and only
  // when one is set.
  if (authorize) {
    if (auto allowed = authorize(path); !allowed) return fail(allowed.error());
  }
  return recognize_schedule_image(ai, path);
}

}  // namespace qv::ai
