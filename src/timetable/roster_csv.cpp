/*
 * Splits CSV bytes into a RosterTable of string fields: a header row followed by at most
 * kRosterCsvDataRecords data rows, with anything after those ignored. CsvRecords is a forward-only
 * cursor that yields one record for each call to next. It also remembers the ordinal and byte
 * offset of the last record, which utf8_problem uses to describe the first field that is not valid
 * UTF-8. A UTF-8 byte-order mark is skipped. Invalid text in any record that is read fails the
 * whole table with FILE_DAMAGED.
 */
#include "timetable/roster_csv.hpp"

#include <optional>

#include "core/json.hpp"
#include "core/text.hpp"

namespace qv::timetable {

namespace {

class CsvRecords {
 public:
  explicit CsvRecords(std::string_view bytes) : in_(bytes) {
    if (in_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  // The next record's fields, or nothing at the end of the input.
  std::optional<std::vector<std::string>> next() {
    // Blank lines produce no record.
    while (pos_ < in_.size() && (in_[pos_] == '\r' || in_[pos_] == '\n')) ++pos_;
    if (pos_ >= in_.size()) return std::nullopt;
    ++record_;
    // record_ counts from 1 and start_ is the offset after any skipped blank lines; only
    // utf8_problem reads them.
    start_ = pos_;
    std::vector<std::string> fields;
    std::string field;
    // Start is the beginning of a field, the only place where a quote opens quoted mode; a quote
    // met in Plain is kept as a literal character.
    enum class State { Start, Plain, Quoted, QuoteInQuoted } state = State::Start;
    while (pos_ < in_.size()) {
      const char c = in_[pos_++];
      switch (state) {
        case State::Start:
        case State::Plain:
          if (c == ',') {
            fields.push_back(std::move(field));
            field.clear();
            state = State::Start;
          } else if (c == '\r' || c == '\n') {
            // CRLF is consumed as one terminator, and a lone CR also ends the record.
            if (c == '\r' && pos_ < in_.size() && in_[pos_] == '\n') ++pos_;
            fields.push_back(std::move(field));
            return fields;
          } else if (c == '"' && state == State::Start) {
            state = State::Quoted;
          } else {
            field.push_back(c);
            state = State::Plain;
          }
          break;
        // Commas and line breaks inside quotes are kept in the field.
        case State::Quoted:
          if (c == '"') {
            state = State::QuoteInQuoted;
          } else {
            field.push_back(c);
          }
          break;
        case State::QuoteInQuoted:
          // A doubled quote yields one literal quote: "a""b" gives a"b.
          if (c == '"') {
            field.push_back('"');
            state = State::Quoted;
          } else {
            // The quoted part has ended; what follows up to the delimiter is kept as it is.
            --pos_;
            state = State::Plain;
          }
          break;
      }
    }
    // The end of input closes the record, even inside an unterminated quoted field, which keeps
    // the text read so far.
    fields.push_back(std::move(field));
    return fields;
  }

  // The reader's description of a record that is not UTF-8, or nothing when it is.
  std::optional<std::string> utf8_problem(const std::vector<std::string>& fields) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!text::is_valid_utf8(fields[i])) {
        return "invalid utf-8: invalid UTF-8 in field " + std::to_string(i) + " of record " +
               std::to_string(record_) + " (byte " + std::to_string(start_) + ")";
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;
  std::size_t record_ = 0;
};

AppError csv_error(std::string_view message, const std::string& reason) {
  AppError e = app_error("FILE_DAMAGED", message, false);
  e.details = Json{{"csvError", reason}};
  return e;
}

}  // namespace

Result<RosterTable> read_csv_table(std::string_view bytes) {
  CsvRecords records(bytes);
  RosterTable rows;
  auto header = records.next();
  if (!header) {
    // Empty or blank-only input yields a single empty header row rather than an error.
    rows.emplace_back();
    return rows;
  }
  if (auto problem = records.utf8_problem(*header)) return fail(csv_error("CSV 表头无法读取。", *problem));
  rows.push_back(std::move(*header));
  for (std::size_t n = 0; n < kRosterCsvDataRecords; ++n) {
    auto record = records.next();
    if (!record) break;
    if (auto problem = records.utf8_problem(*record)) return fail(csv_error("CSV 数据行无法读取。", *problem));
    rows.push_back(std::move(*record));
  }
  return rows;
}

}  // namespace qv::timetable
