// The Office Open XML workbook: a ZIP package of XML parts. Parts are inflated with a
// bound on their size (a small file may inflate to gigabytes) and streamed through the
// XML reader, so the sheet itself is never held whole; documents with a DTD are refused.
#include <expat.h>
#include <zip.h>

#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "timetable/roster_workbook.hpp"

namespace qv::timetable {

namespace {

// No legitimate part of a roster comes near this; a bomb stops here.
constexpr std::uint64_t kMaxPartBytes = 256ull << 20;

std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, const char** attributes) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view) {}
  // A handler that finds the content unusable stops the parse with its reason.
  std::optional<std::string> problem;
};

const char* attribute(const char** attributes, std::string_view wanted) {
  for (int i = 0; attributes[i]; i += 2) {
    if (local_name(attributes[i]) == wanted) return attributes[i + 1];
  }
  return nullptr;
}

struct ZipArchive {
  zip_t* archive = nullptr;
  zip_source_t* source = nullptr;
  ~ZipArchive() {
    if (archive) {
      zip_discard(archive);
    } else if (source) {
      zip_source_free(source);
    }
  }
};

class Package {
 public:
  static WorkbookResult<std::unique_ptr<Package>> open(std::string_view bytes) {
    auto p = std::unique_ptr<Package>(new Package());
    zip_error_t error;
    zip_error_init(&error);
    p->zip_.source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (p->zip_.source) p->zip_.archive = zip_open_from_source(p->zip_.source, ZIP_RDONLY, &error);
    if (!p->zip_.archive) {
      std::string reason = zip_error_strerror(&error);
      zip_error_fini(&error);
      return std::unexpected(WorkbookFailure{WorkbookFailure::Step::Open, "not a zip package: " + reason});
    }
    zip_error_fini(&error);
    return p;
  }

  bool has(const std::string& name) const { return zip_name_locate(zip_.archive, name.c_str(), ZIP_FL_NOCASE) >= 0; }

  // Streams one part through the XML reader; the error is the reason.
  std::optional<std::string> parse(const std::string& name, XmlHandler& handler) const {
    const zip_int64_t index = zip_name_locate(zip_.archive, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return "missing part " + name;
    zip_file_t* file = zip_fopen_index(zip_.archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) return "cannot open part " + name + ": " + zip_strerror(zip_.archive);
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);

    std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                                   XML_ParserFree);
    if (!parser) return std::string("out of memory");
    struct Context {
      XML_Parser parser;
      XmlHandler* handler;
      bool doctype = false;
    } context{parser.get(), &handler};
    XML_SetUserData(parser.get(), &context);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
          auto* c = static_cast<Context*>(data);
          c->handler->start(local_name(name), attributes);
          if (c->handler->problem) XML_StopParser(c->parser, XML_FALSE);
        },
        [](void* data, const XML_Char* name) {
          auto* c = static_cast<Context*>(data);
          c->handler->end(local_name(name));
          if (c->handler->problem) XML_StopParser(c->parser, XML_FALSE);
        });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* s, int len) {
      static_cast<Context*>(data)->handler->text(std::string_view(s, static_cast<std::size_t>(len)));
    });
    XML_SetStartDoctypeDeclHandler(parser.get(),
                                   [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
                                     auto* c = static_cast<Context*>(data);
                                     c->doctype = true;
                                     XML_StopParser(c->parser, XML_FALSE);
                                   });

    // The reader scans a token that a piece leaves open again from its start with the next
    // piece; pieces that grow keep one huge token from costing quadratic time.
    std::vector<char> buffer;
    std::size_t piece = std::size_t{1} << 16;
    std::uint64_t total = 0;
    for (;;) {
      buffer.resize(piece);
      piece = std::min<std::size_t>(piece * 2, std::size_t{32} << 20);
      const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
      if (got < 0) return "cannot inflate part " + name + ": " + zip_file_strerror(file);
      total += static_cast<std::uint64_t>(got);
      if (total > kMaxPartBytes) return "part " + name + " inflates beyond " + std::to_string(kMaxPartBytes) + " bytes";
      const bool last = got == 0;
      if (XML_Parse(parser.get(), buffer.data(), static_cast<int>(got), last ? XML_TRUE : XML_FALSE) !=
          XML_STATUS_OK) {
        if (handler.problem) return *handler.problem;
        if (context.doctype) return "part " + name + " declares a document type";
        return "XML error in " + name + " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) +
               ": " + XML_ErrorString(XML_GetErrorCode(parser.get()));
      }
      if (last) break;
    }
    if (handler.problem) return *handler.problem;
    return std::nullopt;
  }

 private:
  Package() = default;
  ZipArchive zip_;
};

