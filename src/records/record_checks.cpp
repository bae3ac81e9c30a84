/*
 * Plain-text checks on record fields: month and day formats, a length limit counted in Unicode
 * scalar values, and a folder-name test for ids. The two digit helpers work as a pair: digits vets
 * a fixed-width slice before number converts it.
 */
#include "records/record_checks.hpp"

#include "core/text.hpp"

namespace qv::records {

namespace {
bool digits(std::string_view s) {
  // An empty slice counts as digits, but callers pass only fixed-width slices.
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
int number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}
}  // namespace

Status check_month_text(std::string_view label, const std::optional<std::string>& month) {
  if (!month || month->empty()) return {};
  const std::string& m = *month;
  bool ok = m.size() == 7 && digits(std::string_view(m).substr(0, 4)) && m[4] == '-' &&
            digits(std::string_view(m).substr(5, 2));
  if (ok) {
    // Only the month range is checked, so any four-digit year passes.
    int mm = number(std::string_view(m).substr(5, 2));
    ok = mm >= 1 && mm <= 12;
  }
  if (ok) return {};
  return fail(app_error_with_message("INVALID_ARGUMENT", std::string(label) + "格式无效，请使用 YYYY-MM。", false));
}

Status check_text_length(std::string_view label, std::string_view text, std::size_t maximum) {
  if (text::scalar_length(text) <= maximum) return {};
  return fail(app_error_with_message("INVALID_ARGUMENT",
                                     std::string(label) + "不能超过 " + std::to_string(maximum) + " 个字符。", false));
}

bool is_calendar_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!digits(s.substr(0, 4)) || !digits(s.substr(5, 2)) || !digits(s.substr(8, 2))) return false;
  int y = number(s.substr(0, 4)), m = number(s.substr(5, 2)), d = number(s.substr(8, 2));
  // The range check comes before days[m - 1], so the index stays within 0..11.
  if (m < 1 || m > 12 || d < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Year 2000 is leap because it divides by 400, while 1900 is not because it divides by 100 only,
  // so February ends on 29 in the first and 28 in the second.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int last = days[m - 1] + (m == 2 && leap ? 1 : 0);
  return d <= last;
}

bool is_plain_path_segment(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  std::size_t i = 0;
  while (i < id.size()) {
    char32_t c = text::next_scalar(id, i);
    // Each step decodes one whole scalar and moves i past it; DEL and the C1 range 0x80..0x9F are
    // refused along with the ASCII controls.
    if (c == U'\\' || c == U'/' || c == U':' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

}  // namespace qv::records
