#pragma once
// A small pull parser for the XML parts of Office packages: one event per call, end
// tags checked against their start tags, the five predefined entities and character
// references resolved in text and attribute values. Nothing is allocated per element
// beyond the names on the open-element stack; the input must outlive the parser.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::office {

enum class XmlEventKind {
  start,        // <a ...>
  end,          // </a>
  empty,        // <a .../>
  text,         // character data between two markup items, references resolved
  cdata,        // <![CDATA[...]]>
  comment,      // <!-- ... -->
  instruction,  // <?target ...?>
  declaration,  // <?xml ...?>
  doctype,      // <!DOCTYPE ...>
  eof,
  error,         // malformed markup; `text` holds the reason
  entity_error,  // a reference that names no known entity (strict mode); `text` holds the reason
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::eof;
  std::string_view name;  // qualified element name (start, end, empty)
  std::string text;       // text, CDATA content, or the error reason
  std::vector<std::pair<std::string_view, std::string>> attributes;  // start and empty

  // The attribute's value by qualified name; empty when absent.
  std::string_view attribute(std::string_view qualified) const;
};

enum class XmlReferences {
  strict,           // an unknown or malformed reference is an entity_error
  keep_unresolved,  // an unknown or malformed reference stays in the text as written
};

class XmlPullParser {
 public:
  XmlPullParser(std::string_view document, XmlReferences references);
  // The next event; after eof, error or entity_error every call answers the same kind.
  XmlEvent next();

 private:
  XmlEvent fail(XmlEventKind kind, std::string reason);
  bool resolve(std::string_view raw, std::string& out, std::string& reason) const;
  XmlEvent element();

  std::string_view doc_;
  std::size_t pos_ = 0;
  XmlReferences refs_;
  std::vector<std::string_view> open_;
  bool done_ = false;
  XmlEvent last_;
};

// The name after the last ':' ("w:p" gives "p").
std::string_view xml_local_name_after_last_colon(std::string_view name);
// The name after the first ':'.
std::string_view xml_local_name_after_first_colon(std::string_view name);
// XML white space: space, tab, CR, LF.
std::string_view trim_xml_space(std::string_view text);

}  // namespace qv::office