// Relationship targets are relative to the folder of the part that names them.
std::string resolve_target(const std::string& base_folder, std::string_view target) {
  std::vector<std::string> parts;
  std::string_view rest = target;
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  } else {
    std::string_view folder = base_folder;
    while (!folder.empty()) {
      const auto slash = folder.find('/');
      parts.emplace_back(folder.substr(0, slash));
      if (slash == std::string_view::npos) break;
      folder.remove_prefix(slash + 1);
    }
  }
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.emplace_back(piece);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::string folder_of(const std::string& part) {
  const auto slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash);
}

std::string rels_of(const std::string& part) {
  const auto slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash) + "/_rels/" + part.substr(slash + 1) + ".rels";
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

struct Relationship {
  std::string type;
  std::string target;
};

class RelationshipsHandler : public XmlHandler {
 public:
  void start(std::string_view name, const char** a) override {
    if (name != "Relationship") return;
    const char* id = attribute(a, "Id");
    const char* type = attribute(a, "Type");
    const char* target = attribute(a, "Target");
    if (id && target) rels[id] = Relationship{type ? type : "", target};
  }
  void end(std::string_view) override {}
  std::map<std::string, Relationship> rels;
};

class WorkbookHandler : public XmlHandler {
 public:
  void start(std::string_view name, const char** a) override {
    if (name != "sheet") return;
    const char* id = attribute(a, "id");
    sheet_ids.emplace_back(id ? id : "");
  }
  void end(std::string_view) override {}
  std::vector<std::string> sheet_ids;  // in the workbook's sheet order
};

// Text of <t> elements inside a string item, without phonetic runs.
class StringItemText {
 public:
  void start(std::string_view name) {
    if (name == "rPh") ++phonetic_;
    if (name == "t" && !phonetic_) in_t_ = true;
  }
  void end(std::string_view name) {
    if (name == "rPh" && phonetic_) --phonetic_;
    if (name == "t") in_t_ = false;
  }
  void text(std::string_view s) {
    if (in_t_) value_ += s;
  }
  std::string take() {
    in_t_ = false;
    phonetic_ = 0;
    return std::exchange(value_, {});
  }

 private:
  bool in_t_ = false;
  int phonetic_ = 0;
  std::string value_;
};

class SharedStringsHandler : public XmlHandler {
 public:
  void start(std::string_view name, const char**) override {
    if (name == "si") {
      in_item_ = true;
      item_.take();
    } else if (in_item_) {
      item_.start(name);
    }
  }
  void end(std::string_view name) override {
    if (name == "si") {
      strings.push_back(item_.take());
      in_item_ = false;
    } else if (in_item_) {
      item_.end(name);
    }
  }
  void text(std::string_view s) override {
    if (in_item_) item_.text(s);
  }
  std::vector<std::string> strings;

 private:
  bool in_item_ = false;
  StringItemText item_;
};

// "C3" -> row 2, column 2.
bool parse_reference(std::string_view ref, std::uint32_t& row, std::uint32_t& column) {
  std::size_t i = 0;
  std::uint64_t col = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    const char c = ref[i] >= 'a' ? static_cast<char>(ref[i] - 'a' + 'A') : ref[i];
    col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
    if (col > kSheetMaxColumns) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  std::uint64_t r = 0;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return false;
    r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    if (r > kSheetMaxRows) return false;
  }
  if (r == 0) return false;
  row = static_cast<std::uint32_t>(r - 1);
  column = static_cast<std::uint32_t>(col - 1);
  return true;
}

class SheetHandler : public XmlHandler {
 public:
  SheetHandler(const std::vector<std::string>& strings, UsedRange& range) : strings_(strings), range_(range) {}

  void start(std::string_view name, const char** a) override {
    if (name == "chartsheet" || name == "dialogsheet") {
      problem = "the first sheet is a " + std::string(name);
      return;
    }
    if (in_cell_) {
      if (name == "v") {
        in_v_ = true;
        has_v_ = true;
      } else if (name == "is") {
        in_is_ = true;
        has_is_ = true;
      } else if (in_is_) {
        inline_.start(name);
      }
      return;
    }
    if (name == "row") {
      if (const char* r = attribute(a, "r")) {
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(r, r + std::char_traits<char>::length(r), n);
        if (ec != std::errc() || *p || n == 0 || n > kSheetMaxRows) {
          problem = "invalid row number " + std::string(r);
          return;
        }
        row_ = static_cast<std::uint32_t>(n - 1);
      } else {
        row_ = started_row_ ? row_ + 1 : 0;
      }
      started_row_ = true;
      next_column_ = 0;
    } else if (name == "c") {
      in_cell_ = true;
      has_v_ = has_is_ = false;
      value_.clear();
      inline_.take();
      const char* t = attribute(a, "t");
      type_ = t ? t : "n";
      if (const char* r = attribute(a, "r")) {
        if (!parse_reference(r, cell_row_, cell_column_)) {
          problem = "invalid cell reference " + std::string(r);
          return;
        }
      } else {
        if (next_column_ >= kSheetMaxColumns) {
          problem = "too many cells in a row";
          return;
        }
        cell_row_ = started_row_ ? row_ : 0;
        cell_column_ = next_column_;
      }
      next_column_ = cell_column_ + 1;
    }
  }

