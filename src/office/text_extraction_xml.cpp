/*
 * Turns an XML document held in a string_view into a stream of events, one per call to next().
 * next() dispatches on the markup at the current byte offset: character data goes through
 * resolve(); processing instructions, comments, CDATA and document type declarations are cut out
 * whole; tags go to element(). element() keeps a stack of open element names, which are views into
 * the document, so end tags can be matched and a document that stops with elements still open is
 * an error. fail() records a terminal event and sets done_, after which every next() returns that
 * event again. The local-name and trimming helpers are free functions for the names and text the
 * parser yields.
 */
#include "office/text_extraction_xml.hpp"

#include <charconv>
#include <cstdint>

#include "core/text.hpp"

namespace qv::office {

using namespace qv::text;

namespace {

// Office parts nest a few dozen levels; a part nested far deeper is refused rather
// than growing the open-element stack without bound.
constexpr std::size_t kMaxDepth = 4096;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Ends a tag or attribute name; '=' and '<' are included so that `<a=` or `<a<` stop the name scan
// instead of running into the following markup.
bool is_name_end(char c) { return is_xml_space(c) || c == '/' || c == '>' || c == '=' || c == '<'; }

// A character reference must name a Unicode scalar value: zero, surrogates (&#xD800; is refused)
// and anything above 0x10FFFF fail, so in strict mode they become entity errors.
bool valid_scalar(std::uint64_t v) { return v != 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

}  // namespace

// Linear scan in document order. If a name repeats, the first match wins, since element() does not
// reject duplicates. An attribute present with an empty value answers the same as an absent one.
std::string_view XmlEvent::attribute(std::string_view qualified) const {
  for (const auto& [k, v] : attributes)
    if (k == qualified) return v;
  return {};
}

std::string_view xml_local_name_after_last_colon(std::string_view name) {
  auto p = name.rfind(':');
  return p == std::string_view::npos ? name : name.substr(p + 1);
}

// The two helpers differ only for names with several colons: "a:b:c" gives "b:c" here and "c" from
// the last-colon form.
std::string_view xml_local_name_after_first_colon(std::string_view name) {
  auto p = name.find(':');
  return p == std::string_view::npos ? name : name.substr(p + 1);
}

// Works on views only, so the result points into the caller's text; an input of nothing but white
// space gives an empty view.
std::string_view trim_xml_space(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && is_xml_space(text[b])) ++b;
  while (e > b && is_xml_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// Only the view is stored. Element names on the open stack and in events are views into the same
// text, so it must stay alive while those events are in use.
XmlPullParser::XmlPullParser(std::string_view document, XmlReferences references)
    : doc_(document), refs_(references) {}

// Both error kinds end the parse: done_ makes every later next() return this stored copy, with its
// reason, without looking at the input again.
XmlEvent XmlPullParser::fail(XmlEventKind kind, std::string reason) {
  done_ = true;
  last_ = XmlEvent{};
  last_.kind = kind;
  last_.text = std::move(reason);
  return last_;
}

// Resolves the references of `raw` into `out`. False (with a reason) when a reference
// cannot be resolved in strict mode.
bool XmlPullParser::resolve(std::string_view raw, std::string& out, std::string& reason) const {
  // Text between references is copied as is. A reference is recognised only when a ';' follows
  // within 32 bytes of the '&'. The five names map to one character each, and "&#65;" or "&#x41;"
  // become the code point, with only a lowercase 'x' selecting hexadecimal.
  std::size_t i = 0;
  while (i < raw.size()) {
    auto amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    auto semi = raw.find(';', amp + 1);
    std::string_view name;
    bool ok = false;
    if (semi != std::string_view::npos && semi - amp <= 32) {
      name = raw.substr(amp + 1, semi - amp - 1);
      if (name == "lt") out += '<', ok = true;
      else if (name == "gt") out += '>', ok = true;
      else if (name == "amp") out += '&', ok = true;
      else if (name == "apos") out += '\'', ok = true;
      else if (name == "quot") out += '"', ok = true;
      else if (name.size() >= 2 && name[0] == '#') {
        std::uint64_t v = 0;
        const bool hex = name[1] == 'x';
        std::string_view digits = name.substr(hex ? 2 : 1);
        if (!digits.empty()) {
          auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
          // The whole digit run must parse: "&#12a;" leaves r.ptr short of the end and is not
          // resolved, and a value overflowing 64 bits sets r.ec.
          if (r.ec == std::errc() && r.ptr == digits.data() + digits.size() && valid_scalar(v)) {
            append_scalar(out, static_cast<char32_t>(v));
            ok = true;
          }
        }
      }
    }
    if (ok) {
      i = semi + 1;
      continue;
    }
    // In keep_unresolved mode "a &b; c" comes out unchanged: the '&' is appended and the scan
    // restarts at 'b', which is then copied as plain text.
    if (refs_ == XmlReferences::strict) {
      reason = semi == std::string_view::npos ? "unterminated reference at '" + std::string(raw.substr(amp, 16)) + "'"
                                              : "unknown entity '&" + std::string(name) + ";'";
      return false;
    }
    // Kept as written: the ampersand, and the scan goes on after it.
    out += '&';
    i = amp + 1;
  }
  return true;
}

XmlEvent XmlPullParser::next() {
  if (done_) return last_;
  // Reaching the end with names still on the stack is an error naming the innermost open element;
  // otherwise an eof event is stored so later calls repeat it.
  if (pos_ >= doc_.size()) {
    if (!open_.empty()) return fail(XmlEventKind::error, "unexpected end of document: <" + std::string(open_.back()) + "> is not closed");
    done_ = true;
    last_ = XmlEvent{};
    return last_;
  }
  // Character data runs to the next '<' or the end of input, and its references are resolved even
  // outside any element.
  if (doc_[pos_] != '<') {
    auto lt = doc_.find('<', pos_);
    if (lt == std::string_view::npos) lt = doc_.size();
    std::string_view raw = doc_.substr(pos_, lt - pos_);
    pos_ = lt;
    XmlEvent ev;
    ev.kind = XmlEventKind::text;
    std::string reason;
    if (!resolve(raw, ev.text, reason)) return fail(XmlEventKind::entity_error, reason);
    return ev;
  }
  std::string_view rest = doc_.substr(pos_);
  // Cuts out a construct whose body holds no markup. The closer is searched for only after the
  // opener, so "<!---->" gives an empty comment. pos_ then moves past the closer, and an error
  // reports the byte offset of the opener.
  auto until = [&](std::string_view open, std::string_view close, XmlEventKind kind) -> XmlEvent {
    auto e = rest.find(close, open.size());
    if (e == std::string_view::npos) return fail(XmlEventKind::error, "unterminated " + std::string(open) + " at byte " + std::to_string(pos_));
    XmlEvent ev;
    ev.kind = kind;
    ev.text = std::string(rest.substr(open.size(), e - open.size()));
    pos_ += e + close.size();
    return ev;
  };
  if (rest.starts_with("<?")) {
    // Only "<?xml" followed by white space or '?' is the declaration; "<?xml-stylesheet ...?>" is
    // an instruction.
    const bool decl = rest.starts_with("<?xml") && rest.size() > 5 && (is_xml_space(rest[5]) || rest[5] == '?');
    return until("<?", "?>", decl ? XmlEventKind::declaration : XmlEventKind::instruction);
  }
  if (rest.starts_with("<!--")) return until("<!--", "-->", XmlEventKind::comment);
  if (rest.starts_with("<![CDATA[")) return until("<![CDATA[", "]]>", XmlEventKind::cdata);
  // Any other "<!" form is taken as a document type declaration. Its text starts right after "<!",
  // so it includes the keyword.
  if (rest.starts_with("<!")) {
    // A document type declaration: up to the '>' outside quotes and the internal subset.
    int depth = 0;
    char quote = 0;
    // Brackets raise and lower depth, so a '>' inside an internal subset such as [<!ENTITY e 'x'>]
    // does not end the declaration; quotes suspend both checks.
    for (std::size_t i = 2; i < rest.size(); ++i) {
      char c = rest[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      } else if (c == '>' && depth <= 0) {
        XmlEvent ev;
        ev.kind = XmlEventKind::doctype;
        ev.text = std::string(rest.substr(2, i - 2));
        pos_ += i + 1;
        return ev;
      }
    }
    return fail(XmlEventKind::error, "unterminated declaration at byte " + std::to_string(pos_));
  }
  return element();
}

XmlEvent XmlPullParser::element() {
  const std::size_t at = pos_;
  std::size_t i = pos_ + 1;
  const bool closing = i < doc_.size() && doc_[i] == '/';
  if (closing) ++i;
  const std::size_t name_begin = i;
  while (i < doc_.size() && !is_name_end(doc_[i]) && doc_[i] != '&' && doc_[i] != '"' && doc_[i] != '\'') ++i;
  std::string_view name = doc_.substr(name_begin, i - name_begin);
  if (name.empty()) return fail(XmlEventKind::error, "malformed tag at byte " + std::to_string(at));
  auto skip_space = [&] {
    while (i < doc_.size() && is_xml_space(doc_[i])) ++i;
  };
  if (closing) {
    skip_space();
    if (i >= doc_.size() || doc_[i] != '>') return fail(XmlEventKind::error, "malformed end tag </" + std::string(name) + ">");
    if (open_.empty()) return fail(XmlEventKind::error, "unexpected end tag </" + std::string(name) + ">");
    // An end tag must match the innermost open name byte for byte, prefix included.
    if (open_.back() != name)
      return fail(XmlEventKind::error,
                  "expected </" + std::string(open_.back()) + ">, found </" + std::string(name) + ">");
    open_.pop_back();
    pos_ = i + 1;
    XmlEvent ev;
    ev.kind = XmlEventKind::end;
    ev.name = name;
    return ev;
  }
  XmlEvent ev;
  ev.name = name;
  for (;;) {
    skip_space();
    if (i >= doc_.size()) return fail(XmlEventKind::error, "unterminated tag <" + std::string(name) + ">");
    if (doc_[i] == '>') {
      // Only start tags count toward the depth limit, since empty elements are never pushed.
      if (open_.size() >= kMaxDepth) return fail(XmlEventKind::error, "elements nested deeper than " + std::to_string(kMaxDepth) + " levels");
      ev.kind = XmlEventKind::start;
      open_.push_back(name);
      pos_ = i + 1;
      return ev;
    }
    if (doc_[i] == '/') {
      if (i + 1 >= doc_.size() || doc_[i + 1] != '>') return fail(XmlEventKind::error, "malformed tag <" + std::string(name) + ">");
      // A self-closing tag leaves the stack unchanged and yields one empty event, with no matching
      // end event.
      ev.kind = XmlEventKind::empty;
      pos_ = i + 2;
      return ev;
    }
    const std::size_t an = i;
    while (i < doc_.size() && !is_name_end(doc_[i])) ++i;
    std::string_view attr = doc_.substr(an, i - an);
    if (attr.empty()) return fail(XmlEventKind::error, "malformed attribute in <" + std::string(name) + ">");
    skip_space();
    if (i >= doc_.size() || doc_[i] != '=') return fail(XmlEventKind::error, "attribute " + std::string(attr) + " has no value");
    ++i;
    skip_space();
    if (i >= doc_.size() || (doc_[i] != '"' && doc_[i] != '\'')) return fail(XmlEventKind::error, "attribute " + std::string(attr) + " is not quoted");
    const char q = doc_[i];
    auto close = doc_.find(q, i + 1);
    if (close == std::string_view::npos) return fail(XmlEventKind::error, "unterminated attribute " + std::string(attr));
    std::string_view raw = doc_.substr(i + 1, close - i - 1);
    // A raw '<' in a value is refused before references are resolved; "&lt;" is still accepted and
    // becomes '<'.
    if (raw.find('<') != std::string_view::npos) return fail(XmlEventKind::error, "'<' in attribute " + std::string(attr));
    std::string value, reason;
    if (!resolve(raw, value, reason)) return fail(XmlEventKind::entity_error, reason);
    ev.attributes.emplace_back(attr, std::move(value));
    i = close + 1;
    // After the closing quote the next byte must be white space, '>' or '/', so `a="1"b="2"` is
    // rejected.
    if (i < doc_.size() && !is_xml_space(doc_[i]) && doc_[i] != '>' && doc_[i] != '/')
      return fail(XmlEventKind::error, "malformed tag <" + std::string(name) + ">");
  }
}

}  // namespace qv::office
