/*
 * Turns the JSON record the command layer built into typed AI request structs. Every field is read
 * leniently through the helpers. A missing key, a null or a value of the wrong type yields an
 * empty string, false, 0.0 or an empty optional, so no field problem makes these functions fail.
 */
#include "ai/ai_requests.hpp"

namespace qv::ai {

namespace {

// A null or non-string value reads as an empty string, the same as an absent key.
std::string text_of(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a string value engages the optional; an empty string stays engaged.
std::optional<std::string> opt_text_of(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool bool_of(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

// Integer values are converted to double; booleans are not numbers and give 0.0.
double number_of(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The reader hands elements back as objects; the array form is accepted all the same.
AiAgentMessage message_from(const Json& m) {
  // The array form must be exactly two strings, role then content. Any other shape falls back to
  // the object keys, and unmatched keys give empty text.
  if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
    return AiAgentMessage{m[0].get<std::string>(), m[1].get<std::string>()};
  }
  return AiAgentMessage{text_of(m, "role"), text_of(m, "content")};
}

}  // namespace

AiPrototypeRequest ai_prototype_request_from(const Json& r) {
  return AiPrototypeRequest{text_of(r, "prompt"), opt_text_of(r, "attachmentText"), text_of(r, "mode"),
                            bool_of(r, "simulateFailure"), bool_of(r, "simulateCancel")};
}

AiAgentRequest ai_agent_request_from(const Json& r) {
  AiAgentRequest out;
  out.prompt = text_of(r, "prompt");
  out.mode = text_of(r, "mode");
  out.attachment_path = opt_text_of(r, "attachmentPath");
  out.specialist_id = opt_text_of(r, "specialistId");
  // A non-array conversation leaves the list empty. Every element is kept, even one that yields
  // empty role and content.
  if (auto it = r.find("conversation"); it != r.end() && it->is_array()) {
    for (const auto& m : *it) out.conversation.push_back(message_from(m));
  }
  out.simulate_failure = bool_of(r, "simulateFailure");
  out.simulate_cancel = bool_of(r, "simulateCancel");
  out.current_section = opt_text_of(r, "currentSection");
  out.confirmed = bool_of(r, "confirmed");
  // The optional stays empty unless the value is an array, so an empty array (engaged, no items)
  // is distinguishable from an absent one.
  if (auto it = r.find("confirmedMutations"); it != r.end() && it->is_array()) {
    out.confirmed_mutations = std::vector<Json>(it->begin(), it->end());
  }
  return out;
}

AiWordFormatRequest ai_word_format_request_from(const Json& r) {
  AiWordFormatRequest out;
  out.attachment_path = text_of(r, "attachmentPath");
  // The static empty object lets c bind when "config" is missing or not an object, so every config
  // field then takes its default.
  static const Json empty = Json::object();
  auto it = r.find("config");
  const Json& c = it != r.end() && it->is_object() ? *it : empty;
  // Positional initialisation: the order here must follow AiWordFormatConfig's member order.
  out.config = AiWordFormatConfig{text_of(c, "titleFont"),      number_of(c, "titleSize"),
                                  bool_of(c, "titleBold"),      text_of(c, "titleAlignment"),
                                  text_of(c, "bodyFont"),       number_of(c, "bodySize"),
                                  text_of(c, "bodyAlignment"),  number_of(c, "lineSpacing"),
                                  number_of(c, "firstLineIndent"), number_of(c, "paragraphAfter"),
                                  number_of(c, "marginTop"),    number_of(c, "marginBottom"),
                                  number_of(c, "marginLeft"),   number_of(c, "marginRight")};
  return out;
}

}  // namespace qv::ai