  void end(std::string_view name) override {
    if (!in_cell_) return;
    if (name == "c") {
      in_cell_ = false;
      finish_cell();
    } else if (name == "v") {
      in_v_ = false;
    } else if (name == "is") {
      in_is_ = false;
    } else if (in_is_) {
      inline_.end(name);
    }
  }

  void text(std::string_view s) override {
    if (in_v_) {
      value_ += s;
    } else if (in_is_) {
      inline_.text(s);
    }
  }

 private:
  void finish_cell() {
    if (type_ == "inlineStr" && has_is_) {
      range_.add(cell_row_, cell_column_, inline_.take());
      return;
    }
    if (!has_v_) return;
    if (type_ == "s") {
      std::size_t index = 0;
      auto [p, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), index);
      if (ec != std::errc() || p != value_.data() + value_.size() || index >= strings_.size()) {
        problem = "shared string " + value_ + " does not exist";
        return;
      }
      range_.add(cell_row_, cell_column_, strings_[index]);
    } else if (type_ == "str" || type_ == "inlineStr" || type_ == "d") {
      range_.add(cell_row_, cell_column_, value_);
    } else if (type_ == "b") {
      range_.add(cell_row_, cell_column_, value_ == "0" ? "false" : "true");
    } else if (type_ == "e") {
      if (value_ == "#GETTING_DATA") value_ = "#DATA!";
      if (!is_cell_error_text(value_)) {
        problem = "unsupported cell error value " + value_;
        return;
      }
      range_.add(cell_row_, cell_column_, value_);
    } else if (type_ == "n") {
      // An empty number holds no value.
      if (value_.empty()) return;
      double number = 0;
      auto [p, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), number);
      if (ec != std::errc() || p != value_.data() + value_.size()) {
        problem = "invalid number " + value_;
        return;
      }
      range_.add(cell_row_, cell_column_, number_text(number));
    } else {
      problem = "unknown cell type " + type_;
    }
  }

  const std::vector<std::string>& strings_;
  UsedRange& range_;
  bool started_row_ = false;
  std::uint32_t row_ = 0;
  std::uint32_t next_column_ = 0;
  bool in_cell_ = false, in_v_ = false, in_is_ = false, has_v_ = false, has_is_ = false;
  std::uint32_t cell_row_ = 0, cell_column_ = 0;
  std::string type_;
  std::string value_;
  StringItemText inline_;
};

WorkbookFailure open_failure(std::string reason) { return WorkbookFailure{WorkbookFailure::Step::Open, std::move(reason)}; }

}  // namespace

WorkbookResult<std::string> read_xlsx_first_sheet(std::string_view bytes) {
  auto opened = Package::open(bytes);
  if (!opened) return std::unexpected(opened.error());
  const Package& package = **opened;

  std::string workbook = "xl/workbook.xml";
  if (package.has("_rels/.rels")) {
    RelationshipsHandler root;
    if (auto bad = package.parse("_rels/.rels", root)) return std::unexpected(open_failure(*bad));
    for (const auto& [id, rel] : root.rels) {
      if (ends_with(rel.type, "/officeDocument")) workbook = resolve_target("", rel.target);
    }
  }
  WorkbookHandler sheets;
  if (auto bad = package.parse(workbook, sheets)) return std::unexpected(open_failure(*bad));

  RelationshipsHandler relationships;
  const std::string rels = rels_of(workbook);
  if (package.has(rels)) {
    if (auto bad = package.parse(rels, relationships)) return std::unexpected(open_failure(*bad));
  }
  const std::string folder = folder_of(workbook);
  std::string shared_strings = resolve_target(folder, "sharedStrings.xml");
  for (const auto& [id, rel] : relationships.rels) {
    if (ends_with(rel.type, "/sharedStrings")) shared_strings = resolve_target(folder, rel.target);
  }
  SharedStringsHandler strings;
  if (package.has(shared_strings)) {
    if (auto bad = package.parse(shared_strings, strings)) return std::unexpected(open_failure(*bad));
  }

  if (sheets.sheet_ids.empty()) return std::unexpected(WorkbookFailure{WorkbookFailure::Step::NoSheet, {}});
  auto sheet_failure = [](std::string reason) {
    return std::unexpected(WorkbookFailure{WorkbookFailure::Step::Sheet, std::move(reason)});
  };
  const auto rel = relationships.rels.find(sheets.sheet_ids.front());
  if (rel == relationships.rels.end()) return sheet_failure("the first sheet has no part");
  if (!ends_with(rel->second.type, "/worksheet")) return sheet_failure("the first sheet is not a worksheet");
  UsedRange range;
  SheetHandler sheet(strings.strings, range);
  if (auto bad = package.parse(resolve_target(folder, rel->second.target), sheet)) return sheet_failure(*bad);
  return range.take_json();
}

}  // namespace qv::timetable
