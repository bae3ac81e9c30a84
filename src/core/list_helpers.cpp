/*
 * Implements the shared list comparisons and conversions. The two comparison functions are the
 * orderings behind the header's stable sorts. remove_entries_by_id edits a JSON array in place,
 * collect_path_keys gathers path texts along with their resolved forms, and the cell converters
 * turn spreadsheet or JSON rows into strings.
 */
#include "core/list_helpers.hpp"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace qv::lists {

bool compare_entries_directories_first(std::string_view kind_a, std::string_view name_a,
                                       std::string_view kind_b, std::string_view name_b) {
  const bool dir_a = kind_a == "directory";
  const bool dir_b = kind_b == "directory";
  // Directories come before every other kind, so a directory named b precedes a file named A.
  // Within one kind, names that match after lower-casing are equivalent and keep their input order
  // under a stable sort.
  if (dir_a != dir_b) return dir_a;
  return text::to_lower(name_a) < text::to_lower(name_b);
}

bool countdown_before(std::string_view name_a, std::string_view date_a, std::string_view name_b,
                      std::string_view date_b) {
  const auto da = text::take_scalars(text::trim(date_a), 10);
  const auto db = text::take_scalars(text::trim(date_b), 10);
  // Dates compare as text after trimming and cutting to ten characters. Two dates that differ only
  // beyond the tenth character tie, and the order falls to the trimmed names.
  if (da != db) return da < db;
  return text::trim(name_a) < text::trim(name_b);
}

void remove_entries_by_id(Json& array, std::string_view id) {
  if (!array.is_array()) return;
  auto& elems = array.get_ref<Json::array_t&>();
  // remove_if plus erase keeps the survivors in their order. Non-objects, and objects whose id is
  // missing or not a string, always stay.
  auto keep_end = std::remove_if(elems.begin(), elems.end(), [&](const Json& e) {
    if (!e.is_object()) return false;
    auto it = e.find("id");
    return it != e.end() && it->is_string() && it->get_ref<const std::string&>() == id;
  });
  elems.erase(keep_end, elems.end());
}

std::string path_comparison_key(std::string_view path) { return std::string(path); }

void collect_path_keys(std::set<std::string>& keys, const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    auto key = path_comparison_key(p);
    keys.insert(key);
    // realpath with a null buffer allocates its result, which is freed here. A path that does not
    // resolve, such as one missing on disk, adds only its own text.
    if (char* resolved = ::realpath(p.c_str(), nullptr)) {
      auto canonical_key = path_comparison_key(resolved);
      std::free(resolved);
      if (canonical_key != key) keys.insert(std::move(canonical_key));
    }
  }
}

std::string plain_number_text(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Fixed notation prints negative zero as -0, so it is replaced with 0. Whole values have no
  // point: 160.0 gives 160.
  if (s == "-0") s = "0";
  return s;
}

std::vector<std::string> cells_to_texts(const std::vector<SpreadsheetCell>& row) {
  std::vector<std::string> out;
  out.reserve(row.size());
  for (const auto& cell : row) {
    out.push_back(std::visit(
        [](const auto& c) -> std::string {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, CellEmpty>) return {};
          else if constexpr (std::is_same_v<C, CellInt>) return std::to_string(c.value);
          else if constexpr (std::is_same_v<C, CellFloat>) return plain_number_text(c.value);
          else if constexpr (std::is_same_v<C, CellText>) return c.value;
          else if constexpr (std::is_same_v<C, CellBool>) return c.value ? "true" : "false";
          else if constexpr (std::is_same_v<C, CellDateTime>) return plain_number_text(c.serial);
          else if constexpr (std::is_same_v<C, CellDateText>) return c.value;
          else return c.text;
        },
        cell));
  }
  return out;
}

std::vector<std::string> json_cells_to_texts(const Json& values) {
  std::vector<std::string> out;
  if (!values.is_array()) return out;
  out.reserve(values.size());
  for (const auto& v : values) {
    // Numbers, booleans, nulls and nested values become empty strings, so the output keeps one
    // entry per input position.
    if (v.is_string()) out.emplace_back(text::trim(v.get_ref<const std::string&>()));
    else out.emplace_back();
  }
  return out;
}

}  // namespace qv::lists
