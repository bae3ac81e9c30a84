/*
 * Recognizes a one-cell timetable edit in a prompt without the model. Whitespace is removed and
 * prompts about the class timetable are declined. The code then finds the first weekday word, a
 * 第…节 period after it and a change verb after that. The text after the verb, stripped of filler
 * and edge punctuation, becomes the course. The edit goes to the platform_schedule tool as a
 * set_class call, and its mutations come back with a short confirmation. Any step that fails
 * returns nothing, so the model handles the prompt.
 */
#include "copilot/local_timetable_edit.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"

namespace qv::copilot {

namespace {

// A prompt that names the class timetable is left to the model, because this path only makes
// set_class edits.
constexpr std::string_view kClassTimetableWords[] = {"班级课表", "班课表", "本班课表"};

// Entries are tried in table order, not by their position in the prompt, so in "周一和星期三" the 星期三
// entry is hit first. 星期天 and 周天 both map to 周日.
constexpr std::pair<std::string_view, std::string_view> kWeekdayWords[] = {
    {"星期一", "周一"}, {"星期二", "周二"}, {"星期三", "周三"}, {"星期四", "周四"},
    {"星期五", "周五"}, {"星期六", "周六"}, {"星期日", "周日"}, {"星期天", "周日"},
    {"周一", "周一"},   {"周二", "周二"},   {"周三", "周三"},   {"周四", "周四"},
    {"周五", "周五"},   {"周六", "周六"},   {"周日", "周日"},   {"周天", "周日"},
};

constexpr std::string_view kChangeVerbs[] = {"改为", "改成", "换成", "变成", "设为"};

// Suffixes are removed in table order, each at most once: "数学课吧。" loses 。, then 吧, then 课, leaving
// 数学.
constexpr std::string_view kCourseFillerSuffixes[] = {"。", "！", "!", "，", ",", ".", "谢谢",
                                                      "吧", "呀", "哈", "的课", "课"};

constexpr std::pair<std::string_view, int> kPeriodNumerals[] = {
    {"一", 1}, {"二", 2}, {"三", 3}, {"四", 4},  {"五", 5},   {"六", 6},
    {"七", 7}, {"八", 8}, {"九", 9}, {"十", 10}, {"十一", 11}, {"十二", 12},
};

bool is_edge_character(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'\u201C' || c == U'\u201D' || c == U'\u300C' || c == U'\u300D' ||
         c == U'\u3002' || c == U'\uFF0C' || c == U'\uFF01';
}

std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = text::next_scalar(text, i);
    if (!text::is_white_space(c)) out.append(text.substr(start, i - start));
  }
  return out;
}

// The start of the last scalar of a non-empty text.
std::size_t last_scalar_start(std::string_view s) {
  // The caller must pass a non-empty text, since an empty one would underflow size() - 1. The loop
  // steps back over UTF-8 continuation bytes to the lead byte.
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::string_view strip_edge_characters(std::string_view s) {
  for (;;) {
    if (s.empty()) return s;
    std::size_t i = 0;
    if (is_edge_character(text::next_scalar(s, i))) {
      s.remove_prefix(i);
      continue;
    }
    const std::size_t last = last_scalar_start(s);
    std::size_t j = last;
    // The last scalar is dropped only when its decoding ends exactly at the end, so a cut-off byte
    // sequence stays in place. "「数学」" becomes 数学 after two passes.
    if (is_edge_character(text::next_scalar(s, j)) && j == s.size()) {
      s.remove_suffix(s.size() - last);
      continue;
    }
    return s;
  }
}

// The period of the first 第…节 pair in `rest` that names one.
std::optional<int> find_period(std::string_view rest) {
  constexpr std::string_view kOrdinal = "第";
  constexpr std::string_view kPeriod = "节";
  std::size_t from = 0;
  for (;;) {
    // When the text between 第 and the next 节 is not a period number, the search resumes after this
    // 第, so "第二周第3节" gives 3.
    const std::size_t at = rest.find(kOrdinal, from);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t inner = at + kOrdinal.size();
    const std::size_t end = rest.find(kPeriod, inner);
    if (end != std::string_view::npos) {
      if (auto n = parse_period_number(text::trim(rest.substr(inner, end - inner)))) return n;
    }
    from = inner;
  }
}

}  // namespace

std::optional<int> parse_period_number(std::string_view text) {
  if (text.empty() || text == "+" || text == "-") return std::nullopt;
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (all_digits) {
    int value = 0;
    for (char c : digits) {
      value = value * 10 + (c - '0');
      // The loop stops as soon as the value passes 20, which also keeps a long digit string from
      // overflowing int.
      if (value > 20) return std::nullopt;
    }
    // "0" and "00" are refused; "007" reads as 7.
    if (value < 1) return std::nullopt;
    return value;
  }
  // A minus sign is refused only after the digit test has failed on it. Numerals must match the
  // whole text, so "+三" or "十三" give nothing.
  if (text.front() == '-') return std::nullopt;
  for (const auto& [word, value] : kPeriodNumerals)
    if (text == word) return value;
  return std::nullopt;
}

std::optional<CopilotTurnResult> try_local_timetable_edit(std::string_view prompt, PlatformSnapshot& snapshot,
                                                          const std::string& model) {
  // Whitespace inside the course is removed too, so "Math Class" would be written as MathClass.
  const std::string compact = without_white_space(prompt);
  if (compact.empty()) return std::nullopt;
  for (auto word : kClassTimetableWords)
    if (compact.find(word) != std::string::npos) return std::nullopt;

  std::string_view day;
  std::string_view rest;
  for (const auto& [word, name] : kWeekdayWords) {
    const std::size_t at = compact.find(word);
    if (at == std::string::npos) continue;
    day = name;
    // rest starts at the weekday, so the period and the verb must come after it.
    rest = std::string_view(compact).substr(at);
    break;
  }
  if (day.empty()) return std::nullopt;

  const auto period = find_period(rest);
  if (!period) return std::nullopt;

  std::string_view course;
  bool verb_found = false;
  for (auto verb : kChangeVerbs) {
    const std::size_t at = rest.find(verb);
    if (at == std::string_view::npos) continue;
    course = rest.substr(at + verb.size());
    verb_found = true;
    break;
  }
  if (!verb_found) return std::nullopt;
  for (auto suffix : kCourseFillerSuffixes)
    if (course.ends_with(suffix)) course.remove_suffix(suffix.size());
  course = text::trim(strip_edge_characters(course));
  if (course.empty()) return std::nullopt;

  const std::string today = snapshot.is_object() && snapshot.contains("today") && snapshot["today"].is_string()
                                ? snapshot["today"].get<std::string>()
                                : std::string();
  const Json arguments = {{"action", "set_class"}, {"day", day}, {"period", *period}, {"course", course}};
  // A refusal by the tool returns nothing instead of an error, so the model answers the prompt.
  auto outcome = dispatch_platform_tool("platform_schedule", arguments, snapshot, today);
  if (!outcome) return std::nullopt;

  CopilotTurnResult result;
  // The period is written in digits whatever the prompt used: "周三第三节改成数学" yields 已将周三第3节改为「数学」。
  result.content = "已将" + std::string(day) + "第" + std::to_string(*period) + "节改为「" + std::string(course) + "」。";
  result.model = model;
  result.mutations = std::move(outcome->mutations);
  return result;
}

}  // namespace qv::copilot
