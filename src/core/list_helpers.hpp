#pragma once
// Small list routines shared by several features: sort orders for lists sent to the
// interface or a phone, removal of JSON records by id, and row/path collectors.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"

namespace qv::lists {

// Phone resource listing: kind exactly "directory" first, then by lower-cased name.
bool compare_entries_directories_first(std::string_view kind_a, std::string_view name_a,
                                       std::string_view kind_b, std::string_view name_b);

template <class T>  // T has .kind and .name
void sort_directories_first(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) {
    return compare_entries_directories_first(a.kind, a.name, b.kind, b.name);
  });
}

template <class T>  // T has .selected and .display_name
void sort_pet_catalog(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) {
    if (a.selected != b.selected) return a.selected;
    return a.display_name < b.display_name;
  });
}

template <class T>  // T has .display_name
void sort_office_applications(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const T& a, const T& b) { return a.display_name < b.display_name; });
}

// Countdown order as phone sync reads the items: date trimmed and cut to ten characters,
// name trimmed; by date, then by name.
bool countdown_before(std::string_view name_a, std::string_view date_a, std::string_view name_b,
                      std::string_view date_b);

template <class T>  // T has .name and .date
void sort_countdowns(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const T& a, const T& b) { return countdown_before(a.name, a.date, b.name, b.date); });
}

// Removes every element that is an object whose "id" is a string equal to `id`.
void remove_entries_by_id(Json& array, std::string_view id);

// The comparison key of a path: on Linux paths compare exactly, so the text itself.
std::string path_comparison_key(std::string_view path);
// Adds each path's key and, when it resolves on disk to another key, that key too.
void collect_path_keys(std::set<std::string>& keys, const std::vector<std::string>& paths);

// One spreadsheet cell as the spreadsheet reader delivers it.
struct CellInt { std::int64_t value; };
struct CellFloat { double value; };
struct CellText { std::string value; };
struct CellBool { bool value; };
struct CellDateTime { double serial; };      // a date or time: its spreadsheet serial number
struct CellDateText { std::string value; };  // a date or duration stored as text
struct CellError { std::string text; };      // "#DIV/0!", "#N/A", ...
struct CellEmpty {};
using SpreadsheetCell =
    std::variant<CellEmpty, CellInt, CellFloat, CellText, CellBool, CellDateTime, CellDateText, CellError>;

// Shortest decimal text that reads back, never in exponent form; 160.0 gives "160".
std::string plain_number_text(double value);
std::vector<std::string> cells_to_texts(const std::vector<SpreadsheetCell>& row);
// Strings become their trimmed text; every other value the empty text.
std::vector<std::string> json_cells_to_texts(const Json& values);

}  // namespace qv::lists
